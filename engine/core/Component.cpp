/*
 * Implements the parts of a component that depend on its node: the active state, the enable hooks,
 * routines and named messages. Routines are handed to the shared scheduler with the component as
 * owner, which is how StopAllRoutines finds them.
 */
#include "engine/core/Component.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/PictureChanges.h"

namespace engine {

Component::~Component() = default;

Transform& Component::transform() const { return node_->transform(); }

bool Component::isActiveAndEnabled() const {
  return enabled_ && node_ && !IsDestroyed() && node_->activeInHierarchy();
}

// Setting the current value again does nothing. Before Awake or under an inactive node only the
// flag and the picture change are recorded, without hooks; onEnableCalled_ keeps OnEnable and
// OnDisable strictly alternating here.
void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  PictureChanges::Bump();
  if (!node_ || !node_->activeInHierarchy() || !awoken_) return;
  if (enabled && !onEnableCalled_) {
    onEnableCalled_ = true;
    OnEnable();
  } else if (!enabled && onEnableCalled_) {
    onEnableCalled_ = false;
    OnDisable();
  }
}

// On refusal the routine is dropped and a default RoutineId is returned.
RoutineId Component::StartRoutine(Routine routine) {
  if (IsDestroyed() || !node_ || !node_->activeInHierarchy()) {
    Log::Warning("a routine cannot start on an inactive or destroyed component");
    return {};
  }
  return RoutineScheduler::Get().Start(this, std::move(routine));
}

void Component::StopRoutine(RoutineId id) { RoutineScheduler::Get().Stop(id); }
void Component::StopAllRoutines() { RoutineScheduler::Get().StopAll(this); }

void Component::RegisterMessage(std::string name, MessageHandler handler) {
  messages_[std::move(name)] = std::move(handler);
}

bool Component::HasMessage(std::string_view name) const { return messages_.find(name) != messages_.end(); }

// Unknown names are ignored silently; callers that care ask HasMessage first.
void Component::InvokeMessage(std::string_view name, const std::string& argument) {
  auto it = messages_.find(name);
  if (it != messages_.end()) {
    auto handler = it->second;  // the handler may replace itself
    handler(argument);
  }
}

}  // namespace engine
