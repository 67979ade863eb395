#pragma once
// Scenes own their root nodes. SceneManager loads scenes by name from
// contentPath()/scenes/NAME.scene.json; a load completes at the end of the frame that asked
// for it (never in the middle of a frame), and nodes kept with DontDestroyOnLoad survive it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/AsyncOperation.h"

namespace engine {

class Node;

class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene();

  const std::string& name() const { return name_; }
  const std::vector<std::shared_ptr<Node>>& rootNodes() const { return roots_; }
  void AddRoot(std::shared_ptr<Node> node);
  std::shared_ptr<Node> RemoveRoot(Node* node);
  // Destroys every root node now (OnDisable/OnDestroy run).
  void DestroyAll();

 private:
  std::string name_;
  std::vector<std::shared_ptr<Node>> roots_;
};

class SceneManager {
 public:
  // The scene new root nodes go to.
  static Scene& activeScene();
  // Every loaded scene, the kept-nodes scene first. Valid until the next scene change.
  static const std::vector<Scene*>& loadedScenes();
  static Scene& keptScene();

  // Queues a load; it happens at the end of this frame. The operation completes then
  // (with an error logged and no change when the scene file is missing or invalid).
  static std::shared_ptr<AsyncOperation> LoadScene(std::string name);
  // Loads at once (start-up, tests). Returns false when the file is missing or invalid.
  static bool LoadSceneNow(const std::string& name);
  static bool SceneExists(const std::string& name);
  // Replaces the loaded scenes with an empty one (tests that build nodes in code).
  static void NewEmptyScene(std::string name = "Untitled");

  // Runtime only: performs queued loads.
  static void ProcessPendingLoads();
  static void DestroyEverything();
};

}  // namespace engine
