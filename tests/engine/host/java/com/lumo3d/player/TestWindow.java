package com.lumo3d.player;

/** The window calls of an Android activity that the system-bar requests make; each is recorded. */
public class TestWindow {
    private final TestActivity activity;
    private final TestView decor;

    TestWindow(TestActivity activity) {
        this.activity = activity;
        this.decor = new TestView(activity);
    }

    public void setFlags(int flags, int mask) { activity.record(call("setFlags(" + flags + "," + mask + ")")); }
    public void setStatusBarColor(int color) { activity.record(call("setStatusBarColor(" + color + ")")); }
    public void setNavigationBarColor(int color) { activity.record(call("setNavigationBarColor(" + color + ")")); }
    public TestView getDecorView() { return decor; }

    static String call(String text) { return text + "@" + Thread.currentThread().getName(); }
}
