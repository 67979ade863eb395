#pragma once
// The JNI natives of the player class, wrapping the lumo_* C API:
//   static native boolean nativeCreate(String streamingAssetsPath, String persistentDataPath,
//       String dataPath, String contentPath, int screenWidth, int screenHeight, int frameRate,
//       String firstScene);
//   static native boolean nativePostMessage(String nodeName, String method, String argument);
//   static native void nativeStep(int frames);
//   static native void nativeRun();
//   static native void nativeQuit();
//   static native void nativeSetPaused(boolean paused);
//   static native void nativeSetScreenSize(int width, int height);
//   static native void nativeSetDrawUnseenFrames(boolean draw);
//   static native void nativeSetRedrawUnchangedFrames(boolean redraw);
//   static native void nativeSetAsyncReadback(boolean async);
//   static native void nativeSetEglShareContext(long eglDisplay, long eglContext);
//   static native void nativeDestroy();
// A null path keeps the current setting. Failures inside a native are logged and surface in
// Java as a RuntimeException; nothing of C++ escapes into the VM.
//
// The player class itself ships as lumo-player.jar (engine/host/java).
// The shared library's JNI_OnLoad registers them on com.lumo3d.player.LumoPlayer, makes the
// process-wide JniBridge (with the player's class loader, so native threads find app classes),
// and returns JNI 1.6.
#include <jni.h>

#include <string_view>

namespace engine {

inline constexpr std::string_view kPlayerClassName = "com/lumo3d/player/LumoPlayer";

// Registers the natives on `className`. Returns false (logged, no exception pending) when the
// class or one of the methods is missing.
bool RegisterLumoNatives(JNIEnv* env, std::string_view className = kPlayerClassName);

}  // namespace engine
