#pragma once
// The system bars (status bar and navigation bar): a dimmed flag shared by both, and a colour
// and a state per bar. On Android these reach the window; on the desktop they are kept so the
// host and tests can read them back.
#include <cstdint>

namespace engine {

enum class SystemBarState { Unknown = 0, Visible = 1, VisibleOverContent = 2, TranslucentOverContent = 3, Hidden = 4 };

class SystemBars {
 public:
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
