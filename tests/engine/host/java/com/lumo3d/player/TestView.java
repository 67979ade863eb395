package com.lumo3d.player;

/** The decor view of the test activity's window. */
public class TestView {
    private final TestActivity activity;

    TestView(TestActivity activity) { this.activity = activity; }

    public void setSystemUiVisibility(int visibility) {
        activity.record(TestWindow.call("setSystemUiVisibility(" + visibility + ")"));
    }
}
