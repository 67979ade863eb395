package com.lumo3d.player;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

/**
 * The player class of the Lumo module: the host app puts its current activity into
 * {@link #currentActivity}; the module reads it and calls the activity's methods by name
 * ("onLumoInit", "showLumoLogMsg", "sendScreenCaptureData", "setRequestedOrientation", ...).
 * The natives wrap the module's C API (lumo_api.h); the app loads the module's shared library
 * first (System.loadLibrary), whose JNI_OnLoad registers them.
 *
 * <p>Threads: nativeCreate makes the calling thread the module's main thread; nativeStep,
 * nativeRun, nativeSetPaused, nativeSetScreenSize, nativeSetDrawUnseenFrames,
 * nativeSetRedrawUnchangedFrames, nativeSetAsyncReadback and nativeDestroy belong to it (from
 * another thread they are refused, and the module logs it).
 * nativePostMessage and nativeQuit may be called from any thread. The module calls the
 * activity synchronously from its main thread, which is not the UI thread.
 *
 * <p>Render options, set between frames after nativeCreate and back to their defaults (false)
 * after nativeDestroy: nativeSetDrawUnseenFrames, nativeSetRedrawUnchangedFrames and
 * nativeSetAsyncReadback (see each).
 *
 * <p>Plain Java only: the Android types are reached through reflection, so this class runs
 * unchanged in an Android app and on a desktop VM.
 */
public final class LumoPlayer {
    private LumoPlayer() {}

    /** The host's current activity (an android.app.Activity in an app); null until the host sets it. */
    public static volatile Object currentActivity;

    public static native boolean nativeCreate(String streamingAssetsPath, String persistentDataPath,
            String dataPath, String contentPath, int screenWidth, int screenHeight, int frameRate,
            String firstScene);
    public static native boolean nativePostMessage(String nodeName, String method, String argument);
    public static native void nativeStep(int frames);
    public static native void nativeRun();
    public static native void nativeQuit();
    public static native void nativeSetPaused(boolean paused);
    public static native void nativeSetScreenSize(int width, int height);
    /**
     * True: every frame is drawn, for an app that also shows the module on a surface of its
     * own. False (the default): a frame no capture hands over is not drawn; updates and motions
     * still run every frame. Main thread.
     */
    public static native void nativeSetDrawUnseenFrames(boolean draw);
    /**
     * True: every fresh frame is drawn and read back even when its picture has not changed since
     * the last capture. False (the default): the last frame is handed over again instead, as the
     * same bytes (or texture name) at the same frames. Main thread.
     */
    public static native void nativeSetRedrawUnchangedFrames(boolean redraw);
    /**
     * True: byte frames are read back through pixel-pack buffers and fences, and each reaches
     * sendScreenCaptureData one capture later (for GPUs where a synchronous read-back stalls the
     * frame). False (the default): each frame is handed over in the frame it was drawn. Texture
     * hand-offs are not affected. Main thread.
     */
    public static native void nativeSetAsyncReadback(boolean async);
    /**
     * The app's EGL display and context (android.opengl.EGLDisplay/EGLContext getNativeHandle())
     * whose share group the next nativeCreate joins, so that "sendScreenCaptureTexture" names
     * textures of the app's context; 0, 0 for none. The app's context must outlive the module.
     */
    public static native void nativeSetEglShareContext(long eglDisplay, long eglContext);
    public static native void nativeDestroy();

    /**
     * Called by the module when the status or navigation bar should change: applies the window
     * flags (only those in {@code windowFlagsMask}), the decor view's system-UI visibility and
     * both bar colours on the activity's UI thread, through {@code runOnUiThread}.
     *
     * @throws IllegalStateException when there is no current activity or it has no runOnUiThread
     */
    public static void setSystemBars(final int windowFlags, final int windowFlagsMask, final int systemUiVisibility,
            final int statusBarColor, final int navigationBarColor) {
        final Object activity = currentActivity;
        if (activity == null) throw new IllegalStateException("LumoPlayer.currentActivity is null");
        final Runnable apply = new Runnable() {
            @Override
            public void run() {
                try {
                    Object window = invoke(activity, "getWindow", new Class<?>[0]);
                    invoke(window, "setFlags", new Class<?>[] {int.class, int.class}, windowFlags, windowFlagsMask);
                    Object decor = invoke(window, "getDecorView", new Class<?>[0]);
                    invoke(decor, "setSystemUiVisibility", new Class<?>[] {int.class}, systemUiVisibility);
                    invoke(window, "setStatusBarColor", new Class<?>[] {int.class}, statusBarColor);
                    invoke(window, "setNavigationBarColor", new Class<?>[] {int.class}, navigationBarColor);
                } catch (ReflectiveOperationException | RuntimeException e) {
                    // On the UI thread nobody would catch it: report it instead of ending the app.
                    System.err.println("LumoPlayer.setSystemBars: " + e);
                }
            }
        };
        try {
            invoke(activity, "runOnUiThread", new Class<?>[] {Runnable.class}, apply);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException("the current activity cannot run on its UI thread: " + e, e);
        }
    }

    /**
     * Calls a public method through the topmost public class that declares it, so that
     * overrides in framework-internal classes (a phone window, a decor view) are reached
     * through the public API type.
     */
    static Object invoke(Object target, String name, Class<?>[] parameters, Object... args)
            throws ReflectiveOperationException {
        if (target == null) throw new IllegalStateException(name + " on null");
        Method chosen = null;
        for (Class<?> type = target.getClass(); type != null; type = type.getSuperclass()) {
            if (!Modifier.isPublic(type.getModifiers())) continue;
            try {
                Method method = type.getDeclaredMethod(name, parameters);
                if (Modifier.isPublic(method.getModifiers())) chosen = method;
            } catch (NoSuchMethodException e) {
                // declared further up, or not at all
            }
        }
        if (chosen == null) chosen = target.getClass().getMethod(name, parameters);
        try {
            return chosen.invoke(target, args);
        } catch (java.lang.reflect.InvocationTargetException e) {
            Throwable cause = e.getCause();
            if (cause instanceof RuntimeException) throw (RuntimeException) cause;
            throw e;
        }
    }
}
