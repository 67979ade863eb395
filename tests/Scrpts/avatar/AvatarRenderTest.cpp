// The demo avatar on llvmpipe: golden images of the face at rest and with the jaw open and the
// left eye closed after the motions settle; and switching avatars 100 times without growth in
// engine objects, GL objects or bundles.
#include <gtest/gtest.h>

#include "engine/assets/AssetBundle.h"
#include "engine/core/Screen.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/GlStats.h"
#include "engine/render/Light.h"
#include "engine/render/RenderTexture.h"
#include "tests/Scrpts/avatar/AvatarTestEnv.h"
#include "tests/engine/render/RenderTestUtil.h"
#include "tests/support/TestHttpServer.h"

using namespace avatartest;
namespace rt = lumo::rendertest;
using testsupport::TestHttpServer;

namespace {

std::string GoldenPath(const std::string& name) {
  return std::string(LUMO_SOURCE_DIR) + "/tests/Scrpts/avatar/golden/" + name + ".png";
}

class AvatarRenderTest : public AvatarEnv {
 protected:
  void SetUp() override {
    AvatarEnv::SetUp();
    ASSERT_TRUE(std::filesystem::exists(DemoAvatarBundle())) << "the demo avatar is built by target demo_avatar";
    engine::Screen::SetResolution(64, 64);
    ASSERT_TRUE(engine::GlContext::Initialize()) << "no OpenGL ES 3 context (EGL surfaceless / llvmpipe)";
  }
  void TearDown() override {
    target.reset();
    AvatarEnv::TearDown();
    engine::GlContext::Shutdown();
  }

  // A camera framing the face from the front, and a light from above the camera.
  engine::Camera* MakeCamera() {
    auto cameraNode = engine::Node::Create("Camera");
    cameraNode->transform().SetLocalPosition({0, 1.60f, -0.62f});
    cameraNode->transform().SetLocalEulerAngles({4, 0, 0});
    auto* camera = cameraNode->AddComponent<engine::Camera>();
    camera->SetFieldOfView(24);
    camera->SetBackgroundColor({0.18f, 0.2f, 0.24f, 1});
    target = std::make_shared<engine::RenderTexture>(144, 176, 24);
    camera->SetTargetTexture(target);
    auto lightNode = engine::Node::Create("Light");
    lightNode->transform().SetLocalEulerAngles({25, 20, 0});
    lightNode->AddComponent<engine::Light>();
    return camera;
  }
  rt::Image Render(engine::Camera* camera) {
    EXPECT_TRUE(camera->Render());
    return rt::ReadTarget(target.get());
  }

  std::shared_ptr<engine::RenderTexture> target;
};

TEST_F(AvatarRenderTest, TheFaceAtRestAndWithJawOpenAndLeftEyeClosedMatchTheGoldens) {
  StartLoader();
  engine::Camera* camera = MakeCamera();
  ASSERT_TRUE(LoadAndWait("Girl01"));
  Frames(3);
  const rt::Tolerance tolerance{12, 0.004};
  const rt::Image neutral = Render(camera);
  EXPECT_TRUE(rt::MatchesGolden(neutral, GoldenPath("girl01_neutral"), tolerance, "girl01_neutral"));

  Controller().UpdateDigitalHuman(engine::JsonValue::Parse(R"({"jawOpen":1,"eyeBlink_L":1})"));
  Frames(14);  // both motions settle on the 14th update
  EXPECT_FALSE(ShapeMotion("Face_jawOpen")->isNewValue);
  EXPECT_FALSE(ShapeMotion("Face_eyeBlink_L")->isNewValue);
  const rt::Image posed = Render(camera);
  EXPECT_TRUE(rt::MatchesGolden(posed, GoldenPath("girl01_jawopen_blinkleft"), tolerance, "girl01_jawopen_blinkleft"));

  // The face really changed (the goldens could otherwise be two copies of one picture).
  const rt::Comparison c = rt::Compare(posed, neutral, {12, 0.0});
  EXPECT_GT(c.failingFraction, 0.01);
}

TEST_F(AvatarRenderTest, Switching100TimesLeavesNoGrowth) {
  StartLoader();
  engine::Camera* camera = MakeCamera();
  // Two names of the same packaged bundle: every switch is accepted and fetches, instantiates
  // and releases the whole avatar (meshes, textures, materials) again.
  const std::string names[] = {"Girl01", PackagedPath("girl01.bundle")};
  auto switchTo = [&](int i) {
    ASSERT_TRUE(LoadAndWait(names[i % 2])) << i;
    Controller().UpdateDigitalHuman(engine::JsonValue::Parse(R"({"jawOpen":0.5,"eyeLookIn_L":0.3})"));
    Frames(2);  // drawn, and the previous avatar's deferred destroy has run
  };
  for (int i = 0; i < 2; ++i) switchTo(i);
  EXPECT_TRUE(camera->Render());
  const std::size_t objects = engine::Object::LiveCount();
  const engine::GlCounts gl = engine::GlStats::Live();
  const int bundles = engine::AssetBundle::LoadedCount();
  EXPECT_EQ(bundles, 0);

  for (int i = 2; i < 102; ++i) switchTo(i);
  EXPECT_TRUE(camera->Render());
  EXPECT_EQ(engine::Object::LiveCount(), objects);
  EXPECT_EQ(engine::GlStats::Live(), gl) << engine::GlStats::Describe(engine::GlStats::Live()) << " vs "
                                         << engine::GlStats::Describe(gl);
  EXPECT_EQ(engine::AssetBundle::LoadedCount(), bundles);
  EXPECT_EQ(ValueMotionMgr::valueMotions.size(), 64u);
}

TEST_F(AvatarRenderTest, TheLoaderFetchesImagesThroughThePool) {
  TestHttpServer server;
  const std::vector<std::uint8_t> pixels(3 * 2 * 4, 200);
  const auto png = engine::ImageCodec::EncodePng(pixels, 3, 2, 4);
  server.ServeBody("/bg/a.png", std::string(png.begin(), png.end()), "image/png");
  DigitalHumanLoader* loader = StartLoader();
  int calls = 0;
  std::shared_ptr<engine::Texture2D> texture;
  loader->LoadImage(server.Url("/bg/a.png"), [&](const std::shared_ptr<engine::Texture2D>& t) {
    ++calls;
    texture = t;
  });
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 3);
  EXPECT_EQ(texture->height(), 2);
  loader->LoadImage(server.Url("/bg/missing.png"), [&](const std::shared_ptr<engine::Texture2D>& t) {
    ++calls;
    texture = t;
  });
  ASSERT_TRUE(RunUntil([&] { return calls > 1; }));
  EXPECT_EQ(texture, nullptr);
}

}  // namespace
