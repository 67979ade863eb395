#version 300 es
// Full-target pass: Graphics::Blit feeds a quad in clip space with uv 0..1.
layout(location = 0) in vec2 a_Position;
layout(location = 2) in vec2 a_UV;
out vec2 v_UV;
void main() {
  v_UV = a_UV;
  gl_Position = vec4(a_Position, 0.0, 1.0);
}
