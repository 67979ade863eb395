// Shaders, materials and resources: loading, errors, the lit and unlit shaders' maths, and
// uniforms that must not leak from one material to the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/render/Graphics.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Resources.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace engine {
namespace {

using lumo::rendertest::GlTest;

using lumo::rendertest::LogCapture;

// A quad filling the target, with one normal for all four corners, drawn with `material`.
class QuadDrawer {
 public:
  // Packs position, normal and uv as eight floats per corner, in triangle-strip order. The corners
  // sit on the edges of clip space, so the quad covers the target if the vertex shader leaves
  // positions as they are.
  explicit QuadDrawer(Vector3 normal) {
    const float v[] = {-1, -1, 0, normal.x, normal.y, normal.z, 0, 0,  //
                       1,  -1, 0, normal.x, normal.y, normal.z, 1, 0,  //
                       -1, 1,  0, normal.x, normal.y, normal.z, 0, 1,  //
                       1,  1,  0, normal.x, normal.y, normal.z, 1, 1};
    vao_ = GlVertexArray::Make();
    vbo_ = GlBuffer::Make();
    glBindVertexArray(vao_.get());
    glBindBuffer(GL_ARRAY_BUFFER, vbo_.get());
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
    // The stride is 32 bytes, with the normal at byte 12 and the uv at byte 24.
    const GLsizei stride = 8 * sizeof(float);
    glEnableVertexAttribArray(ShaderNames::kPositionLocation);
    glVertexAttribPointer(ShaderNames::kPositionLocation, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(ShaderNames::kNormalLocation);
    glVertexAttribPointer(ShaderNames::kNormalLocation, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(ShaderNames::kUvLocation);
    glVertexAttribPointer(ShaderNames::kUvLocation, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(6 * sizeof(float)));
    // The vertex array remembers which buffer each attribute reads, so Draw binds only vao_, but
    // vbo_ has to live as long.
    glBindVertexArray(0);
  }
  // Choosing and clearing the target is up to the caller. A failed SetPass returns from Draw only,
  // so the calling test still goes on to its pixel checks.
  void Draw(const Material& m) {
    ASSERT_TRUE(m.SetPass());
    glBindVertexArray(vao_.get());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
  }

 private:
  GlVertexArray vao_;
  GlBuffer vbo_;
};

Color32 CentreOf(RenderTexture& rt) {
  return lumo::rendertest::ReadTarget(&rt).at(rt.width() / 2, rt.height() / 2);
}

// Works out base * (ambient + light colour * lambert) on the CPU for three light directions and
// compares it with the centre pixel.
TEST_F(GlTest, LitShaderIsLambertPlusAmbientTimesBaseColour) {
  auto lit = Resources::Load<Shader>("Lumo/Lit");
  ASSERT_NE(lit, nullptr);
  Material m(lit);
  m.renderState().cull = CullMode::Off;
  m.SetColor(Color(0.5f, 1.0f, 0.5f, 0.75f));
  m.SetVector(ShaderNames::kAmbient, {0.2f, 0.2f, 0.2f, 0});
  m.SetColor(ShaderNames::kLightColor, Color(0.6f, 0.6f, 0.6f));
  RenderTexture rt(16, 16, 24);
  QuadDrawer quad({0, 0, -1});  // facing a camera that looks down +z
  struct Case {
    Vector4 lightDir;
    float lambert;
  };
  // The direction is the way the light travels, so lambert is the normal dotted with its reverse,
  // floored at 0. Head-on gives 1, a 60 degree tilt 0.5, and light from behind leaves just the
  // ambient part.
  for (const Case& c : {Case{{0, 0, 1, 0}, 1.0f}, Case{{0, 0.8660254f, 0.5f, 0}, 0.5f}, Case{{0, 0, -1, 0}, 0.0f}}) {
    m.SetVector(ShaderNames::kLightDir, c.lightDir);
    RenderTexture::SetActive(&rt);
    Graphics::Clear(true, true, Color::black());
    quad.Draw(m);
    // For lambert 0.5 the light is 0.2 + 0.3 = 0.5, so red is 0.5 * 0.5 * 255 = 63.75 and green
    // 127.5; the tolerance of 1 takes up the rounding to bytes.
    const float light = 0.2f + 0.6f * c.lambert;
    const Color32 got = CentreOf(rt);
    EXPECT_NEAR(got.r, 0.5f * light * 255, 1.0) << c.lambert;
    EXPECT_NEAR(got.g, 1.0f * light * 255, 1.0) << c.lambert;
    EXPECT_NEAR(got.a, 0.75f * 255, 1.0) << "alpha is the base alpha";
  }
}

TEST_F(GlTest, UnlitShaderSamplesTheMainTextureAndCutsOffAlpha) {
  auto unlit = Resources::Load<Shader>("Lumo/Unlit");
  ASSERT_NE(unlit, nullptr);
  // A single texel makes the result independent of uv and filtering.
  auto tex = std::make_shared<Texture2D>(1, 1, TextureFormat::RGBA32, false);
  tex->SetPixel32(0, 0, {200, 100, 50, 128});
  tex->Apply(false);
  Material m(unlit);
  m.renderState().cull = CullMode::Off;
  m.SetMainTexture(tex);
  m.SetColor(Color(0.5f, 1, 1, 1));
  RenderTexture rt(8, 8, 16);
  QuadDrawer quad({0, 0, -1});
  RenderTexture::SetActive(&rt);
  Graphics::Clear(true, true, Color::black());
  quad.Draw(m);
  // Red is 200 * 0.5 = 100 and the other channels are multiplied by 1. Alpha 128 over an opaque
  // clear also shows that the result is written unblended.
  EXPECT_EQ(CentreOf(rt), (Color32{100, 100, 50, 128}));

  m.SetFloat(ShaderNames::kCutoff, 0.6f);
  RenderTexture::SetActive(&rt);
  // Blue differs from the texture's colour and from the earlier black clear, so it shows that the
  // fragment was dropped.
  Graphics::Clear(true, true, Color(0, 0, 1, 1));
  quad.Draw(m);
  EXPECT_EQ(CentreOf(rt), (Color32{0, 0, 255, 255})) << "alpha 0.5 < cutoff 0.6 is discarded";
}

TEST_F(GlTest, UnsetPropertiesDoNotLeakFromTheMaterialDrawnBefore) {
  auto unlit = Resources::Load<Shader>("Lumo/Unlit");
  ASSERT_NE(unlit, nullptr);
  // Both materials use one shader, and GL keeps uniform values in the program between draws.
  // SetPass for plain therefore has to write defaults over what red left there.
  Material red(unlit), plain(unlit);
  red.renderState().cull = plain.renderState().cull = CullMode::Off;
  red.SetColor(Color(1, 0, 0, 1));
  auto black = Texture2D::blackTexture();
  red.SetMainTexture(nullptr);
  RenderTexture rt(8, 8, 16);
  QuadDrawer quad({0, 0, -1});
  RenderTexture::SetActive(&rt);
  quad.Draw(red);
  EXPECT_EQ(CentreOf(rt), (Color32{255, 0, 0, 255}));
  RenderTexture::SetActive(&rt);
  quad.Draw(plain);
  EXPECT_EQ(CentreOf(rt), (Color32{255, 255, 255, 255})) << "_Color defaults to white, no texture to white";
  // Copying a material copies its properties.
  Material copy(red);
  copy.SetColor(Color(0, 1, 0, 1));
  EXPECT_EQ(red.color(), Color(1, 0, 0, 1));
}

TEST_F(GlTest, ResourcesAreCachedAndTheMirrorMaterialHasItsProperty) {
  auto a = Resources::Load<Material>("Mirror/Mirror");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Resources::Load<Material>("Mirror/Mirror"), a) << "one shared resource";
  EXPECT_TRUE(a->HasProperty(ShaderNames::kMirrorU));
  EXPECT_TRUE(a->shader()->HasUniform(ShaderNames::kMainTex));
  EXPECT_EQ(a->GetFloat(ShaderNames::kMirrorU), 0.0f);
  EXPECT_FALSE(a->renderState().depthTest);
  // With this reference gone the unload is free to drop the material, and loading it again has to
  // work.
  a.reset();
  Resources::UnloadUnusedAssets();
  auto b = Resources::Load<Material>("Mirror/Mirror");
  ASSERT_NE(b, nullptr);
}

TEST_F(GlTest, BrokenOrMissingResourcesAreLoggedAndGiveNothing) {
  const std::string dir = lumo::rendertest::OutputDir() + "/content";
  std::filesystem::create_directories(dir + "/assets/Resources/T");
  // The temporary stream closes at the end of the statement, so each file is complete on disk
  // before anything loads it.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/assets/Resources/" + name) << text;
  };
  write("T/Bad.vert", "#version 300 es\nvoid main() { gl_Position = vec4(undefinedThing); }\n");
  write("T/Bad.frag", "#version 300 es\nprecision mediump float; out vec4 c; void main() { c = vec4(1); }\n");
  write("T/NotJson.material.json", "{ \"shader\": ");
  write("T/NoShader.material.json", "{ \"floats\": {} }");
  write("T/BadColor.material.json", "{ \"shader\": \"Lumo/Unlit\", \"colors\": { \"_Color\": \"red\" } }");
  write("T/BadTexture.png", "not a png");
  Application::SetContentPath(dir);
  // T/BadColor names Lumo/Unlit, so the real shaders must exist under the new content path, or
  // that load would fail for want of its shader and not for its colour.
  std::filesystem::create_directories(dir + "/assets/Resources/Lumo");
  std::filesystem::copy(std::string(LUMO_SOURCE_DIR) + "/assets/Resources/Lumo", dir + "/assets/Resources/Lumo",
                        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);

