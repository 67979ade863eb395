#include "SystemBars.h"

namespace engine {
namespace {
struct Bars {
  bool dimmed = false;
  std::uint32_t statusColor = 0xFF000000u, navigationColor = 0xFF000000u;
  SystemBarState status = SystemBarState::Visible, navigation = SystemBarState::Visible;
};
Bars& B() {
  static Bars b;
  return b;
}
}  // namespace

bool SystemBars::dimmed() { return B().dimmed; }
void SystemBars::SetDimmed(bool d) { B().dimmed = d; }
std::uint32_t SystemBars::statusBarColor() { return B().statusColor; }
std::uint32_t SystemBars::navigationBarColor() { return B().navigationColor; }
void SystemBars::SetStatusBarColor(std::uint32_t c) { B().statusColor = c; }
void SystemBars::SetNavigationBarColor(std::uint32_t c) { B().navigationColor = c; }
SystemBarState SystemBars::statusBarState() { return B().status; }
SystemBarState SystemBars::navigationBarState() { return B().navigation; }
void SystemBars::SetStatusBarState(SystemBarState s) { B().status = s; }
void SystemBars::SetNavigationBarState(SystemBarState s) { B().navigation = s; }
void SystemBars::ResetForTests() { B() = Bars{}; }

}  // namespace engine
