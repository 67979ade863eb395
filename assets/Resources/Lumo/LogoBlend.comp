#version 310 es
#pragma kernel CSMain
// Copies inputTexture1 into resultTexture and lays inputTexture2 over the rectangle
// [x0, x1) x [y0, y1), alpha-blended. Work groups of 8 x 8; pixel rows start at the bottom.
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
  ivec2 inputSize = textureSize(inputTexture1, 0);
  vec4 c = texelFetch(inputTexture1, min(p, inputSize - 1), 0);
  if (p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1) {
    ivec2 logoSize = textureSize(inputTexture2, 0);
    vec4 logo = texelFetch(inputTexture2, min(p - ivec2(x0, y0), logoSize - 1), 0);
    c = vec4(mix(c.rgb, logo.rgb, logo.a), logo.a + c.a * (1.0 - logo.a));
  }
  imageStore(resultTexture, p, c);
}
