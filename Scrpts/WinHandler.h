#pragma once
// For desktop builds, where there is no host activity: repeats the engine's error lines in the
// local log with a prefix, and offers a hook for socket messages.
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Log.h"

class LumoAppBridge;

class WinHandler : public engine::Component {
 public:
  void ReadFields(const engine::SceneFields& fields) override;
  void OnEnable() override;
  void OnDisable() override;

  void HandleLog(const std::string& logString, const std::string& stackTrace, engine::LogType type);
  void ShowLogMsg(const std::string& msg);
  void ShowSocketMsg(const std::string& msg);

  // Set in the scene; the code does not read them.
  std::string textAsset;
  engine::Weak<LumoAppBridge> appBridge;
  int logerIndex = 0;

 private:
  engine::Log::Token token_ = 0;
};
