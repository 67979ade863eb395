/*
 * Keeps the node tree and drives component callbacks through it. A parent's children_ list, or the
 * scene for a root, owns a node, while parent_ and scene_ are plain back pointers. Adding
 * components and switching nodes on lead to AwakeComponent, which gives each component one Awake
 * and pairs its OnEnable with a later OnDisable. Destroy only queues; ProcessDestroyQueue hands
 * the queued objects to DestroyImmediate, which tears them down. Callbacks may change the tree, so
 * loops that call them walk copies of the lists.
 */
#include "engine/core/Node.h"

#include <algorithm>
#include <vector>

#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/PictureChanges.h"
#include "engine/core/Scene.h"

namespace engine {
namespace {

// Weak entries let an object that was destroyed or freed in the meantime drop out without being
// touched.
std::vector<Weak<Object>>& DestroyQueue() {
  static std::vector<Weak<Object>> q;
  return q;
}

}  // namespace

Node::Node(PrivateTag, std::string name) : Object(std::move(name)) {}
Node::~Node() = default;

std::shared_ptr<Node> Node::Create(std::string name, Node* parent) {
  auto n = std::make_shared<Node>(PrivateTag{}, std::move(name));
  PictureChanges::Bump();
  if (parent) {
    n->parent_ = parent;
    n->scene_ = parent->scene_;
    parent->children_.push_back(n);
  } else {
    SceneManager::activeScene().AddRoot(n);
  }
  return n;
}

// Only the root's scene_ is read, so moving a subtree needs no update of the nodes below its top.
Scene* Node::scene() const {
  const Node* n = this;
  while (n->parent_) n = n->parent_;
  return n->scene_;
}

bool Node::activeInHierarchy() const {
  for (const Node* n = this; n; n = n->parent_)
    if (!n->active_) return false;
  return !IsDestroyed();
}

void Node::SetActive(bool active) {
  if (active_ == active) return;
  PictureChanges::Bump();
  // Below an inactive ancestor the flag is only stored and no callback runs: nothing in this
  // subtree becomes visible or hidden now. The ancestor's own activation later walks down and
  // reads the flag.
  const bool parentActive = !parent_ || parent_->activeInHierarchy();
  active_ = active;
  if (!parentActive) return;
  if (active) {
    CallOnEnableRecursive();
  } else {
    CallOnDisableRecursive();
  }
}

void Node::AwakeComponent(Component& c) {
  if (c.awoken_ || c.IsDestroyed()) return;
  // Set before the call, so that an Awake which leads back here, for example by toggling its node,
  // does not run twice.
  c.awoken_ = true;
  c.Awake();
  // Awake may have disabled or destroyed the component or switched its node off, so all of this is
  // tested after it.
  if (c.enabled_ && !c.onEnableCalled_ && !c.IsDestroyed() && activeInHierarchy()) {
    c.onEnableCalled_ = true;
    c.OnEnable();
  }
}

void Node::CallOnEnableRecursive() {
  if (!active_ || IsDestroyed()) return;
  // The copy also holds shared ownership, so a component removed by a callback stays in memory
  // until the loop ends.
  auto comps = components_;
  for (auto& c : comps) {
    // A component added while the node was inactive has had no Awake yet and gets it here,
    // together with its OnEnable.
    if (!c->awoken_) {
      AwakeComponent(*c);
    } else if (c->enabled_ && !c->onEnableCalled_ && !c->IsDestroyed()) {
      c->onEnableCalled_ = true;
      c->OnEnable();
    }
  }
  auto kids = children_;
  for (auto& ch : kids) ch->CallOnEnableRecursive();
}

void Node::CallOnDisableRecursive() {
  auto comps = components_;
  for (auto& c : comps) {
    // The flag, not enabled_, decides: a component that never got OnEnable gets no OnDisable, and
    // a second walk over the same subtree calls nothing twice.
    if (c->onEnableCalled_) {
      c->onEnableCalled_ = false;
      c->OnDisable();
    }
    // Routines stop when their node is deactivated.
    c->StopAllRoutines();
  }
  auto kids = children_;
  for (auto& ch : kids)
    if (ch->active_) ch->CallOnDisableRecursive();
}

void Node::SetParent(Node* parent) {
  if (parent == parent_) return;
  // Walks up from the new parent. Meeting this node there means the move would close a cycle, and
  // the loops that climb parent_ would never end.
  for (Node* p = parent; p; p = p->parent_)
    if (p == this) {
      Log::Error("a node cannot become a child of its own subtree");
      return;
    }
  PictureChanges::Bump();
  // Read before detaching, which clears the links that lead to the scene.
  Scene* oldScene = scene();
  std::shared_ptr<Node> self = DetachFromParent();
  if (!self) self = std::static_pointer_cast<Node>(shared_from_this());
  if (parent) {
    parent_ = parent;
    scene_ = nullptr;
    parent->children_.push_back(self);
  } else {
    parent_ = nullptr;
    (oldScene ? *oldScene : SceneManager::activeScene()).AddRoot(self);
  }
}

// Removes the node from whichever list owns it and returns that ownership. The result may be the
// last reference, so a caller that goes on using the node must hold it. Null means no list owned
// it.
std::shared_ptr<Node> Node::DetachFromParent() {
  if (parent_) {
    auto& sib = parent_->children_;
    auto it = std::find_if(sib.begin(), sib.end(), [&](auto& p) { return p.get() == this; });
    std::shared_ptr<Node> self;
    if (it != sib.end()) {
      self = *it;
      sib.erase(it);
    }
    parent_ = nullptr;
    return self;
  }
  if (scene_) {
    auto self = scene_->RemoveRoot(this);
    scene_ = nullptr;
    return self;
  }
  return nullptr;
}

void Node::Attach(std::shared_ptr<Component> c, std::string typeName) {
  PictureChanges::Bump();
  c->node_ = this;
  c->typeName_ = std::move(typeName);
  components_.push_back(c);
  // In an inactive hierarchy Awake waits until CallOnEnableRecursive reaches the component.
  if (activeInHierarchy()) AwakeComponent(*c);
}

Component* Node::AddComponent(std::string_view typeName) {
  auto c = ComponentRegistry::Create(typeName);
  if (!c) {
    Log::Warning("unknown component type '" + std::string(typeName) + "'");
    return nullptr;
  }
  Component* raw = c.get();
  Attach(std::move(c), std::string(typeName));
  return raw;
}

Component* Node::AddComponentDeferred(std::shared_ptr<Component> c, std::string typeName) {
  PictureChanges::Bump();
  c->node_ = this;
  c->typeName_ = std::move(typeName);
  components_.push_back(c);
  return c.get();
}

// Stops at inactive nodes; their components get Awake on activation. Components already awake are
// skipped by AwakeComponent, so a repeated call is harmless to them.
void Node::AwakeDeferred() {
  if (!activeInHierarchy()) return;
  auto comps = components_;
  for (auto& c : comps) AwakeComponent(*c);
  auto kids = children_;
  for (auto& ch : kids) ch->AwakeDeferred();
}

// Takes one path part per round: "A/B" looks up "A", cuts two characters, then looks up "B" and
// stops. An empty path returns this node. The first live child with a matching name is taken
// without backtracking, so a second sibling "A" is not tried when the first has no "B".
Node* Node::FindChild(std::string_view path) const {
  const Node* cur = this;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    const Node* next = nullptr;
    for (auto& ch : cur->children_)
      if (ch->name() == part && !ch->IsDestroyed()) {
        next = ch.get();
        break;
      }
    if (!next) return nullptr;
    cur = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return const_cast<Node*>(cur);
}

Node* Node::FindInSubtree(std::string_view name, bool includeInactive) {
  if (IsDestroyed() || (!includeInactive && !active_)) return nullptr;
  if (this->name() == name) return this;
  for (auto& ch : children_)
    if (Node* n = ch->FindInSubtree(name, includeInactive)) return n;
  return nullptr;
}

Node* Node::Find(std::string_view name, bool includeInactive) {
  for (Scene* s : SceneManager::loadedScenes())
    for (auto& root : s->rootNodes())
      if (Node* n = root->FindInSubtree(name, includeInactive)) return n;
  return nullptr;
}

// The object does not count as destroyed until the queue runs, so it can be queued twice; the
// second entry then reads as empty and is skipped.
void Node::Destroy(Object* object) {
  if (!object || object->IsDestroyed()) return;
  DestroyQueue().push_back(Weak<Object>(object));
}

void Node::DestroyImmediate(Object* object) {
  if (!object || object->IsDestroyed()) return;
  if (auto* node = dynamic_cast<Node*>(object)) {
    node->DestroyNow();
    return;
  }
  PictureChanges::Bump();
  if (auto* c = dynamic_cast<Component*>(object)) {
    // Keeps the component alive through its callbacks and its removal from the node's list, which
    // may drop the last other reference.
    std::shared_ptr<Component> keep = std::static_pointer_cast<Component>(c->shared_from_this());
    if (c->onEnableCalled_) {
      c->onEnableCalled_ = false;
      c->OnDisable();
    }
    if (c->awoken_) c->OnDestroy();
    c->StopAllRoutines();
    // Marked only after the callbacks, so Weak references to the component still resolve inside
    // OnDisable and OnDestroy.
    c->MarkDestroyed();
    if (Node* n = c->node_) {
      auto& v = n->components_;
      v.erase(std::remove(v.begin(), v.end(), keep), v.end());
    }
    return;
  }
  object->MarkDestroyed();
}

void Node::DestroyNow() {
  if (IsDestroyed()) return;
  PictureChanges::Bump();
  // DetachFromParent gives up the owning reference at the end; without this one the node could be
  // freed while its own method runs.
  auto self = std::static_pointer_cast<Node>(shared_from_this());
  // Disables the whole subtree before the first OnDestroy. The children's own DestroyNow calls may
  // walk again, but onEnableCalled_ is already cleared.
  if (activeInHierarchy()) CallOnDisableRecursive();
  // Children first, then this node's components.
  auto kids = children_;
  for (auto& ch : kids) ch->DestroyNow();
  auto comps = components_;
  for (auto& c : comps) {
    if (c->IsDestroyed()) continue;
    if (c->awoken_) c->OnDestroy();
    c->StopAllRoutines();
    c->MarkDestroyed();
  }
  components_.clear();
  MarkDestroyed();
  // Last, so the node can still reach its parent and scene during the callbacks above.
  DetachFromParent();
}

void Node::ProcessDestroyQueue() {
  // Destroying may queue more; run until the queue is empty.
  while (!DestroyQueue().empty()) {
    // Takes the batch out first: callbacks that call Destroy fill the emptied queue, not the
    // vector being walked, and the outer loop picks them up.
    auto q = std::move(DestroyQueue());
    DestroyQueue().clear();
    for (auto& w : q)
      if (Object* o = w.get()) DestroyImmediate(o);
  }
}

void Node::DontDestroyOnLoad(Node* node) {
  if (!node) return;
  while (node->parent_) node = node->parent_;  // the whole root goes
  Scene& kept = SceneManager::keptScene();
  if (node->scene_ == &kept) return;
  auto self = node->DetachFromParent();
  if (self) kept.AddRoot(self);
}

}  // namespace engine
