#version 300 es
// Positions and normals arrive already blended and skinned (object space).
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
layout(location = 2) in vec2 a_UV;
uniform mat4 u_Model;
uniform mat4 u_ViewProj;
out vec3 v_Normal;
out vec2 v_UV;
void main() {
  // The inverse transpose keeps normals right under non-uniform scale.
  v_Normal = transpose(inverse(mat3(u_Model))) * a_Normal;
  v_UV = a_UV;
  gl_Position = u_ViewProj * (u_Model * vec4(a_Position, 1.0));
}
