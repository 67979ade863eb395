/*
 * Path requests from the host are stored in static fields first and then passed to the registered
 * listener, so a scene that starts later can still pick up the latest one. Calls towards the host
 * go through CallHost, which finds the activity and, for gated calls, does nothing while
 * lumoIsVisible is false. SetVisible moves that gate and also restarts the orientation tracking
 * used for byte frames. The static state outlives the scenes, so a scene that sets a listener has
 * to take it back before it goes.
 */
#include "Scrpts/LumoAppBridgeApi.h"

#include <algorithm>

#include "engine/core/Log.h"
#include "engine/core/Memory.h"
#include "engine/core/Screen.h"
#include "engine/json/JsonValue.h"

namespace {

const char* kNoActivity =
    "androidActivity 获取失败，类名：com.lumo3d.player.LumoPlayer，目标对象：currentActivity";

}  // namespace

std::optional<HostActivity> LumoAppBridgeApi::GetAndroidActivity() {
  // A found activity is kept for later calls. While the field is still empty, each call looks it
  // up again.
  if (androidActivity) return androidActivity;
  auto bridge = engine::JavaBridge::Get();
  if (!bridge) return std::nullopt;
  androidActivity = bridge->GetStaticObjectField(PLAYER_CLASS, ACTIVITY_FIELD);
  return androidActivity;
}

void LumoAppBridgeApi::CallHost(bool gated, const char* method, std::initializer_list<engine::HostArg> args) {
  // The gate comes before the lookup, so a gated call made while hidden logs nothing, even when
  // there is no activity.
  if (gated && !lumoIsVisible) return;
  auto activity = GetAndroidActivity();
  auto bridge = engine::JavaBridge::Get();
  if (!activity || !bridge) {
    // This must stay on the engine log: SendLogMsg and SaveLogMsg come back through CallHost and
    // would recurse without end.
    ShowLogMsg(kNoActivity);
    return;
  }
  // An error raised by the host method reaches the caller.
  bridge->CallVoid(*activity, method, args);
}

void LumoAppBridgeApi::OnAwake() {
  ShowLogMsg("LumoAppBridgeApi-->OnAwake：调用 onLumoAwake");
  CallHost(false, "onLumoAwake", {});
}

void LumoAppBridgeApi::OnInit() { CallHost(false, "onLumoInit", {}); }

void LumoAppBridgeApi::SendLogMsg(const std::string& msg) { CallHost(true, "showLumoLogMsg", {std::string_view(msg)}); }

// Not gated, unlike SendLogMsg, so these lines reach the host while the module is hidden too.
void LumoAppBridgeApi::SaveLogMsg(const std::string& msg) { CallHost(false, "saveLumoLogMsg", {std::string_view(msg)}); }

void LumoAppBridgeApi::ShowToastMsg(const std::string& msg) {
  CallHost(true, "showToastLumoMsg", {std::string_view(msg)});
}

void LumoAppBridgeApi::SendScreenCaptureData(std::int32_t textureID, std::int32_t width, std::int32_t height) {
  CallHost(true, "sendScreenCaptureTexture", {textureID, width, height});
}

void LumoAppBridgeApi::SendScreenCaptureData(std::span<const std::uint8_t> frame, std::int32_t width,
                                             std::int32_t height) {
  // Checked here as well as in CallHost, so that a frame arriving while hidden cannot change
  // tmpScreenOrientation.
  if (!lumoIsVisible) return;
  // A square frame counts as portrait. After a reset, 1080x1920 stores 1 and is sent; a following
  // 1920x1080 stores 2 and is dropped; the next 1920x1080 is sent.
  const std::int32_t orientation = width > height ? 2 : 1;
  if (tmpScreenOrientation == -1) {
    tmpScreenOrientation = orientation;
  } else if (tmpScreenOrientation != orientation) {
    // The first frame after the output flips between portrait and landscape is never sent.
    tmpScreenOrientation = orientation;
    return;
  }
  CallHost(true, "sendScreenCaptureData", {engine::HostBytes(frame), width, height});
}

