package com.lumo3d.player;

/** Drives the module through the player's natives, as the Android host app does. */
public class E2eDriver {
    public static final E2eDriver control = new E2eDriver();
    /**
     * One activity for the whole process: the module keeps the first activity it finds for the
     * life of the process, so every run of a test binary talks to this one, reset per start.
     */
    private static final E2eActivity activity = new E2eActivity();

    public String start(String streamingAssets, String persistentData, String content, String scene) {
        activity.reset();
        LumoPlayer.currentActivity = activity;
        return LumoPlayer.nativeCreate(streamingAssets, persistentData, persistentData, content, 540, 960, 30, scene)
            ? "started" : "create failed";
    }
    /** Posts from a Java thread other than the module's, as the platform delivers messages. */
    public String post(String node, String method, String argument) throws InterruptedException {
        boolean[] posted = new boolean[1];
        Thread poster = new Thread(() -> posted[0] = LumoPlayer.nativePostMessage(node, method, argument));
        poster.start();
        poster.join();
        return posted[0] ? "posted" : "post failed";
    }
    public void step(int frames) { LumoPlayer.nativeStep(frames); }
    public void setScreenSize(int width, int height) { LumoPlayer.nativeSetScreenSize(width, height); }
    public void setRenderOptions(boolean drawUnseen, boolean redrawUnchanged, boolean asyncReadback) {
        TestHost.control.setRenderOptions(drawUnseen, redrawUnchanged, asyncReadback);
    }
    /** Waits for what the module posted to the activity's UI thread. */
    public void awaitUi() throws Exception { activity.awaitUi(); }
    public void stop() { LumoPlayer.nativeDestroy(); }
    public int[] counts() { return activity.counts(); }
    public String lastFrame() { return activity.lastFrameDigest(); }
    public String lastTexture() { return activity.lastTexture(); }
    public String takeCalls() { return activity.takeCalls(); }
}
