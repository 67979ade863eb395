#pragma once
// The two-scene arrangement's receiver of every host message. It stays loaded across scene
// changes (with the background, the light and a spare camera) and swaps "MainScene" and
// "EmptyScene" as the host shows and hides the module.
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"

class SceneBgController;

class StartScene : public engine::Component {
 public:
  static constexpr int MAIN_FPS = 30;
  static constexpr int EMPTY_FPS = 1;

  StartScene();
  void ReadFields(const engine::SceneFields& fields) override;
  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationQuit() override;

  void SetLumoVisibleState(const std::string& arg);
  void SetVideoPlayerTypeForAndroid(const std::string& arg);

  engine::Weak<engine::Node> mainLight;
  engine::Weak<SceneBgController> sceneBgController;
  engine::Weak<engine::Node> tempCamera;  // the spare camera's node
  bool isStarted = false;

 private:
  void HandleLog(const std::string& message, const std::string& stackTrace, engine::LogType type);
  engine::Log::Token logToken_ = 0;
  bool forwarding_ = false;
};
