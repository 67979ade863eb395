#include "Screen.h"

#include <utility>

namespace engine {
namespace {
struct ScreenState {
  int width = 1080, height = 1920;
  ScreenOrientation orientation = ScreenOrientation::Portrait;
  bool pendingOrientation = false;
  bool rotPortrait = true, rotUpsideDown = true, rotLeft = true, rotRight = true;
};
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
  S().width = width;
  S().height = height;
}
ScreenOrientation Screen::orientation() { return S().orientation; }
void Screen::SetOrientation(ScreenOrientation o) {
  S().orientation = o;
  if (o != ScreenOrientation::AutoRotation) S().pendingOrientation = true;
}
bool Screen::ApplyPendingInternal() {
  if (!S().pendingOrientation) return false;
  S().pendingOrientation = false;
  const bool wantLandscape = IsLandscape(S().orientation);
  const bool isLandscape = S().width > S().height;
  if (wantLandscape == isLandscape) return false;
  std::swap(S().width, S().height);
  return true;
}
bool Screen::autorotateToPortrait() { return S().rotPortrait; }
bool Screen::autorotateToPortraitUpsideDown() { return S().rotUpsideDown; }
bool Screen::autorotateToLandscapeLeft() { return S().rotLeft; }
bool Screen::autorotateToLandscapeRight() { return S().rotRight; }
void Screen::SetAutorotateToPortrait(bool v) { S().rotPortrait = v; }
void Screen::SetAutorotateToPortraitUpsideDown(bool v) { S().rotUpsideDown = v; }
void Screen::SetAutorotateToLandscapeLeft(bool v) { S().rotLeft = v; }
void Screen::SetAutorotateToLandscapeRight(bool v) { S().rotRight = v; }
void Screen::ResetForTests() { S() = ScreenState{}; }

}  // namespace engine
