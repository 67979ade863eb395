#pragma once
// The screen the engine renders to. On the desktop it is a virtual screen whose size tests set;
// forcing an orientation whose shape differs from the screen's swaps width and height on the
// next frame, as a device would.
//
// Orientation requests reach the platform: each frame that follows a forced orientation, or a
// change of the auto-rotation switches that matters (while auto-rotating), hands the platform's
// request handler one OrientationRequest (the host layer turns it into the activity's call).
#include <functional>

namespace engine {

enum class ScreenOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4, AutoRotation = 5 };

// What the platform is asked to hold: a forced orientation, or auto-rotation among the
// orientations whose switch is on.
struct OrientationRequest {
  ScreenOrientation orientation = ScreenOrientation::Portrait;
  bool portrait = true, portraitUpsideDown = true, landscapeLeft = true, landscapeRight = true;
  bool operator==(const OrientationRequest&) const = default;
};

class Screen {
 public:
  using OrientationRequestHandler = std::function<void(const OrientationRequest&)>;
  // Installed by the platform layer; none drops the requests (the bare desktop). Kept across
  // ResetForTests.
  static void SetOrientationRequestHandler(OrientationRequestHandler handler);
  // The request as the current state makes it.
  static OrientationRequest CurrentRequest();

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

  // Runtime only, at the start of a frame: hands pending orientation and system-bar requests to
  // the platform, then applies a pending orientation swap. Returns true when the size changed.
  static bool ApplyPendingInternal();
  static void ResetForTests();
};

}  // namespace engine
