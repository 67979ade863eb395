package com.lumo3d.player;

import java.io.File;
import java.lang.ref.WeakReference;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;

/** What the JNI tests use to change the host's state through the bridge itself. */
public class TestHost {
    public static final TestHost control = new TestHost();
    /** A field of a primitive type and one that is not static, for the field-read errors. */
    public static int primitiveField = 7;
    public Object instanceField = new Object();
    /** Set by makeHiddenLoader. */
    public static ClassLoader hiddenLoader;

    private final List<WeakReference<TestActivity>> installed = new ArrayList<>();

    /** Installs a fresh activity as LumoPlayer.currentActivity. */
    public synchronized void install() {
        TestActivity activity = new TestActivity();
        LumoPlayer.currentActivity = activity;
        installed.add(new WeakReference<>(activity));
    }
    public void uninstall() { LumoPlayer.currentActivity = null; }

    /** {activities installed, how many are still reachable after collection}. */
    public int[] liveActivities() {
        collect();
        synchronized (this) {
            int live = 0;
            for (WeakReference<TestActivity> ref : installed) if (ref.get() != null) ++live;
            return new int[] {installed.size(), live};
        }
    }

    /** {live Java threads, attached native threads included}. */
    public int[] threadCount() { return new int[] {Thread.getAllStackTraces().size()}; }

    /** A loader for the classes in folder, which the class path does not hold. */
    public void makeHiddenLoader(String folder) throws MalformedURLException {
        hiddenLoader = new URLClassLoader(new URL[] {new File(folder).toURI().toURL()}, TestHost.class.getClassLoader());
    }

    /**
     * Drives the module as a host app does: starts it on the scene "Probe" from contentPath,
     * posts "Ping" with argument from another thread, runs two frames and stops it. Returns the
     * host calls the module made, or what failed.
     */
    public String drivePlayer(String contentPath, String argument) throws InterruptedException {
        install();
        if (!LumoPlayer.nativeCreate(null, null, null, contentPath, 540, 960, 30, "Probe")) return "create failed";
        boolean[] posted = new boolean[1];
        Thread poster = new Thread(() -> posted[0] = LumoPlayer.nativePostMessage("Probe", "Ping", argument));
        poster.start();
        poster.join();
        LumoPlayer.nativeStep(2);
        LumoPlayer.nativeDestroy();
        boolean afterDestroy = LumoPlayer.nativePostMessage("Probe", "Ping", "late");
        return (posted[0] ? "" : "post failed\n") + (afterDestroy ? "posted after destroy\n" : "")
            + ((TestActivity) LumoPlayer.currentActivity).takeCalls();
    }

    /** A second create while one runs is refused; a missing scene is refused. */
    public String createTwice(String contentPath) {
        boolean missing = LumoPlayer.nativeCreate(null, null, null, contentPath, 540, 960, 30, "NoSuchScene");
        boolean first = LumoPlayer.nativeCreate(null, null, null, contentPath, 540, 960, 30, "Probe");
        boolean second = LumoPlayer.nativeCreate(null, null, null, contentPath, 540, 960, 30, "Probe");
        LumoPlayer.nativeDestroy();
        return missing + " " + first + " " + second;
    }

    /** Starts the module on the scene "Probe" from contentPath, making this thread its main thread. */
    public String startProbe(String contentPath) {
        install();
        boolean created = LumoPlayer.nativeCreate(null, null, null, contentPath, 540, 960, 30, "Probe");
        return created ? "started" : "create failed";
    }
    public void stop() { LumoPlayer.nativeDestroy(); }

    /** The three render options, through the player's natives, on the calling thread. */
    public void setRenderOptions(boolean drawUnseen, boolean redrawUnchanged, boolean asyncReadback) {
        LumoPlayer.nativeSetDrawUnseenFrames(drawUnseen);
        LumoPlayer.nativeSetRedrawUnchangedFrames(redrawUnchanged);
        LumoPlayer.nativeSetAsyncReadback(asyncReadback);
    }

    /** The same from a thread of its own, as a host that breaks the thread rule would. */
    public String setRenderOptionsOffThread(boolean drawUnseen, boolean redrawUnchanged, boolean asyncReadback)
            throws InterruptedException {
        Throwable[] failure = new Throwable[1];
        Thread setter = new Thread(() -> {
            try {
                setRenderOptions(drawUnseen, redrawUnchanged, asyncReadback);
            } catch (Throwable e) {
                failure[0] = e;
            }
        });
        setter.start();
        setter.join();
        return failure[0] == null ? "returned" : failure[0].toString();
    }

    static void collect() {
        for (int round = 0; round < 5; ++round) {
            System.gc();
            try { Thread.sleep(20); } catch (InterruptedException e) { Thread.currentThread().interrupt(); }
        }
    }
}