  LogCapture log;
  EXPECT_EQ(Resources::Load<Shader>("T/Bad"), nullptr);
  EXPECT_NE(log.errorText().find("T/Bad: vertex compile failed:"), std::string::npos) << log.errorText();
  EXPECT_NE(log.errorText().find("undefinedThing"), std::string::npos) << "the driver's log is included: " << log.errorText();
  struct Case {
    const char* name;
    const char* why;
  };
  for (const Case& c : {Case{"T/Missing", "not found"}, Case{"T/NotJson", "not valid JSON"},
                        Case{"T/NoShader", "needs a \"shader\""}, Case{"T/BadColor", "colour \"_Color\""}}) {
    // Start each case empty, so a reason logged by the one before cannot satisfy this check.
    log.Clear();
    EXPECT_EQ(Resources::Load<Material>(c.name), nullptr) << c.name;
    EXPECT_NE(log.errorText().find(c.why), std::string::npos) << log.errorText();
  }
  EXPECT_EQ(Resources::Load<Texture2D>("T/BadTexture"), nullptr);
  EXPECT_NE(Resources::Load<Shader>("Lumo/Unlit"), nullptr);
  // The content path is shared by the whole process, so it is put back for the tests that follow.
  Application::ResetForTests();
}

}  // namespace
}  // namespace engine
