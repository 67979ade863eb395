// Explicit registration: every component type that a shipped scene file names is registered by
// RegisterModuleComponents(), the engine's by RegisterEngineComponents() alone, and nothing
// registers itself before either runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "Scrpts/ModuleComponents.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/host/EngineComponents.h"
#include "engine/json/JsonValue.h"

namespace {

namespace fs = std::filesystem;
using engine::ComponentRegistry;

// Walks the node tree depth first, adding each component's type name to the shared set. Missing or
// wrongly typed "components", "children" or "type" entries are skipped, so a leaf node needs
// neither list.
void CollectTypes(const engine::JsonView& node, std::set<std::string>& types) {
  if (!node.IsObject()) return;
  if (auto components = node.TryGet("components"); components && components->IsArray())
    for (auto c : components->Elements())
      if (auto type = c.TryGet("type"); type && type->IsString()) types.emplace(type->GetString());
  if (auto children = node.TryGet("children"); children && children->IsArray())
    for (auto child : children->Elements()) CollectTypes(child, types);
}

// Component types named by the scene files under scenes/, with the file that names each.
std::set<std::string> SceneComponentTypes() {
  std::set<std::string> types;
  for (const auto& entry : fs::directory_iterator(fs::path(LUMO_SOURCE_DIR) / "scenes")) {
    // Other files in the folder are passed over, so only scene files are parsed.
    if (entry.path().string().find(".scene.json") == std::string::npos) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const auto scene = engine::JsonValue::Parse(text.str());
    for (auto node : scene.Get("nodes").Elements()) CollectTypes(node, types);
  }
  return types;
}

// The exact set the engine's registration must produce; a component type added to or removed from
// it has to be changed here as well.
const std::set<std::string> kEngineTypes = {"BundleModel", "Button", "Camera", "Canvas", "EffectChain",
                                            "Light", "MeshRenderer", "RawImage", "SkinnedMeshRenderer",
                                            "VideoPlayer"};

// The registry is shared by the whole process and nothing here empties it, so this test has to run
// before the two below. They rely on running in the order written.
TEST(ComponentRegistration, NothingIsRegisteredBeforeTheRegistrationFunctionsRun) {
  // The streamed message is evaluated only when the check fails, which is when the list has a
  // first name to show.
  EXPECT_TRUE(ComponentRegistry::Names().empty()) << ComponentRegistry::Names().front();
}

TEST(ComponentRegistration, TheEngineRegistersItsOwnComponentsAndNoModuleOne) {
  engine::RegisterEngineComponents();
  const auto names = ComponentRegistry::Names();
  // Copying into a set makes the registration order irrelevant, while equality still catches both
  // a missing type and an extra one.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kEngineTypes);
  EXPECT_FALSE(ComponentRegistry::Has("StartScene"));
}

TEST(ComponentRegistration, EveryTypeTheSceneFilesNameIsRegisteredByTheModuleAndMakesItsType) {
  const auto types = SceneComponentTypes();
  // Guards the loop below, which would pass without checking anything if the scene files were not
  // found or yielded no types.
  ASSERT_GT(types.size(), 10u);
  RegisterModuleComponents();
  RegisterModuleComponents();  // again: harmless
  for (const auto& type : types) {
    EXPECT_TRUE(ComponentRegistry::Has(type)) << type;
    // A name can be registered and still fail to produce an object, so each type is also created
    // once.
    auto made = ComponentRegistry::Create(type);
    EXPECT_NE(made, nullptr) << type;
  }
  // Checked after the module's registration to show that it leaves the engine's types in place.
  for (const auto& type : kEngineTypes) EXPECT_TRUE(ComponentRegistry::Has(type)) << type;
}

}  // namespace
