#version 300 es
// Alpha mask: alpha is scaled by the mask's red channel (or its alpha when _MaskUseAlpha is 1),
// the mask stretched over the whole frame.
precision highp float;
uniform sampler2D _MainTex;
uniform sampler2D _MaskTex;
uniform float _MaskUseAlpha;
in vec2 v_UV;
out vec4 fragColor;
void main() {
  vec4 c = texture(_MainTex, v_UV);
  vec4 m = texture(_MaskTex, v_UV);
  float k = _MaskUseAlpha > 0.5 ? m.a : m.r;
  fragColor = vec4(c.rgb, c.a * k);
}
