#version 300 es
// Scales _MainTex to the whole target; _MirrorU = 1 reads it mirrored left to right.
precision highp float;
uniform sampler2D _MainTex;
uniform float _MirrorU;
in vec2 v_UV;
out vec4 fragColor;
void main() {
  vec2 uv = v_UV;
  if (_MirrorU > 0.5) uv.x = 1.0 - uv.x;
  fragColor = texture(_MainTex, uv);
}
