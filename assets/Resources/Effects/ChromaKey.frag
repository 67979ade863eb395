#version 300 es
// Chroma key: alpha falls to 0 where the pixel's chroma (CbCr, BT.601) is near the key colour's.
precision highp float;
uniform sampler2D _MainTex;
uniform vec4 _KeyColor;
uniform float _Threshold;
uniform float _Smoothness;
in vec2 v_UV;
out vec4 fragColor;
vec2 Chroma(vec3 c) {
  return vec2(-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b, 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b);
}
void main() {
  vec4 c = texture(_MainTex, v_UV);
  float d = distance(Chroma(c.rgb), Chroma(_KeyColor.rgb));
  float keep = smoothstep(_Threshold, _Threshold + _Smoothness, d);
  fragColor = vec4(c.rgb, c.a * keep);
}
