#include "Scrpts/Motion/ValueMotionMgr.h"

#include "engine/core/Log.h"
#include "engine/core/Precondition.h"

bool ValueMotionMgr::AddMotion(std::shared_ptr<ValueMotionBase> valueMotion) {
  if (!LUMO_MAIN_THREAD()) return false;
  if (!valueMotion || motionMap.find(valueMotion->GetKey()) != motionMap.end()) return false;
  motionMap.emplace(valueMotion->GetKey(), valueMotion);
  valueMotions.push_back(std::move(valueMotion));
  ++generation;
  return true;
}

ValueMotionBase* ValueMotionMgr::GetMotion(std::string_view key) {
  auto it = motionMap.find(key);
  return it == motionMap.end() ? nullptr : it->second.get();
}

void ValueMotionMgr::OnUpdate() {
  if (!LUMO_MAIN_THREAD()) return;
  // The count is read again every step: a motion may register another while updating.
  for (std::size_t i = 0; i < valueMotions.size(); ++i) valueMotions[i]->OnUpdate();
}

void ValueMotionMgr::Reset() {
  if (!LUMO_MAIN_THREAD()) return;
  if (valueMotions.empty()) return;
  ++generation;
  for (auto& m : valueMotions) m->Dispose();
  // New containers, not emptied ones: the old storage goes with the motions.
  valueMotions = decltype(valueMotions)();
  motionMap = decltype(motionMap)();
  engine::Log::Info("LumoEditor：ValueMotionMgr--->Reset()");
}
