/*
 * Holds the loaded scenes and replaces them from JSON files. A load reads the file first, destroys
 * the old scenes, builds all nodes with sleeping components, lets the components read their
 * fields, and only then wakes them. That order lets a field refer to a node anywhere in the file
 * and lets Awake see finished fields. LoadScene just queues a request, which the runtime carries
 * out through ProcessPendingLoads, while LoadSceneNow runs the same steps at once. One
 * ManagerState holds the kept scene, the replaceable scenes and the queue.
 */
#include "engine/core/Scene.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/PictureChanges.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"
#include "engine/core/SceneJson.h"
#include "engine/json/JsonValue.h"

namespace engine {

Scene::~Scene() = default;

// Does not take the node out of a scene it was in before; the caller does that with RemoveRoot
// first.
void Scene::AddRoot(std::shared_ptr<Node> node) {
  node->AttachToScene(this);
  roots_.push_back(std::move(node));
}

std::shared_ptr<Node> Scene::RemoveRoot(Node* node) {
  auto it = std::find_if(roots_.begin(), roots_.end(), [&](auto& p) { return p.get() == node; });
  if (it == roots_.end()) return nullptr;
  // Holds a reference across the erase, so the node survives until the caller has decided where it
  // goes. Its own scene pointer is not changed here.
  auto keep = *it;
  roots_.erase(it);
  return keep;
}

void Scene::DestroyAll() {
  // Iterates over a copy, because destroying a node may change roots_ during the loop.
  auto roots = roots_;
  for (auto& r : roots) r->DestroyNow();
  roots_.clear();
}

namespace {

class SceneLoadOperation : public AsyncOperation {
 public:
  void Finish() { Complete(); }
};

// The operation is shared with the caller of LoadScene, so finishing it here is what a waiting
// routine sees.
struct PendingLoad {
  std::string name;
  std::shared_ptr<SceneLoadOperation> op;
};

// The last entry of `scenes` is the active scene, and `loaded` starts with the kept scene. Scenes
// are held by pointer, so references to them stay valid when the vector grows.
struct ManagerState {
  std::unique_ptr<Scene> kept = std::make_unique<Scene>("DontDestroyOnLoad");
  std::vector<std::unique_ptr<Scene>> scenes;
  std::vector<PendingLoad> pending;
  // The kept scene, then `scenes`: read several times a frame, rebuilt only when `scenes` changes.
  std::vector<Scene*> loaded;
  ManagerState() { AddScene("Untitled"); }

