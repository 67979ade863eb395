/*
 * Maps the engine's orientation and system-bar requests to Android integers and hands them to the
 * host. InstallPlatformRequests hooks up two handlers; each fetches the JavaBridge current at that
 * moment, converts the request and makes one call on the player class or its activity. The
 * conversions keep no state and touch no bridge, so they also work alone. A request that finds no
 * bridge or whose host call fails is logged and not tried again.
 */
#include "engine/host/PlatformRequests.h"

#include <string>

#include "engine/core/Log.h"
#include "engine/host/JavaBridge.h"
#include "engine/host/LumoNatives.h"

namespace engine {
namespace {

// android.view.WindowManager.LayoutParams
constexpr std::uint32_t kFlagLayoutInScreen = 0x00000100, kFlagFullscreen = 0x00000400,
                        kFlagForceNotFullscreen = 0x00000800, kFlagTranslucentStatus = 0x04000000,
                        kFlagTranslucentNavigation = 0x08000000, kFlagDrawsSystemBarBackgrounds = 0x80000000;
// Window.setFlags changes only the bits in its mask, so window flags outside this set stay as the
// app left them. A flag added to one of the tables below must be added here too, or it has no
// effect.
constexpr std::uint32_t kManagedWindowFlags = kFlagLayoutInScreen | kFlagFullscreen | kFlagForceNotFullscreen |
                                              kFlagTranslucentStatus | kFlagTranslucentNavigation |
                                              kFlagDrawsSystemBarBackgrounds;
// android.view.View system-UI visibility
constexpr std::uint32_t kUiLowProfile = 0x1, kUiHideNavigation = 0x2, kUiFullscreen = 0x4, kUiLayoutStable = 0x100,
                        kUiLayoutHideNavigation = 0x200, kUiLayoutFullscreen = 0x400, kUiImmersiveSticky = 0x1000;

constexpr const char* kSetOrientation = "setRequestedOrientation";
constexpr const char* kSetSystemBars = "setSystemBars";

// One bar's share of the result. The fields are unsigned so that the top bit (0x80000000) can be
// combined freely; the conversion to Java ints comes at the end.
struct Flags {
  std::uint32_t window = 0, ui = 0;
};

// Both over-content states lay the content out beneath the bar and differ in who paints it: the
// window draws the background, or the system shows a translucent one. Unknown contributes no
// flags.
Flags StatusBarFlags(SystemBarState state) {
  switch (state) {
    case SystemBarState::Visible: return {kFlagForceNotFullscreen | kFlagDrawsSystemBarBackgrounds, 0};
    case SystemBarState::VisibleOverContent:
      return {kFlagForceNotFullscreen | kFlagLayoutInScreen | kFlagDrawsSystemBarBackgrounds,
              kUiLayoutFullscreen | kUiLayoutStable};
    case SystemBarState::TranslucentOverContent:
      return {kFlagForceNotFullscreen | kFlagLayoutInScreen | kFlagTranslucentStatus,
              kUiLayoutFullscreen | kUiLayoutStable};
    case SystemBarState::Hidden:
      // The layout flags keep the content at full size while the bar is away, so it does not jump
      // when the bar returns. Sticky immersive mode lets a swipe show the bar briefly before it
      // hides again.
      return {kFlagFullscreen | kFlagLayoutInScreen,
              kUiFullscreen | kUiLayoutFullscreen | kUiLayoutStable | kUiImmersiveSticky};
    case SystemBarState::Unknown: break;
  }
  return {};
}

Flags NavigationBarFlags(SystemBarState state) {
  switch (state) {
    case SystemBarState::Visible: return {kFlagDrawsSystemBarBackgrounds, 0};
    case SystemBarState::VisibleOverContent:
      return {kFlagLayoutInScreen | kFlagDrawsSystemBarBackgrounds, kUiLayoutHideNavigation | kUiLayoutStable};
    case SystemBarState::TranslucentOverContent:
      return {kFlagLayoutInScreen | kFlagTranslucentNavigation, kUiLayoutHideNavigation | kUiLayoutStable};
    case SystemBarState::Hidden:
      // No window flag hides the navigation bar, so the UI flags do the work: 0x2 | 0x200 | 0x100
      // | 0x1000 = 0x1302.
      return {kFlagLayoutInScreen, kUiHideNavigation | kUiLayoutHideNavigation | kUiLayoutStable | kUiImmersiveSticky};
    case SystemBarState::Unknown: break;
  }
  return {};
}

// Java ints hold the same 32 bits.
std::int32_t Bits(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// May return null, after logging which request was lost; the caller must test the result.
std::shared_ptr<JavaBridge> BridgeOrLog(const char* what) {
  auto bridge = JavaBridge::Get();
  if (!bridge) Log::Warning(std::string("Platform: no host for the ") + what + " request");
  return bridge;
}

void RequestOrientation(const OrientationRequest& request) {
  auto bridge = BridgeOrLog("orientation");
  if (!bridge) return;
  const std::int32_t value = AndroidScreenOrientation(request);
  try {
    // Looked up for each request, as the app may have replaced its activity or have none at the
    // moment. The value is worked out beforehand so that the warning can name it.
    auto activity = bridge->GetStaticObjectField(kPlayerClassName, "currentActivity");
    if (!activity) {
      Log::Warning("Platform: no current activity; setRequestedOrientation(" + std::to_string(value) + ") dropped");
      return;
    }
    bridge->CallVoid(*activity, kSetOrientation, {value});
  } catch (const HostCallError& error) {
    Log::Error(std::string("Platform: setRequestedOrientation failed: ") + error.what());
  }
}

void RequestSystemBars(const SystemBarsRequest& request) {
  auto bridge = BridgeOrLog("system bar");
  if (!bridge) return;
  const AndroidSystemBars bars = ToAndroidSystemBars(request);
  // The order is that of the Java method's parameters. All five are ints, so two swapped entries
  // would still match the signature and go unnoticed.
  const HostArg args[] = {bars.windowFlags, bars.windowFlagsMask, bars.systemUiVisibility, bars.statusBarColor,
                          bars.navigationBarColor};
  try {
    bridge->CallStatic(kPlayerClassName, kSetSystemBars, args, HostReturn::Void);
  } catch (const HostCallError& error) {
    Log::Error(std::string("Platform: setSystemBars failed: ") + error.what());
  }
}

}  // namespace

std::int32_t AndroidScreenOrientation(const OrientationRequest& r) {
  using namespace activity_info;
  switch (r.orientation) {
    case ScreenOrientation::Portrait: return kPortrait;
    case ScreenOrientation::PortraitUpsideDown: return kReversePortrait;
    case ScreenOrientation::LandscapeLeft: return kLandscape;
    case ScreenOrientation::LandscapeRight: return kReverseLandscape;
    case ScreenOrientation::AutoRotation: break;
  }
  // Counting each shape separately decides the mode. Only upside-down portrait allowed gives 1 and
  // 0, hence kReversePortrait (9); portrait with both landscapes gives 1 and 2, which passes every
  // test below and ends as kSensor (4).
  const int portraits = (r.portrait ? 1 : 0) + (r.portraitUpsideDown ? 1 : 0);
  const int landscapes = (r.landscapeLeft ? 1 : 0) + (r.landscapeRight ? 1 : 0);
  if (portraits == 2 && landscapes == 2) return kFullSensor;
  // Must come before the single-shape tests: with no switch on, landscapes == 0 would also hold
  // and the answer would be kReversePortrait.
  if (portraits + landscapes == 0) return kLocked;
  if (landscapes == 0) return portraits == 2 ? kSensorPortrait : (r.portrait ? kPortrait : kReversePortrait);
  if (portraits == 0) return landscapes == 2 ? kSensorLandscape : (r.landscapeLeft ? kLandscape : kReverseLandscape);
  // Both shapes but not all four: the sensor's usual three (no upside-down portrait).
  return kSensor;
}

// Merges the two bars' flags bit by bit. With the status bar hidden and the navigation bar
// visible, the window flags are 0x500 | 0x80000000 = 0x80000500, a negative Java int, and the UI
// flags are 0x1504.
AndroidSystemBars ToAndroidSystemBars(const SystemBarsRequest& request) {
  const Flags status = StatusBarFlags(request.statusBar);
  const Flags navigation = NavigationBarFlags(request.navigationBar);
  std::uint32_t window = status.window | navigation.window;
  // A hidden status bar wins over one that asks to stay out of full screen.
  if (window & kFlagFullscreen) window &= ~kFlagForceNotFullscreen;
  std::uint32_t ui = status.ui | navigation.ui;
  if (request.dimmed) ui |= kUiLowProfile;
  // The mask is the full managed set for each request, not just the flags now on, so a flag left
  // by an earlier request is cleared when this one lacks it.
  return {Bits(window), Bits(kManagedWindowFlags), Bits(ui), Bits(request.statusBarColor),
          Bits(request.navigationBarColor)};
}

// The handlers capture nothing and find the bridge when they run, so the bridge may be set or
// replaced after this call.
void InstallPlatformRequests() {
  Screen::SetOrientationRequestHandler(RequestOrientation);
  SystemBars::SetRequestHandler(RequestSystemBars);
}

void UninstallPlatformRequests() {
  Screen::SetOrientationRequestHandler(nullptr);
  SystemBars::SetRequestHandler(nullptr);
}

}  // namespace engine
