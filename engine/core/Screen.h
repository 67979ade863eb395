#pragma once
// The screen the engine renders to. On the desktop it is a virtual screen whose size tests set;
// forcing an orientation whose shape differs from the screen's swaps width and height on the
// next frame, as a device would.
#include <functional>

namespace engine {

enum class ScreenOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4, AutoRotation = 5 };

class Screen {
 public:
  static int width();
  static int height();
  // Sets the virtual screen size at once (desktop and tests).
  static void SetResolution(int width, int height);

  static ScreenOrientation orientation();
  // Forces an orientation; a shape change takes effect at the start of the next frame.
  static void SetOrientation(ScreenOrientation orientation);

  static bool autorotateToPortrait();
  static bool autorotateToPortraitUpsideDown();
  static bool autorotateToLandscapeLeft();
  static bool autorotateToLandscapeRight();
  static void SetAutorotateToPortrait(bool v);
  static void SetAutorotateToPortraitUpsideDown(bool v);
  static void SetAutorotateToLandscapeLeft(bool v);
  static void SetAutorotateToLandscapeRight(bool v);

  // Runtime only: applies a pending orientation swap. Returns true when the size changed.
  static bool ApplyPendingInternal();
  static void ResetForTests();
};

}  // namespace engine
