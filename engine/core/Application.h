#pragma once
// Process-wide application settings and events: the three data folders, the frame rate the
// module asks for, running in the background, pause/resume and quit.
#include <string>

namespace engine {

class Application {
 public:
  // Read-only package folder (the app's streaming assets).
  static const std::string& streamingAssetsPath();
  // Writable app storage.
  static const std::string& persistentDataPath();
  // The app's data folder.
  static const std::string& dataPath();
  static void SetStreamingAssetsPath(std::string path);
  static void SetPersistentDataPath(std::string path);
  static void SetDataPath(std::string path);

  // Frames per second the runtime paces to; -1 = platform default (30 here).
  static int targetFrameRate();
  static void SetTargetFrameRate(int fps);
  static bool runInBackground();
  static void SetRunInBackground(bool run);
  static bool isPaused();

  // Name of the platform: "Android" or "Linux".
  static const char* platform();

  // Folder that holds scene files (NAME.scene.json) and assets/Resources.
  static const std::string& contentPath();
  static void SetContentPath(std::string path);

  // Ask the runtime to stop after the current frame.
  static void Quit();
  static bool quitRequested();

  // Resets every setting to its default (tests that need a fresh process state mid-run).
  static void ResetForTests();

  // Used by the runtime to raise pause/resume; components receive OnApplicationPause.
  static void SetPausedInternal(bool paused);
};

}  // namespace engine
