package com.lumo3d.player;

/** The test activity with the rest of the host methods the module calls in a full run. */
public class E2eActivity extends TestActivity {
    private int initCalls;
    private int gcCalls;
    private int framesReceived;
    private String lastFrameMd5 = "";
    private int texturesReceived;
    private String lastTexture = "";

    /** Back to the state of a new activity. */
    public synchronized void reset() {
        initCalls = gcCalls = framesReceived = texturesReceived = 0;
        lastFrameMd5 = lastTexture = "";
        takeCalls();
    }

    public synchronized void onLumoInit() { ++initCalls; }
    public synchronized void triggerGC() { ++gcCalls; }
    @Override
    public void sendScreenCaptureData(byte[] frame, int width, int height) {
        synchronized (this) {
            ++framesReceived;
            lastFrameMd5 = md5(frame) + " " + width + "x" + height;
        }
    }

    @Override
    public synchronized void sendScreenCaptureTexture(int texture, int width, int height) {
        ++texturesReceived;
        lastTexture = texture + " " + width + "x" + height;
    }

    /** {onLumoInit calls, triggerGC calls, byte frames received, textures received}. */
    public synchronized int[] counts() { return new int[] {initCalls, gcCalls, framesReceived, texturesReceived}; }
    public synchronized String lastTexture() { return lastTexture; }
    public synchronized String lastFrameDigest() { return lastFrameMd5; }
}
