#version 300 es
precision highp float;
uniform sampler2D _MainTex;
uniform vec4 _Color;
uniform float _Cutoff;
in vec2 v_UV;
out vec4 fragColor;
void main() {
  vec4 base = texture(_MainTex, v_UV) * _Color;
  if (base.a < _Cutoff) discard;
  fragColor = base;
}
