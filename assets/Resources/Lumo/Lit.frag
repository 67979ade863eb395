#version 300 es
// One directional light: Lambert plus ambient, base colour texture times factor.
precision highp float;
uniform sampler2D _MainTex;
uniform vec4 _Color;
uniform float _Cutoff;
uniform vec3 u_LightDir;    // direction the light travels, world space
uniform vec3 u_LightColor;  // colour * intensity
uniform vec3 u_Ambient;
in vec3 v_Normal;
in vec2 v_UV;
out vec4 fragColor;
void main() {
  vec4 base = texture(_MainTex, v_UV) * _Color;
  if (base.a < _Cutoff) discard;
  vec3 n = normalize(v_Normal);
  vec3 toLight = dot(u_LightDir, u_LightDir) > 0.0 ? -normalize(u_LightDir) : vec3(0.0);
  float lambert = max(dot(n, toLight), 0.0);
  fragColor = vec4(base.rgb * (u_Ambient + u_LightColor * lambert), base.a);
}
