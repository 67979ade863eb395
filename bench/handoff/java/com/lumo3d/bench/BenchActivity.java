package com.lumo3d.bench;

import com.lumo3d.player.LumoPlayer;

/** The host activity of the hand-off bench: takes each frame and keeps only what it was handed. */
public final class BenchActivity {
    public static final BenchActivity instance = new BenchActivity();
    static {
        LumoPlayer.currentActivity = instance;
    }

    private int lastTexture;
    private byte[] lastFrame;

    public void sendScreenCaptureTexture(int texture, int width, int height) { lastTexture = texture; }
    public void sendScreenCaptureData(byte[] frame, int width, int height) { lastFrame = frame; }
    public void showLumoLogMsg(String msg) {}
    public int lastTexture() { return lastTexture; }
}
