package com.lumo3d.player;

/**
 * Desktop stand-in for the engine's Android player class: the module reads its static
 * {@code currentActivity} and calls methods on it by name; the natives wrap the lumo_* C API.
 */
public class LumoPlayer {
    /** The host's current activity; null until a test installs one. */
    public static TestActivity currentActivity;

    public static native boolean nativeCreate(String streamingAssetsPath, String persistentDataPath,
            String dataPath, String contentPath, int screenWidth, int screenHeight, int frameRate,
            String firstScene);
    public static native boolean nativePostMessage(String nodeName, String method, String argument);
    public static native void nativeStep(int frames);
    public static native void nativeRun();
    public static native void nativeQuit();
    public static native void nativeSetPaused(boolean paused);
    public static native void nativeDestroy();
}
