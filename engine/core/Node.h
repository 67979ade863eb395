#pragma once
// A node of a scene: a name, an active flag, a transform, ordered children and owned components.
// Destroy is deferred to the end of the frame.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Object.h"
#include "engine/core/Transform.h"

namespace engine {

class Scene;

class Node : public Object {
 public:
  // Makes a node under `parent`, or a root of the active scene when parent is null.
  static std::shared_ptr<Node> Create(std::string name, Node* parent = nullptr);
  ~Node() override;

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  bool activeSelf() const { return active_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  Node* parent() const { return parent_; }
  const std::vector<std::shared_ptr<Node>>& children() const { return children_; }
  // Re-parents; null makes it a root of its scene. Local transform values are kept.
  void SetParent(Node* parent);
  Scene* scene() const;

  template <typename T, typename... Args>
  T* AddComponent(Args&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto c = std::make_shared<T>(std::forward<Args>(args)...);
    T* raw = c.get();
    Attach(std::move(c), {});
    return raw;
  }
  // Adds a component by its registered type name; null when the name is unknown.
  Component* AddComponent(std::string_view typeName);
  // Adds an already made component (scene loading uses this to read fields before Awake).
  Component* AddComponentDeferred(std::shared_ptr<Component> component, std::string typeName);
  void AwakeDeferred();

  template <typename T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroyed()) return t;
    return nullptr;
  }
  template <typename T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    if (!includeInactive && !activeInHierarchy()) return nullptr;
    if (auto* t = GetComponent<T>()) return t;
    for (auto& ch : children_)
      if (auto* t = ch->GetComponentInChildren<T>(includeInactive)) return t;
    return nullptr;
  }
  template <typename T>
  void GetComponentsInChildren(std::vector<T*>& out, bool includeInactive = false) const {
    if (!includeInactive && !activeInHierarchy()) return;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroyed()) out.push_back(t);
    for (auto& ch : children_) ch->GetComponentsInChildren<T>(out, includeInactive);
  }
  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

  // Pre-order search over every loaded scene (kept nodes included); active nodes only unless
  // includeInactive.
  static Node* Find(std::string_view name, bool includeInactive = false);
  // Child by path relative to this node ("A/B").
  Node* FindChild(std::string_view path) const;
  // Depth-first search of this node's subtree by name (this node included).
  Node* FindInSubtree(std::string_view name, bool includeInactive = true);

  // Deferred destruction of a node (with its subtree) or of one component.
  static void Destroy(Object* object);
  static void DestroyImmediate(Object* object);
  // Keeps a root node alive across scene loads.
  static void DontDestroyOnLoad(Node* node);

  // Runtime and scene manager only.
  static void ProcessDestroyQueue();
  void AttachToScene(Scene* scene) { scene_ = scene; }
  void DestroyNow();
  void CallOnEnableRecursive();
  void CallOnDisableRecursive();

 private:
  struct PrivateTag {};
  friend class Scene;

 public:
  Node(PrivateTag, std::string name);  // use Create

 private:
  void Attach(std::shared_ptr<Component> c, std::string typeName);
  void AwakeComponent(Component& c);
  std::shared_ptr<Node> DetachFromParent();

  Transform transform_{*this};
  bool active_ = true;
  Node* parent_ = nullptr;
  Scene* scene_ = nullptr;
  std::vector<std::shared_ptr<Node>> children_;
  std::vector<std::shared_ptr<Component>> components_;
};

}  // namespace engine
