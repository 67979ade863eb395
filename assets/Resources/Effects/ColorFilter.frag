#version 300 es
// Colour filter: contrast around mid grey, brightness added, saturation against luma (BT.709),
// then a tint (its alpha scales the frame's alpha).
precision highp float;
uniform sampler2D _MainTex;
uniform float _Brightness;
uniform float _Contrast;
uniform float _Saturation;
uniform vec4 _TintColor;
in vec2 v_UV;
out vec4 fragColor;
void main() {
  vec4 c = texture(_MainTex, v_UV);
  vec3 rgb = (c.rgb - 0.5) * _Contrast + 0.5 + _Brightness;
  float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
  rgb = mix(vec3(luma), rgb, _Saturation) * _TintColor.rgb;
  fragColor = vec4(clamp(rgb, 0.0, 1.0), c.a * _TintColor.a);
}
