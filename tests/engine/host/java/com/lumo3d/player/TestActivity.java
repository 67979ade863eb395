package com.lumo3d.player;

import java.lang.ref.WeakReference;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;

/**
 * The host activity the module calls in the JNI tests. Every call is recorded as a line;
 * objects that cross the boundary are tracked weakly so that a test can tell whether the
 * native side still holds references to them.
 */
public class TestActivity {
    private final List<String> calls = new ArrayList<>();
    private final List<WeakReference<Object>> tracked = new ArrayList<>();
    private byte[] lastFrame;
    /** This activity's UI thread, as Android's main looper is one thread. */
    private final ExecutorService ui = Executors.newSingleThreadExecutor(task -> {
        Thread thread = new Thread(task, "ui");
        thread.setDaemon(true);
        return thread;
    });
    private final TestWindow window = new TestWindow(this);

    synchronized void record(String line) { calls.add(line); }

    /** Android's activity calls, with the thread each call ran on. */
    public void setRequestedOrientation(int orientation) {
        record("setRequestedOrientation(" + orientation + ")@" + Thread.currentThread().getName());
    }
    public void runOnUiThread(Runnable action) { ui.execute(action); }
    public TestWindow getWindow() { return window; }
    /** Waits until every task posted to the UI thread so far has run. */
    public void awaitUi() throws Exception { ui.submit(() -> {}).get(5, TimeUnit.SECONDS); }
    private synchronized <T> T track(T value) {
        if (value != null) tracked.add(new WeakReference<>(value));
        return value;
    }

    public void onLumoAwake() { record("onLumoAwake()"); }
    public void showLumoLogMsg(String msg) { record("showLumoLogMsg(" + track(msg) + ")"); }
    public void saveLumoLogMsg(String msg) { record("saveLumoLogMsg(" + track(msg) + ")"); }
    public void sendScreenCaptureTexture(int texture, int width, int height) {
        record("sendScreenCaptureTexture(" + texture + "," + width + "," + height + ")");
    }
    public void sendScreenCaptureData(byte[] frame, int width, int height) {
        track(frame);
        record("sendScreenCaptureData(" + frame.length + " bytes md5 " + md5(frame) + "," + width + "," + height + ")");
    }

    /** Takes a frame and does nothing with it (to time the crossing alone). */
    public void dropFrame(byte[] frame, int width, int height) {}

    /** Keeps the frame so that a test can ask for it back. */
    public void keepFrame(byte[] frame) { lastFrame = frame; }
    public byte[] lastFrame() { return lastFrame; }

    public int[] getAIDigitalPeopleVideoInitData(String path) {
        record("getAIDigitalPeopleVideoInitData(" + track(path) + ")");
        if (path.equals("missing")) return null;
        if (path.equals("empty")) return new int[0];
        return track(new int[] {720, 1280, 250, 1});
    }
    /** Frame i is i bytes: 0, 1, ..., 255, 0, ... as signed Java bytes. */
    public byte[] getAIDigitalPeopleVideoFrameData(int index) {
        record("getAIDigitalPeopleVideoFrameData(" + index + ")");
        if (index < 0) return null;
        byte[] frame = new byte[index];
        for (int i = 0; i < index; ++i) frame[i] = (byte) i;
        return track(frame);
    }
    public String getAIDigitalPeopleVideoFrameDataAddress(int index) {
        record("getAIDigitalPeopleVideoFrameDataAddress(" + index + ")");
        if (index < 0) return null;
        return track(" " + (1000L + index) + "|" + (index * 2) + " ");
    }
    public String echo(String text) { return track(new String(text)); }
    public String flag(boolean on, int count) { return on + " " + count; }
    public String describe(String text) {
        StringBuilder units = new StringBuilder();
        for (int i = 0; i < text.length(); ++i) {
            if (i > 0) units.append(' ');
            units.append(Integer.toHexString(text.charAt(i)));
        }
        return units.toString();
    }
    public void fail(String why) {
        record("fail(" + why + ")");
        throw track(new IllegalStateException(why));
    }
    public int[] failWithoutMessage() { throw new UnsupportedOperationException(); }

    /** The recorded lines since the last call, one per line. */
    public synchronized String takeCalls() {
        String joined = String.join("\n", calls);
        calls.clear();
        return joined;
    }

    /** {number of tracked objects, number still reachable after collection}. */
    public int[] liveTracked() {
        TestHost.collect();
        synchronized (this) {
            int live = 0;
            for (WeakReference<Object> ref : tracked) if (ref.get() != null) ++live;
            return new int[] {tracked.size(), live};
        }
    }

    static String md5(byte[] data) {
        try {
            StringBuilder hex = new StringBuilder();
            for (byte b : MessageDigest.getInstance("MD5").digest(data)) hex.append(String.format("%02x", b));
            return hex.toString();
        } catch (Exception e) {
            throw new RuntimeException(e);
        }
    }
}
