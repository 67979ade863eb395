/*
 * Routes host messages by name to the handlers registered in the constructor and loads one of two
 * scenes by visibility. A visibility message may come before Start; it then only records the
 * state, and Start replays it once the lasting nodes and shared services are ready. Between
 * OnEnable and OnDisable, error and exception log lines are also passed to the host through
 * HandleLog.
 */
#include "Scrpts/StartScene.h"

#include "Scrpts/LumoAppBridge.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/SceneBgController.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/MainThread.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneFields.h"


StartScene::StartScene() {
  RegisterMessage("SetLumoVisibleState", [this](const std::string& a) { SetLumoVisibleState(a); });
  RegisterMessage("PlayVideo", &LumoAppBridgeApi::PlayVideo);
  RegisterMessage("SwitchIdiotTarget", &LumoAppBridgeApi::SwitchIdiotTarget);
  // The background is held weakly; when the scene names none or it is gone, the message is
  // dropped.
  RegisterMessage("SetSceneBackground", [this](const std::string& a) {
    if (auto* bg = sceneBgController.get()) bg->SetSceneBackground(a);
  });
  RegisterMessage("SetScreenCaptureType", &LumoAppBridge::SetScreenCaptureType);
  RegisterMessage("SetVideoPlayerTypeForAndroid", [this](const std::string& a) { SetVideoPlayerTypeForAndroid(a); });
  RegisterMessage("SetScreenOrientation", &LumoAppBridge::SetScreenOrientation);
  RegisterMessage("SetStatusBarFlags", &LumoAppBridge::SetStatusBarFlags);
  RegisterMessage("SetNavigationBarFlags", &LumoAppBridge::SetNavigationBarFlags);
  RegisterMessage("OnReciveBlendShapeData", &LumoAppBridgeApi::OnReciveBlendShapeData);
  // Empty handlers: these two messages are accepted and have no effect.
  RegisterMessage("OnRecivePoseData", [](const std::string&) {});
  RegisterMessage("SetResolution", [](const std::string&) {});
}

void StartScene::ReadFields(const engine::SceneFields& f) {
  mainLight = f.GetNode("mainLight");
  if (engine::Node* bg = f.GetNode("sceneBgController")) sceneBgController = bg->GetComponent<SceneBgController>();
  tempCamera = f.GetNode("tempCamera");
}

void StartScene::Awake() { LumoAppBridgeApi::OnAwake(); }

void StartScene::Start() {
  LumoAppBridgeApi::ShowLogMsg("StartScene::Start-----》0");
  // These calls come before the first LoadScene, which SetLumoVisibleState may make below;
  // otherwise the nodes would go away with the old scene.
  engine::Node::DontDestroyOnLoad(node());
  if (auto* bg = sceneBgController.get()) engine::Node::DontDestroyOnLoad(bg->node());
  engine::Node::DontDestroyOnLoad(mainLight.get());
  engine::Node::DontDestroyOnLoad(tempCamera.get());
  LumoAppBridge::StartSharedServices();
  // Set before the replay, because SetLumoVisibleState stops short of loading a scene while this
  // is false.
  isStarted = true;
  if (LumoAppBridgeApi::lumoIsVisible) {
    // SetLumoVisibleState returns when the state does not change, so a visible state recorded
    // earlier is turned back to false to let the replay through. When hidden, no scene is loaded
    // here.
    LumoAppBridgeApi::lumoIsVisible = false;
    SetLumoVisibleState("true");
  }
  LumoAppBridgeApi::ShowLogMsg("StartScene::Start-----》1");
}

void StartScene::SetLumoVisibleState(const std::string& arg) {
  const bool visible = LumoAppBridge::ParseVisible(arg);
  // A repeated message must not load the current scene again.
  if (visible == LumoAppBridgeApi::lumoIsVisible) return;
  // Sent while the old state holds: the host sees this line only when the module is hidden.
  LumoAppBridgeApi::SendLogMsg("SetLumoVisibleState--->isVisible=" + arg +
                               ",lumoIsVisible=" + LumoAppBridge::BoolText(LumoAppBridgeApi::lumoIsVisible));
  LumoAppBridgeApi::SetVisible(visible);
  LumoAppBridgeApi::ShowLogMsg("showLumoLogMsg--》SetLumoVisibleState--->isVisible=" + arg +
                               ",isStarted=" + LumoAppBridge::BoolText(isStarted));
  // Before Start the new state is only recorded.
  if (!isStarted) return;
  if (!visible) {
    engine::SceneManager::LoadScene("EmptyScene");
    engine::Application::SetTargetFrameRate(EMPTY_FPS);
  } else {
    engine::Application::SetTargetFrameRate(MAIN_FPS);
    engine::SceneManager::LoadScene("MainScene");
  }
}

void StartScene::SetVideoPlayerTypeForAndroid(const std::string& arg) {
  // Text that does not parse as a number leaves the current type unchanged.
  if (auto v = LumoAppBridge::ParseInt32(arg)) LumoAppBridgeApi::videoPlayerTypeForAndroid = *v;
}

void StartScene::OnEnable() {
  // A posted line can run after this component is destroyed, so it is held weakly. The lambda
  // below copies both strings, since the references may not outlive the log call.
  engine::Weak<StartScene> self(this);
  logToken_ = engine::Log::Subscribe([self](const std::string& m, const std::string& t, engine::LogType type) {
    // Filtered before anything is posted, so ordinary lines cost the main thread nothing.
    if (type != engine::LogType::Error && type != engine::LogType::Exception) return;
    // Lines may be written on worker threads; the host is only ever called on the main thread.
    auto forward = [self, m, t, type] {
      if (auto* s = self.get()) s->HandleLog(m, t, type);
    };
    if (engine::MainThread::IsMainThread()) {
      forward();
    } else {
      engine::MainThread::Post(forward);
    }
  });
}

void StartScene::OnDisable() {
  if (logToken_) engine::Log::Unsubscribe(logToken_);
  // Zero stands for no subscription, so a second OnDisable does nothing.
  logToken_ = 0;
}

void StartScene::HandleLog(const std::string& message, const std::string& stackTrace, engine::LogType) {
  // A host call that fails may write an error line itself: that one is not forwarded again,
  // and the failure stays here instead of surfacing in whatever code wrote the first line.
  if (forwarding_) return;
  // A plain bool is enough, as both paths in OnEnable call HandleLog on the main thread.
  forwarding_ = true;
  LumoAppBridgeApi::ShowLogMsg("捕获到一个错误：" + message + "\n" + stackTrace);
  try {
    LumoAppBridgeApi::SaveLogMsg("错误捕获：" + message + "\n" + stackTrace);
  } catch (const std::exception& e) {
    LumoAppBridgeApi::ShowLogMsg(std::string("StartScene: saveLumoLogMsg failed: ") + e.what());
  }
  forwarding_ = false;
}

void StartScene::OnDestroy() {
  LumoAppBridgeApi::SendLogMsg("StartScene::OnDestroy-----》");
  LumoAppBridgeApi::ShowLogMsg("StartScene::OnDestroy-----》");
  // The requesters are reached through static calls and not owned by this node, so they are reset
  // explicitly.
  Loaders::WebRequesterMgr::ResetRequesters();
}

void StartScene::OnApplicationPause(bool paused) {
  LumoAppBridgeApi::ShowLogMsg("StartScene::OnApplicationPause-----》" + LumoAppBridge::BoolText(paused));
}

void StartScene::OnApplicationQuit() { LumoAppBridgeApi::ShowLogMsg("StartScene::OnApplicationQuit-----》"); }
