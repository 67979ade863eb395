#pragma once
// The system bars (status bar and navigation bar): a dimmed flag shared by both, and a colour
// and a state per bar. The state is kept so the host and tests can read it back, and each
// frame that follows a change hands the platform's request handler the whole state once (the
// host layer turns it into the window and system-UI calls of the activity).
#include <cstdint>
#include <functional>

namespace engine {

enum class SystemBarState { Unknown = 0, Visible = 1, VisibleOverContent = 2, TranslucentOverContent = 3, Hidden = 4 };

struct SystemBarsRequest {
  bool dimmed = false;
  std::uint32_t statusBarColor = 0xFF000000u, navigationBarColor = 0xFF000000u;
  SystemBarState statusBar = SystemBarState::Visible, navigationBar = SystemBarState::Visible;
  bool operator==(const SystemBarsRequest&) const = default;
};

class SystemBars {
 public:
  using RequestHandler = std::function<void(const SystemBarsRequest&)>;
  // Installed by the platform layer; none drops the requests. Kept across ResetForTests.
  static void SetRequestHandler(RequestHandler handler);
  static SystemBarsRequest CurrentRequest();
  // Frame start (Screen::ApplyPendingInternal): hands a pending change to the handler.
  static void HandOverPendingInternal();

  static bool dimmed();
  static void SetDimmed(bool dimmed);
  static std::uint32_t statusBarColor();      // 0xAARRGGBB
  static std::uint32_t navigationBarColor();  // 0xAARRGGBB
  static void SetStatusBarColor(std::uint32_t argb);
  static void SetNavigationBarColor(std::uint32_t argb);
  static SystemBarState statusBarState();
  static SystemBarState navigationBarState();
  static void SetStatusBarState(SystemBarState state);
  static void SetNavigationBarState(SystemBarState state);
  static void ResetForTests();
};

}  // namespace engine
