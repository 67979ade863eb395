/*
 * Writes small scene files into a temporary content folder, loads them through the runtime and
 * checks the nodes, components and fields that come out. Greeter stands for a game component: the
 * loader hands it a SceneFields and it copies out a text, a number and a node reference. SetUp
 * registers it and sets the content path before a test boots a scene. One test reads SceneFields
 * straight from JSON text, without a scene.
 */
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
  // Points at a node the scene owns; null when the reference is absent.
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
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("lumo-scene-" + std::to_string(::getpid()));
    fs::create_directories(dir / "scenes");
    Application::SetContentPath(dir.string());
    // Scene A mixes a kept node, an inactive child that its parent's component refers to by path,
    // and a component type nobody registered, which must not stop the load.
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
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // scene is loaded from it.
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
  // Leaf is inactive, yet the reference finds it, unlike a plain Node::Find.
  ASSERT_NE(g->target, nullptr);
  EXPECT_EQ(g->target->name(), "Leaf");
  EXPECT_EQ(Node::Find("Leaf"), nullptr);  // inactive nodes are found only on request
  EXPECT_NE(Node::Find("Leaf", true), nullptr);
}

TEST_F(SceneTest, LoadCompletesAtEndOfFrameAndKeptNodesSurvive) {
  ASSERT_TRUE(Runtime::Get().Boot("A"));
  auto op = SceneManager::LoadScene("B");
  EXPECT_FALSE(op->isDone());
  // LoadScene only queues the change, so the old scene stays usable until the frame ends.
  EXPECT_NE(Node::Find("Root"), nullptr);
  Runtime::Get().Step();
  EXPECT_TRUE(op->isDone());
  EXPECT_EQ(Node::Find("Root"), nullptr);
  EXPECT_NE(Node::Find("Other"), nullptr);
  Node* keeper = Node::Find("Keeper");
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(keeper->GetComponent<Greeter>()->text, "kept");
}

TEST_F(SceneTest, FieldsOfTheWrongTypeReadAsTheirFallbacks) {
  // Scene files are outside data: a wrong type never stops the load.
  Write("Odd", R"({"nodes":[
      {"name":7,"active":1,"keep":"yes","position":["a",0,0],"scale":[2,2],"rotation":[0,90,0],
       "components":[3,{"type":7},{"type":"Greeter","enabled":"no","text":5,"speed":"fast"}],
       "children":[4,{"name":"Kid","active":false}]},
      "not a node"]})");
  ASSERT_TRUE(Runtime::Get().Boot("Odd"));
  Node* node = Node::Find("Node");  // the name's fallback
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->activeSelf());
  // One bad element spoils the whole vector: ["a",0,0] reads as the zero position, and [2,2],
  // being too short, as the scale 1, 1, 1.
  EXPECT_EQ(node->transform().localPosition(), (Vector3{0, 0, 0}));
  EXPECT_EQ(node->transform().localScale(), (Vector3{1, 1, 1}));
  EXPECT_NEAR(node->transform().localEulerAngles().y, 90.0f, 1e-3f);  // integers are numbers
  auto* g = node->GetComponent<Greeter>();
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->enabled());
  EXPECT_EQ(g->text, "");
  EXPECT_EQ(g->speed, 0.0f);
  // The stray 4 before Kid in the children list is skipped and the rest of the list still loads.
  EXPECT_NE(Node::Find("Kid", true), nullptr);
}

TEST(SceneFieldsTest, NumbersOfEitherFormReadAsEachTypeAndStructuredFieldsKeepTheirText) {
  SceneFields f(R"({"i":3,"x":2.75,"neg":-2.5,"big":1e30,"small":-1e30,"yes":true,"zero":0,
                   "list":[1,2.5,"x",-3],"names":["a",1,"b"],"color":"#FF800080","rgb":[1,0,0.5],
                   "nested":{"b":[1,2.50],"a":"\u00e9\n"}})",
                nullptr);
  EXPECT_EQ(f.GetFloat("i"), 3.0f);
  // Fractions are cut towards zero: 2.75 gives 2 and -2.5 gives -2, not -3.
  EXPECT_EQ(f.GetInt("x"), 2);
  EXPECT_EQ(f.GetInt("neg"), -2);
  EXPECT_EQ(f.GetInt("big"), 2147483647);  // held at int's ends
  EXPECT_EQ(f.GetInt("small"), -2147483647 - 1);
  EXPECT_EQ(f.GetInt("yes"), 1);
  EXPECT_TRUE(f.GetBool("x"));
  // The fallback is true, so a false result must come from the field's own zero.
  EXPECT_FALSE(f.GetBool("zero", true));
  // Elements of another type are left out, not read as 0, so four items give three numbers.
  EXPECT_EQ(f.GetFloatList("list"), (std::vector<float>{1, 2.5f, -3}));
  EXPECT_EQ(f.GetStringList("names"), (std::vector<std::string>{"a", "b"}));
  const Color c = f.GetColor("color");
  // The digits run red, green, blue, alpha: 80 is 128 in both the green and the alpha place.
  EXPECT_FLOAT_EQ(c.g, 128 / 255.0f);
  EXPECT_FLOAT_EQ(c.a, 128 / 255.0f);
  EXPECT_FLOAT_EQ(f.GetColor("rgb").b, 0.5f);
  // Key order and the zero in 2.50 survive, while the escaped é comes back as its two UTF-8 bytes
  // and the newline stays escaped.
  EXPECT_EQ(f.GetJson("nested"), "{\"b\":[1,2.50],\"a\":\"\xC3\xA9\\n\"}");
  EXPECT_EQ(f.GetJson("missing"), "");
  // Text that is not an object has no fields.
  for (const char* text : {"[1,2]", "{\"a\":", "", "\"s\""}) {
    SceneFields bad(text, nullptr);
    EXPECT_FALSE(bad.Has("a")) << text;
    EXPECT_EQ(bad.GetFloat("a", 4.0f), 4.0f) << text;
  }
}

TEST_F(SceneTest, MissingSceneIsAnErrorAndChangesNothing) {
  ASSERT_TRUE(Runtime::Get().Boot("A"));
  EXPECT_FALSE(SceneManager::LoadSceneNow("Nope"));
  // Root is still there, so a load that fails has not unloaded the current scene.
  EXPECT_NE(Node::Find("Root"), nullptr);
}

}  // namespace
