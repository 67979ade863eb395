// Each scene file starts through the C API and runs without an error in the engine's log; the
// desktop log handler and the URL test scene write their lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "Scrpts/BlendShapeTest.h"
#include "Scrpts/WinHandler.h"
#include "engine/core/Node.h"
#include "engine/render/SkinnedMeshRenderer.h"
#include "tests/Scrpts/e2e/E2eHost.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace {

using ::testing::ElementsAre;

// Gathers the messages of both error and exception lines; warnings and plain logs do not count.
// Returning the texts lets a failing check print what was logged.
std::vector<std::string> Errors(const e2e::E2eHost& host) {
  std::vector<std::string> out;
  for (const auto& l : host.lines)
    if (l.type == engine::LogType::Error || l.type == engine::LogType::Exception) out.push_back(l.message);
  return out;
}

// Each scene name becomes a test of its own with a fresh host, so a failure names its scene and
// does not stop the others.
class EveryScene : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Scenes, EveryScene,
                         ::testing::Values("LumoScene", "StartScene", "MainScene", "EmptyScene", "TestScene",
                                           "BlendShapeTestScene", "ScreenShootTestScene", "ComputeShaderTestScene",
                                           "VideoTestScene"),
                         [](const auto& p) { return std::string(p.param); });

TEST_P(EveryScene, StartsAndRunsWithoutErrors) {
  e2e::E2eHost host({.scene = GetParam()});
  ASSERT_TRUE(host.started());
  host.Step(40);
  EXPECT_THAT(Errors(host), ::testing::IsEmpty());
}

// The developer scene shows the demo avatar placed in the scene, and its test collects the
// avatar's meshes. The picture goes to test-output for anyone to look at.
TEST(BlendShapeTestSceneFile, ShowsTheDemoAvatarAndCollectsItsMeshes) {
  e2e::E2eHost host({.scene = "BlendShapeTestScene"});
  ASSERT_TRUE(host.started());
  host.Step(3);
  engine::Node* avatar = engine::Node::Find("Avatar");
  ASSERT_NE(avatar, nullptr);
  auto* test = avatar->GetComponent<BlendShapeTest>();
  ASSERT_NE(test, nullptr);
  std::vector<std::string> names;
  // Entries whose renderer is gone yield null and are skipped. The names come from the nodes that
  // carry the renderers.
  for (const auto& r : test->skinnedMeshRenderers)
    if (auto* renderer = r.get()) names.push_back(renderer->node()->name());
  // A superset match, so the avatar may have further meshes without breaking the test.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"Face", "Teeth", "Tongue"}));
  const auto screen = lumo::rendertest::ReadTarget(nullptr);
  lumo::rendertest::WritePng(lumo::rendertest::OutputDir() + "/blend_shape_test_scene.png", screen);
  // A pixel close to the corner stands for the background, which relies on the avatar not reaching
  // that far.
  const engine::Color32 background = screen.at(2, 2);
  int avatarPixels = 0;
  // Looks only at the middle half in each direction, a quarter of the picture. A pixel counts once
  // if its red or green differs from the background; a difference in blue alone is not seen.
  for (int y = screen.height / 4; y < screen.height * 3 / 4; ++y)
    for (int x = screen.width / 4; x < screen.width * 3 / 4; ++x)
      avatarPixels += screen.at(x, y).r != background.r || screen.at(x, y).g != background.g;
  // A sixteenth of the picture is a quarter of the box searched: at 400x800 the box has 80000
  // pixels and more than 20000 must differ.
  EXPECT_GT(avatarPixels, screen.width * screen.height / 16) << "the avatar fills the middle of the picture";
}

TEST(TwoSceneFiles, TheStartSceneKeepsThePoolAndTheLoaderAcrossSceneLoads) {
  e2e::E2eHost host({.scene = "StartScene"});
  host.Step(3);
  engine::Node* loaders = engine::Node::Find("Loaders");
  ASSERT_NE(loaders, nullptr);
  EXPECT_NE(loaders->FindChild("webRequester4"), nullptr);
  host.Post("SetLumoVisibleState", "false");
  host.Step(3);
  // Comparing the pointer shows that the very same node survived; a newly loaded node with the
  // same name would not be equal.
  EXPECT_EQ(engine::Node::Find("Loaders"), loaders) << "kept while the empty scene is shown";
}

TEST(TestSceneFile, LogsTheParsedQueryOnce) {
  e2e::E2eHost host({.scene = "TestScene"});
  host.Step(3);
  std::vector<std::string> params;
  // Picks out the parameter lines by shape: they contain "=", and lines containing "--" are left
  // out. `ElementsAre` then demands exactly one, so a second log of the query fails.
  for (const auto& l : host.lines)
    if (l.message.find('=') != std::string::npos && l.message.find("--") == std::string::npos) params.push_back(l.message);
  EXPECT_THAT(params, ElementsAre("filter=myopenissues"));
}

TEST(TestSceneFile, WinHandlerRepeatsErrorsOnlyWithItsPrefix) {
  e2e::E2eHost host({.scene = "TestScene"});
  host.Step(2);
  // Drops the lines of the start-up, so that the checks below see only what the three calls cause.
  host.Clear();
  // One line of each severity is written, but only the error may come back with the prefix, its
  // stack joined after a newline. The warning and the exception must not be repeated.
  engine::Log::Write(engine::LogType::Error, "boom", "at A.b()");
  engine::Log::Warning("careful");
  engine::Log::Exception("thrown", "at C.d()");
  std::vector<std::string> repeated;
  for (const auto& l : host.lines)
    if (l.message.rfind("ShowLogMsg--->", 0) == 0) repeated.push_back(l.message);
  EXPECT_THAT(repeated, ElementsAre("ShowLogMsg--->捕获到一个错误：boom\nat A.b()"));
}

}  // namespace

namespace {

TEST(TestSceneFile, AnAddressThatIsNotAUrlIsReportedAndTheSceneRuns) {
  // Set before the host is built, so the address is already there when the scene starts.
  setenv("LUMO_TEST_URL", "not a url", 1);
  e2e::E2eHost host({.scene = "TestScene"});
  host.Step(3);
  // Exactly one report is expected over the three frames, so repeating it on every frame would
  // fail.
  EXPECT_EQ(host.CountLines("TestScene: not a url: "), 1);
  EXPECT_TRUE(host.HasLine("没有解析出参数"));
}

}  // namespace
