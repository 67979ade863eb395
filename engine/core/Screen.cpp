/*
 * Keeps the screen's size, orientation and auto-rotation switches in one shared state and puts off
 * their outside effects until a frame starts. The orientation and switch setters store values and
 * raise flags; ApplyPendingInternal then consumes the flags, first handing the orientation request
 * and the system bars' state to the platform, then swapping width and height if the forced shape
 * differs. SetResolution skips this path and changes the size at once.
 */
#include "engine/core/Screen.h"

#include <utility>

#include "engine/core/Log.h"
#include "engine/core/PictureChanges.h"
#include "engine/core/SystemBars.h"

namespace engine {
namespace {
struct ScreenState {
  int width = 1080, height = 1920;
  ScreenOrientation orientation = ScreenOrientation::Portrait;
  bool pendingOrientation = false;
  bool rotPortrait = true, rotUpsideDown = true, rotLeft = true, rotRight = true;
  // A request the platform has not been handed yet, and the last one it was handed.
  bool pendingRequest = false;
  OrientationRequest lastRequest;
};
// Held apart from ScreenState so that ResetForTests, which replaces the whole state, leaves the
// installed handler in place.
Screen::OrientationRequestHandler& Handler() {
  static Screen::OrientationRequestHandler handler;
  return handler;
}
ScreenState& S() {
  static ScreenState s;
  return s;
}
bool IsLandscape(ScreenOrientation o) {
  return o == ScreenOrientation::LandscapeLeft || o == ScreenOrientation::LandscapeRight;
}
}  // namespace

int Screen::width() { return S().width; }
int Screen::height() { return S().height; }
void Screen::SetResolution(int width, int height) {
  PictureChanges::Set(S().width, width);
  PictureChanges::Set(S().height, height);
}
ScreenOrientation Screen::orientation() { return S().orientation; }
void Screen::SetOrientation(ScreenOrientation o) {
  S().orientation = o;
  // Auto-rotation names no shape of its own, so it raises only the request flag below.
  if (o != ScreenOrientation::AutoRotation) S().pendingOrientation = true;
  // Forcing is always asked for again: the user may have turned the device meanwhile.
  S().pendingRequest = true;
}
void Screen::SetOrientationRequestHandler(OrientationRequestHandler handler) { Handler() = std::move(handler); }
OrientationRequest Screen::CurrentRequest() {
  const auto& s = S();
  return {s.orientation, s.rotPortrait, s.rotUpsideDown, s.rotLeft, s.rotRight};
}
namespace {
// A switch changes what the platform holds only while the screen auto-rotates.
void SwitchChanged() {
  const OrientationRequest now = Screen::CurrentRequest();
  // While an orientation is forced, a switch is only stored; it travels with the next request.
  // Comparing with the last request keeps a switch set to its current value from asking again.
  if (now.orientation == ScreenOrientation::AutoRotation && !(now == S().lastRequest)) S().pendingRequest = true;
}
void HandOverOrientationRequest() {
  if (!S().pendingRequest) return;
  // Cleared before the handler runs: a request raised from inside the handler stays pending for
  // the next frame, and one whose handler throws is not repeated.
  S().pendingRequest = false;
  S().lastRequest = Screen::CurrentRequest();
  if (!Handler()) return;
  try {
    Handler()(S().lastRequest);
  } catch (const std::exception& error) {
    Log::Error(std::string("Screen: the orientation request failed: ") + error.what());
  }
}
}  // namespace
bool Screen::ApplyPendingInternal() {
  HandOverOrientationRequest();
  SystemBars::HandOverPendingInternal();
  if (!S().pendingOrientation) return false;
  S().pendingOrientation = false;
  const bool wantLandscape = IsLandscape(S().orientation);
  // Only the shape counts. At 1080x1920, LandscapeLeft swaps to 1920x1080 and returns true; going
  // on to LandscapeRight finds the shape already right and returns false.
  const bool isLandscape = S().width > S().height;
  if (wantLandscape == isLandscape) return false;
  std::swap(S().width, S().height);
  // The swap writes the fields directly, not through PictureChanges::Set, so the change has to be
  // reported here.
  PictureChanges::Bump();
  return true;
}
bool Screen::autorotateToPortrait() { return S().rotPortrait; }
bool Screen::autorotateToPortraitUpsideDown() { return S().rotUpsideDown; }
bool Screen::autorotateToLandscapeLeft() { return S().rotLeft; }
bool Screen::autorotateToLandscapeRight() { return S().rotRight; }
void Screen::SetAutorotateToPortrait(bool v) {
  S().rotPortrait = v;
  SwitchChanged();
}
void Screen::SetAutorotateToPortraitUpsideDown(bool v) {
  S().rotUpsideDown = v;
  SwitchChanged();
}
void Screen::SetAutorotateToLandscapeLeft(bool v) {
  S().rotLeft = v;
  SwitchChanged();
}
void Screen::SetAutorotateToLandscapeRight(bool v) {
  S().rotRight = v;
  SwitchChanged();
}
void Screen::ResetForTests() { S() = ScreenState{}; }

}  // namespace engine
