/*
 * Holds the settings in one AppState that the static accessors read and write through S(). Nothing
 * here acts on a value: quit, pause and frame rate are plain state for other code to poll. There
 * is no lock, so use from several threads needs outside synchronisation.
 */
#include "engine/core/Application.h"

namespace engine {
namespace {

struct AppState {
  std::string streamingAssets = "StreamingAssets";
  std::string persistentData = "PersistentData";
  std::string data = "Data";
#ifdef LUMO_DEFAULT_CONTENT_DIR
  std::string content = LUMO_DEFAULT_CONTENT_DIR;
#else
  std::string content = ".";
#endif
  int targetFrameRate = -1;
  bool runInBackground = false;
  bool paused = false;
  bool quit = false;
};

// Built on first use, so it also works during static initialisation.
AppState& S() {
  static AppState s;
  return s;
}

}  // namespace

// The path getters return references into the shared state, so a held reference sees later Set
// calls.
const std::string& Application::streamingAssetsPath() { return S().streamingAssets; }
const std::string& Application::persistentDataPath() { return S().persistentData; }
const std::string& Application::dataPath() { return S().data; }
void Application::SetStreamingAssetsPath(std::string p) { S().streamingAssets = std::move(p); }
void Application::SetPersistentDataPath(std::string p) { S().persistentData = std::move(p); }
void Application::SetDataPath(std::string p) { S().data = std::move(p); }
int Application::targetFrameRate() { return S().targetFrameRate; }
void Application::SetTargetFrameRate(int fps) { S().targetFrameRate = fps; }
bool Application::runInBackground() { return S().runInBackground; }
void Application::SetRunInBackground(bool run) { S().runInBackground = run; }
bool Application::isPaused() { return S().paused; }
void Application::SetPausedInternal(bool paused) { S().paused = paused; }
// Fixed at compile time; a build for anything but Android reports "Linux".
const char* Application::platform() {
#if defined(__ANDROID__)
  return "Android";
#else
  return "Linux";
#endif
}
const std::string& Application::contentPath() { return S().content; }
void Application::SetContentPath(std::string p) { S().content = std::move(p); }
// The flag stays set until ResetForTests clears it.
void Application::Quit() { S().quit = true; }
bool Application::quitRequested() { return S().quit; }
void Application::ResetForTests() { S() = AppState{}; }

}  // namespace engine
