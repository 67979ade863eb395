// The ETC2 blocks made from ETC1S, uploaded with glCompressedTexImage2D and read back through a
// draw on llvmpipe: the driver's decode is the RGBA decode's colour, and its alpha is what our
// EAC block decoder reads from the same blocks.
#include <gtest/gtest.h>

#include "engine/render/GlHandles.h"
#include "tests/engine/render/RenderTestUtil.h"
#include "tests/engine/render/ktx2/etc1s/Etc1sTestUtil.h"

namespace engine::ktx2 {
namespace {

using namespace lumo::etc1stest;

class Etc2Upload : public lumo::rendertest::GlTest {
 protected:
  GlShaderObject Compile(GLenum type, const char* source) {
    GlShaderObject shader = GlShaderObject::Make(type);
    glShaderSource(shader.get(), 1, &source, nullptr);
    glCompileShader(shader.get());
    GLint ok = 0;
    glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok);
    return shader;
  }

  // One texel a fragment, no filtering: the target's texel (x, y) is the texture's (x, y).
  GlProgram TexelCopyProgram() {
    const auto vs = Compile(GL_VERTEX_SHADER, R"(#version 300 es
      void main() {
        vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
        gl_Position = vec4(p, 0.0, 1.0);
      })");
    const auto fs = Compile(GL_FRAGMENT_SHADER, R"(#version 300 es
      precision highp float;
      uniform highp sampler2D tex;
      out vec4 colour;
      void main() { colour = texelFetch(tex, ivec2(gl_FragCoord.xy), 0); })");
    GlProgram program = GlProgram::Make();
    glAttachShader(program.get(), vs.get());
    glAttachShader(program.get(), fs.get());
    glLinkProgram(program.get());
    GLint ok = 0;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    return program;
  }

  // Uploads the blocks as a compressed texture, draws it texel for texel into an RGBA8 target
  // and reads the target back (row 0 = the first row of blocks' texels, as uploaded).
  std::vector<uint8_t> UploadAndReadBack(GLenum format, const std::vector<uint8_t>& blocks, int width, int height) {
    GlTexture texture = GlTexture::Make();
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GLsizei(blocks.size()), blocks.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "glCompressedTexImage2D";
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    GlTexture target = GlTexture::Make();
    glBindTexture(GL_TEXTURE_2D, target.get());
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    GlFramebuffer framebuffer = GlFramebuffer::Make();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.get(), 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

    const GlProgram program = TexelCopyProgram();
    GlVertexArray vertexArray = GlVertexArray::Make();
    glBindVertexArray(vertexArray.get());
    glUseProgram(program.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glUniform1i(glGetUniformLocation(program.get(), "tex"), 0);
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
  }
};

TEST_F(Etc2Upload, DriverDecodesTheBlocksAsTheRgbaDecode) {
  for (const Fixture& f : kFixtures) {
    const auto file = ReadFile(kData + "/" + f.name + ".ktx2");
    const Ktx2Pieces k = Ktx2Pieces::Of(file);
    for (uint32_t level = 0; level < f.levels; ++level) {
      const uint32_t w = k.LevelWidth(level), h = k.LevelHeight(level);
      const Decoded rgba = DecodeLevel(file, level, Etc1sOutput::Rgba8);
      const Decoded rgb8 = DecodeLevel(file, level, Etc1sOutput::Etc2Rgb8);
      const Decoded rgba8 = DecodeLevel(file, level, Etc1sOutput::Etc2Rgba8);
      ASSERT_TRUE(rgba.ok && rgb8.ok && rgba8.ok) << f.name;

      const auto gpuRgb = UploadAndReadBack(GL_COMPRESSED_RGB8_ETC2, rgb8.bytes, int(w), int(h));
      EXPECT_EQ(MaxDifference(gpuRgb, rgba.bytes, 0, 2), 0) << f.name << " L" << level << " RGB8";
      const auto gpuRgba = UploadAndReadBack(GL_COMPRESSED_RGBA8_ETC2_EAC, rgba8.bytes, int(w), int(h));
      EXPECT_EQ(MaxDifference(gpuRgba, rgba.bytes, 0, 2), 0) << f.name << " L" << level << " RGBA8";
      EXPECT_EQ(MaxDifference(gpuRgba, UnpackEtc2(rgba8.bytes, w, h, true), 3, 3), 0)
          << f.name << " L" << level << ": the driver's EAC alpha is ours";
    }
  }
}

}  // namespace
}  // namespace engine::ktx2
