#version 310 es
#pragma kernel CSMain
// The capture test scene's blend: resultTexture = inputTexture1 (the captured screen) with
// inputTexture2 (the logo) laid over the rectangle [x0, x1) x [y0, y1), "over" alpha blending.
// Groups of 8 x 8 threads cover the screen; rows start at the bottom, like the textures.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(rgba8, binding = 0) writeonly uniform highp image2D resultTexture;
uniform highp sampler2D inputTexture1;
uniform highp sampler2D inputTexture2;
uniform int x0;
uniform int x1;
uniform int y0;
uniform int y1;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(resultTexture);
  if (p.x >= size.x || p.y >= size.y) return;
  vec4 screen = texelFetch(inputTexture1, clamp(p, ivec2(0), textureSize(inputTexture1, 0) - 1), 0);
  vec4 c = screen;
  if (p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1) {
    ivec2 logoSize = textureSize(inputTexture2, 0);
    vec4 logo = texelFetch(inputTexture2, clamp(p - ivec2(x0, y0), ivec2(0), logoSize - 1), 0);
    c = vec4(logo.rgb * logo.a + screen.rgb * (1.0 - logo.a), logo.a + screen.a * (1.0 - logo.a));
  }
  imageStore(resultTexture, p, c);
}
