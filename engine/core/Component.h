#pragma once
// Behaviour attached to a node. The runtime calls the hooks in this order: Awake when created
// (if its node is active), OnEnable, Start before its first Update, Update every frame while
// active and enabled, OnDisable, OnDestroy. Host messages reach the operations a component
// registers with RegisterMessage.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"

namespace engine {

class Node;
class Transform;
class SceneFields;

class Component : public Object {
 public:
  ~Component() override;

  Node* node() const { return node_; }
  Transform& transform() const;
  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool isActiveAndEnabled() const;
  // Registered type name (scene files); empty for components made only in code.
  const std::string& typeName() const { return typeName_; }

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}
  // Reads the component's fields from its scene file entry, before Awake.
  virtual void ReadFields(const SceneFields& /*fields*/) {}

  RoutineId StartRoutine(Routine routine);
  void StopRoutine(RoutineId id);
  void StopAllRoutines();

  // Host messages: an operation callable by name with one string argument.
  using MessageHandler = std::function<void(const std::string& argument)>;
  void RegisterMessage(std::string name, MessageHandler handler);
  bool HasMessage(std::string_view name) const;
  void InvokeMessage(std::string_view name, const std::string& argument);

 protected:
  Component() = default;

 private:
  friend class Node;
  friend class Runtime;
  Node* node_ = nullptr;
  std::string typeName_;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool onEnableCalled_ = false;
  std::map<std::string, MessageHandler, std::less<>> messages_;
};

}  // namespace engine
