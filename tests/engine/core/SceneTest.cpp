#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneFields.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

struct Greeter : Component {
  std::string text;
  float speed = 0;
  Node* target = nullptr;
  void ReadFields(const SceneFields& f) override {
    text = f.GetString("text");
    speed = f.GetFloat("speed");
    target = f.GetNode("target");
  }
};

class SceneTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    Log::SetConsoleEnabled(false);
    Runtime::Get().ResetForTests();
    ComponentRegistry::Add<Greeter>("Greeter");
    dir = fs::temp_directory_path() / ("lumo-scene-" + std::to_string(::getpid()));
    fs::create_directories(dir / "scenes");
    Application::SetContentPath(dir.string());
    Write("A", R"({"nodes":[
      {"name":"Keeper","keep":true,"components":[{"type":"Greeter","text":"kept"}]},
      {"name":"Root","position":[1,2,3],"children":[{"name":"Leaf","active":false}],
       "components":[{"type":"Greeter","text":"hi","speed":2.5,"target":"Root/Leaf"},
                     {"type":"NoSuchThing"}]}]})");
    Write("B", R"({"nodes":[{"name":"Other"}]})");
  }
  void TearDown() override {
    Runtime::Get().ResetForTests();
    fs::remove_all(dir);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / "scenes" / (name + ".scene.json")) << text;
  }
};

TEST_F(SceneTest, LoadsNodesComponentsFieldsAndReferences) {
  ASSERT_TRUE(Runtime::Get().Boot("A"));
  Node* root = Node::Find("Root");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->transform().localPosition(), (Vector3{1, 2, 3}));
  auto* g = root->GetComponent<Greeter>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->text, "hi");
  EXPECT_FLOAT_EQ(g->speed, 2.5f);
  ASSERT_NE(g->target, nullptr);
  EXPECT_EQ(g->target->name(), "Leaf");
  EXPECT_EQ(Node::Find("Leaf"), nullptr);  // inactive nodes are found only on request
  EXPECT_NE(Node::Find("Leaf", true), nullptr);
}

TEST_F(SceneTest, LoadCompletesAtEndOfFrameAndKeptNodesSurvive) {
  ASSERT_TRUE(Runtime::Get().Boot("A"));
  auto op = SceneManager::LoadScene("B");
  EXPECT_FALSE(op->isDone());
  EXPECT_NE(Node::Find("Root"), nullptr);
  Runtime::Get().Step();
  EXPECT_TRUE(op->isDone());
  EXPECT_EQ(Node::Find("Root"), nullptr);
  EXPECT_NE(Node::Find("Other"), nullptr);
  Node* keeper = Node::Find("Keeper");
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(keeper->GetComponent<Greeter>()->text, "kept");
}

TEST_F(SceneTest, MissingSceneIsAnErrorAndChangesNothing) {
  ASSERT_TRUE(Runtime::Get().Boot("A"));
  EXPECT_FALSE(SceneManager::LoadSceneNow("Nope"));
  EXPECT_NE(Node::Find("Root"), nullptr);
}

}  // namespace
