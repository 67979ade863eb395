package com.lumo3d.player;

/** The test activity with the rest of the host methods the module calls in a full run. */
public class E2eActivity extends TestActivity {
    private int initCalls;
    private int gcCalls;
    private int framesReceived;
    private String lastFrameMd5 = "";

    public synchronized void onLumoInit() { ++initCalls; }
    public synchronized void triggerGC() { ++gcCalls; }
    @Override
    public void sendScreenCaptureData(byte[] frame, int width, int height) {
        synchronized (this) {
            ++framesReceived;
            lastFrameMd5 = md5(frame) + " " + width + "x" + height;
        }
    }

    /** {onLumoInit calls, triggerGC calls, frames received}. */
    public synchronized int[] counts() { return new int[] {initCalls, gcCalls, framesReceived}; }
    public synchronized String lastFrameDigest() { return lastFrameMd5; }
}
