package com.lumo3d.player.hidden;

/** Lives outside the test class path; only a loader made for it finds it. */
public class HiddenHost {
    public static final Object value = new Object() {
        @Override public String toString() { return "hidden value"; }
    };
}
