// Each scene file starts through the C API and runs without an error in the engine's log; the
// desktop log handler and the URL test scene write their lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "WinHandler.h"
#include "engine/core/Node.h"
#include "tests/Scrpts/e2e/E2eHost.h"

namespace {

using ::testing::ElementsAre;

std::vector<std::string> Errors(const e2e::E2eHost& host) {
  std::vector<std::string> out;
  for (const auto& l : host.lines)
    if (l.type == engine::LogType::Error || l.type == engine::LogType::Exception) out.push_back(l.message);
  return out;
}

class EveryScene : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Scenes, EveryScene,
                         ::testing::Values("LumoScene", "StartScene", "MainScene", "EmptyScene", "TestScene",
                                           "BlendShapeTestScene", "ScreenShootTestScene", "ComputeShaderTestScene",
                                           "VideoTestScene"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(EveryScene, StartsAndRunsWithoutErrors) {
  e2e::E2eHost host({.scene = GetParam()});
  ASSERT_TRUE(host.started());
  host.Step(40);
  EXPECT_THAT(Errors(host), ::testing::IsEmpty());
}

TEST(TwoSceneFiles, TheStartSceneKeepsThePoolAndTheLoaderAcrossSceneLoads) {
  e2e::E2eHost host({.scene = "StartScene"});
  host.Step(3);
  engine::Node* loaders = engine::Node::Find("Loaders");
  ASSERT_NE(loaders, nullptr);
  EXPECT_NE(loaders->FindChild("webRequester4"), nullptr);
  host.Post("SetLumoVisibleState", "false");
  host.Step(3);
  EXPECT_EQ(engine::Node::Find("Loaders"), loaders) << "kept while the empty scene is shown";
}

TEST(TestSceneFile, LogsTheParsedQueryOnce) {
  e2e::E2eHost host({.scene = "TestScene"});
  host.Step(3);
  std::vector<std::string> params;
  for (const auto& l : host.lines)
    if (l.message.find('=') != std::string::npos && l.message.find("--") == std::string::npos) params.push_back(l.message);
  EXPECT_THAT(params, ElementsAre("filter=myopenissues"));
}

TEST(TestSceneFile, WinHandlerRepeatsErrorsOnlyWithItsPrefix) {
  e2e::E2eHost host({.scene = "TestScene"});
  host.Step(2);
  host.Clear();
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
  setenv("LUMO_TEST_URL", "not a url", 1);
  e2e::E2eHost host({.scene = "TestScene"});
  host.Step(3);
  EXPECT_EQ(host.CountLines("TestScene: not a url: "), 1);
  EXPECT_TRUE(host.HasLine("没有解析出参数"));
}

}  // namespace