  Scene& AddScene(std::string name) {
    scenes.push_back(std::make_unique<Scene>(std::move(name)));
    loaded.assign({kept.get()});
    for (auto& s : scenes) loaded.push_back(s.get());
    return *scenes.back();
  }
  // Destroys every loaded scene but the kept one; the caller adds the next scene.
  void DestroyScenes() {
    // The scenes stay listed while their nodes are destroyed, so destroy hooks can still look
    // things up in them.
    for (auto& s : scenes) s->DestroyAll();
    scenes.clear();
    // Must follow the clear directly: until then `loaded` points at scenes that are gone.
    loaded.assign({kept.get()});
  }
};

ManagerState& M() {
  static ManagerState m;
  return m;
}

std::string ScenePath(const std::string& name) {
  return Application::contentPath() + "/scenes/" + name + ".scene.json";
}

// Gives the same empty result for a file that is missing, does not parse or has no object at the
// top.
std::optional<JsonValue> ReadSceneFile(const std::string& name) {
  std::ifstream in(ScenePath(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = JsonValue::TryParse(ss.str());
  if (!j || !j->IsObject()) return std::nullopt;
  return j;
}

// [x, y, z]; the fallback when the field is missing, short or holds anything but numbers.
Vector3 ReadVec(const JsonView& n, const char* key, Vector3 fallback) {
  const auto v = scenejson::Member(n, key);
  if (!v || !v->IsArray() || v->Count() < 3) return fallback;
  const auto x = scenejson::Number(v->At(0)), y = scenejson::Number(v->At(1)), z = scenejson::Number(v->At(2));
  if (!x || !y || !z) return fallback;
  return {static_cast<float>(*x), static_cast<float>(*y), static_cast<float>(*z)};
}

// A component whose fields are read only after every node of the file exists.
struct PendingComponent {
  Node* node;
  std::shared_ptr<Component> component;
  JsonValue fields;
};

// `file` owns the document `j` belongs to; entries kept for later hold it through it.
void BuildNode(const JsonValue& file, const JsonView& j, Node* parent, Scene& scene,
               std::vector<PendingComponent>& comps, std::vector<Node*>& kept) {
  if (!j.IsObject()) return;
  const std::string name = scenejson::String(j, "name", "Node");
  std::shared_ptr<Node> node;
  if (parent) {
    node = Node::Create(name, parent);
  } else {
    node = Node::Create(name, nullptr);  // lands in the active scene, moved below
    // LoadInto has just added `scene` as the last one, which makes it the active scene, so the
    // move is needed only when another scene is active. The local pointer keeps the node alive
    // between the two calls.
    if (node->scene() != &scene) {
      SceneManager::activeScene().RemoveRoot(node.get());
      scene.AddRoot(node);
    }
  }
  Transform& t = node->transform();
  t.SetLocalPosition(ReadVec(j, "position", {}));
  t.SetLocalEulerAngles(ReadVec(j, "rotation", {}));
  t.SetLocalScale(ReadVec(j, "scale", {1, 1, 1}));
  // Inactive nodes are built inactive so nothing under them wakes up.
  if (!scenejson::Bool(j, "active", true)) node->SetActive(false);
  // "keep" counts on root nodes only. The move itself waits until LoadInto has woken the scene.
  if (!parent && scenejson::Bool(j, "keep", false)) kept.push_back(node.get());
  if (auto list = scenejson::Member(j, "components"); list && list->IsArray()) {
    for (const JsonView c : list->Elements()) {
      const std::string type = scenejson::String(c, "type", "");
      auto comp = ComponentRegistry::Create(type);
      if (!comp) {
        Log::Warning("scene '" + scene.name() + "': unknown component type '" + type + "' on node '" + name + "'");
        // An unknown type costs just that component; the node, its other components and its
        // children still load.
        continue;
      }
      node->AddComponentDeferred(comp, type);
      // Set before the deferred wake-up, so the component is already disabled when its node wakes.
      if (!scenejson::Bool(c, "enabled", true)) comp->SetEnabled(false);
      comps.push_back({node.get(), comp, JsonValue(file, c)});
    }
  }
  if (auto children = scenejson::Member(j, "children"); children && children->IsArray())
    for (const JsonView ch : children->Elements()) BuildNode(file, ch, node.get(), scene, comps, kept);
}

bool LoadInto(const std::string& name) {
  auto j = ReadSceneFile(name);
  // Checked before anything is destroyed, so a bad file leaves the current scenes as they were.
  if (!j) {
    Log::Error("scene '" + name + "' not found or invalid: " + ScenePath(name));
    return false;
  }
  PictureChanges::Bump();
  // The old scenes go first: their components see OnDisable/OnDestroy before the new ones wake.
  M().DestroyScenes();
  Scene& scene = M().AddScene(name);
  std::vector<PendingComponent> comps;
  std::vector<Node*> kept;
  if (auto nodes = scenejson::Member(*j, "nodes"); nodes && nodes->IsArray())
    for (const JsonView n : nodes->Elements()) BuildNode(*j, n, nullptr, scene, comps, kept);
  for (auto& pc : comps) {
    // Paths to nodes resolve against the new scene first, while the nodes to be kept are still in
    // it.
    SceneFields fields(pc.fields, &scene);
    pc.component->ReadFields(fields);
  }
  // A copy, since Awake may add or remove root nodes.
  auto roots = scene.rootNodes();
  for (auto& r : roots) r->AwakeDeferred();
  for (Node* k : kept) Node::DontDestroyOnLoad(k);
  return true;
}

}  // namespace

Scene& SceneManager::activeScene() {
  // `scenes` is empty only between DestroyScenes and the AddScene after it. A call in that gap
  // gets a fresh scene, because back() on an empty vector is undefined.
  if (M().scenes.empty()) return M().AddScene("Untitled");
  return *M().scenes.back();
}

Scene& SceneManager::keptScene() { return *M().kept; }

const std::vector<Scene*>& SceneManager::loadedScenes() { return M().loaded; }

std::shared_ptr<AsyncOperation> SceneManager::LoadScene(std::string name) {
  // The name is not checked here; a missing file shows up only when the queue is processed.
  auto op = std::make_shared<SceneLoadOperation>();
  M().pending.push_back({std::move(name), op});
  return op;
}

bool SceneManager::LoadSceneNow(const std::string& name) { return LoadInto(name); }

// Reads and parses the whole file, so it costs about as much as the first step of a load.
bool SceneManager::SceneExists(const std::string& name) { return ReadSceneFile(name).has_value(); }

void SceneManager::NewEmptyScene(std::string name) {
  PictureChanges::Bump();
  M().DestroyScenes();
  M().AddScene(std::move(name));
}

void SceneManager::ProcessPendingLoads() {
  while (!M().pending.empty()) {
    // Taken out of the queue first, because Awake in the new scene may call LoadScene. Such a
    // request lands in the emptied queue and runs in the next pass of the loop, still in this
    // frame.
    auto pending = std::move(M().pending);
    M().pending.clear();
    // Only the last request of a frame matters; earlier ones complete with it.
    LoadInto(pending.back().name);
    // With "A" then "B" queued, only B is loaded but both operations finish, even when B's file is
    // invalid.
    for (auto& p : pending) p.op->Finish();
  }
}

void SceneManager::DestroyEverything() {
  PictureChanges::Bump();
  M().DestroyScenes();
  // Empties the kept scene but leaves the object, so the first entry of `loaded` stays valid.
  M().kept->DestroyAll();
  // Comes after the destroys, so loads requested by destroy hooks are dropped too.
  M().pending.clear();
  M().AddScene("Untitled");
}

}  // namespace engine
