#pragma once
// The screen and system-bar requests of the engine (engine::Screen, engine::SystemBars), turned
// into the calls an Android app expects, made through the current JavaBridge:
//
//   orientation  ->  currentActivity.setRequestedOrientation(int)     (ActivityInfo values)
//   system bars  ->  LumoPlayer.setSystemBars(int windowFlags, int windowFlagsMask,
//                        int systemUiVisibility, int statusBarColor, int navigationBarColor)
//
// The player class's static setSystemBars applies them on the activity's UI thread through
// runOnUiThread (Window.setFlags, View.setSystemUiVisibility, Window.setStatusBarColor,
// Window.setNavigationBarColor). Through a host sink both arrive under the same names, with
// the same values. A failing call is logged and dropped.
//
// Main thread (the requests are handed over at the start of a frame).
#include <cstdint>

#include "engine/core/Screen.h"
#include "engine/core/SystemBars.h"

namespace engine {

// android.content.pm.ActivityInfo screen orientations.
namespace activity_info {
inline constexpr std::int32_t kLandscape = 0, kPortrait = 1, kSensor = 4, kSensorLandscape = 6, kSensorPortrait = 7,
                              kReverseLandscape = 8, kReversePortrait = 9, kFullSensor = 10, kLocked = 14;
}

// The ActivityInfo value for a request: a forced orientation's own value; auto-rotation among
// the allowed ones as the nearest sensor mode (no switch on: locked where the device is).
std::int32_t AndroidScreenOrientation(const OrientationRequest& request);

// Window flags (WindowManager.LayoutParams), the mask of those this module manages, and the
// decor view's system-UI visibility flags for a bar request. Colours are 0xAARRGGBB as Java ints.
struct AndroidSystemBars {
  std::int32_t windowFlags = 0;
  std::int32_t windowFlagsMask = 0;
  std::int32_t systemUiVisibility = 0;
  std::int32_t statusBarColor = 0;
  std::int32_t navigationBarColor = 0;
};
AndroidSystemBars ToAndroidSystemBars(const SystemBarsRequest& request);

// Installs the handlers on Screen and SystemBars (idempotent); Uninstall removes them.
void InstallPlatformRequests();
void UninstallPlatformRequests();

}  // namespace engine