void LumoAppBridgeApi::GC() {
  engine::Memory::ReclaimUnused();
  CallHost(false, "triggerGC", {});
}

void LumoAppBridgeApi::ShowLogMsg(const std::string& msg) { engine::Log::Info(msg); }

void LumoAppBridgeApi::SetVisible(bool isVisible) {
  lumoIsVisible = isVisible;
  // With -1 stored, the first frame after a visibility change is accepted in either orientation
  // instead of being dropped as a flip.
  tmpScreenOrientation = -1;
}

void LumoAppBridgeApi::PlayVideo(const std::string& path) {
  videoPath = path;
  // Path and type are both set before the listener runs; with no listener they are what
  // MainScene::Start reads to choose video over avatar.
  idiotType = 1;
  SaveLogMsg("LumoAppBridgeApi-->PlayVideo：" + path);
  if (playVideoListener) playVideoListener(path);
}

void LumoAppBridgeApi::SwitchIdiotTarget(const std::string& idiotTarget) {
  SaveLogMsg("LumoAppBridgeApi-->SwitchIdiotTarget：" + idiotTarget);
  idiotPath = idiotTarget;
  idiotType = 0;
  if (switchIdiotTargetListener) switchIdiotTargetListener(idiotPath);
}

void LumoAppBridgeApi::SetSceneBackground(const std::string& imgPath) {
  SaveLogMsg("LumoAppBridgeApi-->SetSceneBackground：" + imgPath);
  sceneBackgroundPath = imgPath;
  if (setSceneBackgroundListener) setSceneBackgroundListener(imgPath);
}

void LumoAppBridgeApi::OnReciveBlendShapeData(const std::string& blendShapeJsonData) {
  // Face data is not stored: without a listener the message is dropped before it is parsed.
  if (!reciveBlendShapeDataListener) return;
  if (blendShapeJsonData.empty()) {
    SendLogMsg("接受到的blendShapeJsonData为空 ");
    return;
  }
  // Malformed JSON and failures inside the listener are dropped without a line.
  try {
    const engine::JsonValue data = engine::JsonValue::Parse(blendShapeJsonData);
    reciveBlendShapeDataListener(data);
  } catch (...) {
  }
}

void LumoAppBridgeApi::SetScreenOrientation(std::int32_t code) {
  // A code outside 1 to 4, such as 0 or 5, leaves the screen alone, but the listeners are still
  // told.
  if (code >= 1 && code <= 4) engine::Screen::SetOrientation(static_cast<engine::ScreenOrientation>(code));
  const auto listeners = screenOrientationListeners;  // a listener may change the list
  for (const auto& l : listeners)
    if (l) l(code);
}

void LumoAppBridgeApi::AddScreenOrientationListener(const OrientationListener& listener) {
  screenOrientationListeners.push_back(listener);
}

void LumoAppBridgeApi::RemoveScreenOrientationListener(const OrientationListener& listener) {
  // Matching is by callback equality, so a fresh Bind of the same object and method finds the
  // entry. One equal entry goes per call; a listener added twice must be removed twice.
  auto it = std::find(screenOrientationListeners.begin(), screenOrientationListeners.end(), listener);
  if (it != screenOrientationListeners.end()) screenOrientationListeners.erase(it);
}

void LumoAppBridgeApi::ResetForTests() {
  lumoIsVisible = true;
  screenCaptureType = 0;
  idiotType = 0;
  videoPlayerTypeForAndroid = 1;
  tmpScreenOrientation = -1;
  playVideoListener = nullptr;
  videoPath.clear();
  setSceneBackgroundListener = nullptr;
  sceneBackgroundPath.clear();
  switchIdiotTargetListener = nullptr;
  idiotPath.clear();
  reciveBlendShapeDataListener = nullptr;
  screenOrientationListeners.clear();
  androidActivity.reset();
}
