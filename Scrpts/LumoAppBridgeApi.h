#pragma once
// The bridge state the whole module shares, and the only place that calls the host: every call
// goes to a method of the host's current activity, invoked by name through the Java bridge.
// Main thread only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/Callback.h"
#include "engine/host/JavaBridge.h"

namespace engine {
class JsonValue;
}

using HostActivity = engine::HostObject;

class LumoAppBridgeApi {
 public:
  using StringListener = engine::Callback<const std::string&>;
  using JsonListener = engine::Callback<const engine::JsonValue&>;
  using OrientationListener = engine::Callback<int>;

  // The engine's Android player class and its field holding the current activity.
  static constexpr const char* PLAYER_CLASS = "com.lumo3d.player.LumoPlayer";
  static constexpr const char* ACTIVITY_FIELD = "currentActivity";

  // Shared state; the bridges write some of it directly.
  static inline bool lumoIsVisible = true;
  static inline std::int32_t screenCaptureType = 0;          // 1 = texture handle, else bytes
  static inline std::int32_t idiotType = 0;                  // 0 = avatar, 1 = video
  static inline std::int32_t videoPlayerTypeForAndroid = 1;  // 1 = host-decoded, else engine player
  static inline std::int32_t tmpScreenOrientation = -1;      // -1 none, 1 portrait, 2 landscape
  static inline StringListener playVideoListener;
  static inline std::string videoPath;
  static inline StringListener setSceneBackgroundListener;
  static inline std::string sceneBackgroundPath;
  static inline StringListener switchIdiotTargetListener;
  static inline std::string idiotPath;
  static inline JsonListener reciveBlendShapeDataListener;
  static inline std::vector<OrientationListener> screenOrientationListeners;
  static inline std::optional<HostActivity> androidActivity;

  // Host calls.
  static void OnAwake();
  static void OnInit();
  static void SendLogMsg(const std::string& msg);
  static void SaveLogMsg(const std::string& msg);
  static void ShowToastMsg(const std::string& msg);
  static void SendScreenCaptureData(std::int32_t textureID, std::int32_t width, std::int32_t height);
  static void SendScreenCaptureData(std::span<const std::uint8_t> frame, std::int32_t width, std::int32_t height);
  static void GC();

  static void ShowLogMsg(const std::string& msg);
  static std::optional<HostActivity> GetAndroidActivity();
  static std::string GetPlatformOutputFolder() { return "android"; }

  static void SetVisible(bool isVisible);
  static void PlayVideo(const std::string& path);
  static void SwitchIdiotTarget(const std::string& idiotTarget);
  static void SetSceneBackground(const std::string& imgPath);
  static void OnReciveBlendShapeData(const std::string& blendShapeJsonData);
  static void SetScreenOrientation(std::int32_t screenOrientation);

  static void AddScreenOrientationListener(const OrientationListener& listener);
  static void RemoveScreenOrientationListener(const OrientationListener& listener);
  static void SetPlayVideoListener(StringListener listener) { playVideoListener = std::move(listener); }
  static void SetSetSceneBackgroundListener(StringListener listener) { setSceneBackgroundListener = std::move(listener); }
  static void SetSwitchIdiotTargetListener(StringListener listener) { switchIdiotTargetListener = std::move(listener); }
  static void SetReciveBlendShapeDataListener(JsonListener listener) { reciveBlendShapeDataListener = std::move(listener); }
  static const std::string& GetVideoPath() { return videoPath; }
  static const std::string& GetSceneBackgroundPath() { return sceneBackgroundPath; }
  static const std::string& GetIdiotPath() { return idiotPath; }

  // Back to the initial state (tests that need it mid-process).
  static void ResetForTests();

 private:
  static void CallHost(bool gated, const char* method, std::initializer_list<engine::HostArg> args);
};
