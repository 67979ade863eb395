/*
 * Stores the dimmed flag, colours and states of the system bars and passes them to the platform at
 * frame start. Each setter writes its field and raises one shared pending flag;
 * HandOverPendingInternal, called from Screen::ApplyPendingInternal, clears the flag and sends a
 * snapshot of everything. Several changes before a frame therefore make a single handler call:
 * dimming and then recolouring the status bar arrives as one request holding both.
 */
#include "engine/core/SystemBars.h"

#include <exception>
#include <string>
#include <utility>

#include "engine/core/Log.h"

namespace engine {
namespace {
struct Bars {
  bool dimmed = false;
  std::uint32_t statusColor = 0xFF000000u, navigationColor = 0xFF000000u;
  SystemBarState status = SystemBarState::Visible, navigation = SystemBarState::Visible;
  bool pending = false;  // changed since the handler last saw the state
};
Bars& B() {
  static Bars b;
  return b;
}
SystemBars::RequestHandler& Handler() {
  static SystemBars::RequestHandler handler;
  return handler;
}
// Every setter asks again, even for an unchanged value: the user may have brought the bars back.
template <typename T>
void Set(T& field, T value) {
  field = value;
  B().pending = true;
}
}  // namespace

void SystemBars::SetRequestHandler(RequestHandler handler) { Handler() = std::move(handler); }
SystemBarsRequest SystemBars::CurrentRequest() {
  const Bars& b = B();
  return {b.dimmed, b.statusColor, b.navigationColor, b.status, b.navigation};
}
void SystemBars::HandOverPendingInternal() {
  if (!B().pending) return;
  // Lowered before the call, so a setter used inside the handler is sent on the next frame.
  // Without a handler, or when it throws a std::exception, the request is dropped but the stored
  // values stay readable.
  B().pending = false;
  if (!Handler()) return;
  try {
    Handler()(CurrentRequest());
  } catch (const std::exception& error) {
    Log::Error(std::string("SystemBars: the request failed: ") + error.what());
  }
}

bool SystemBars::dimmed() { return B().dimmed; }
void SystemBars::SetDimmed(bool d) { Set(B().dimmed, d); }
std::uint32_t SystemBars::statusBarColor() { return B().statusColor; }
std::uint32_t SystemBars::navigationBarColor() { return B().navigationColor; }
void SystemBars::SetStatusBarColor(std::uint32_t c) { Set(B().statusColor, c); }
void SystemBars::SetNavigationBarColor(std::uint32_t c) { Set(B().navigationColor, c); }
SystemBarState SystemBars::statusBarState() { return B().status; }
SystemBarState SystemBars::navigationBarState() { return B().navigation; }
void SystemBars::SetStatusBarState(SystemBarState s) { Set(B().status, s); }
void SystemBars::SetNavigationBarState(SystemBarState s) { Set(B().navigation, s); }
// Also drops a change still waiting to be handed over.
void SystemBars::ResetForTests() { B() = Bars{}; }

}  // namespace engine
