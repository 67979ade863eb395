#ifndef LUMO_API_H
#define LUMO_API_H
/*
 * The host boundary for hosts written in C (and the JNI natives that wrap it): messages in,
 * host calls out.
 *
 * One runtime per process. The thread that calls lumo_create is the module's main thread:
 * lumo_step, lumo_run, lumo_set_paused, lumo_set_screen_size, the render options
 * (lumo_set_draw_unseen_frames, lumo_set_redraw_unchanged_frames, lumo_set_async_readback) and
 * lumo_destroy must be called from it. lumo_post_message and lumo_quit may be called from any
 * thread.
 * Strings are UTF-8 and are copied before the call returns.
 *
 * Host calls out: with a sink set (lumo_set_host_sink), every call the module makes to the host
 * ("onLumoInit", "showLumoLogMsg", "sendScreenCaptureData", "setRequestedOrientation", ...)
 * reaches the sink, synchronously, on the main thread, in the order the module makes them.
 * Without a sink, calls go to the Java VM of lumo_config.java_vm (an Android app).
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of one argument of a host call. */
typedef enum lumo_arg_type {
  LUMO_ARG_STRING = 1, /* `string`, NUL-terminated UTF-8; `length` bytes before the NUL */
  LUMO_ARG_INT = 2,    /* `int_value`, a 32-bit int */
  LUMO_ARG_BOOL = 3,   /* `bool_value`, 0 or 1 */
  LUMO_ARG_BYTES = 4   /* `bytes`, `length` bytes */
} lumo_arg_type;

/* One argument; only the members of its type are set. Valid for the duration of the call. */
typedef struct lumo_host_arg {
  lumo_arg_type type;
  const char* string;
  const uint8_t* bytes;
  size_t length;
  int32_t int_value;
  int bool_value;
} lumo_host_arg;

/* The result a call asks for (the video frame pulls ask for one; every other call is void). */
typedef enum lumo_return_type {
  LUMO_RETURN_VOID = 0,
  LUMO_RETURN_INT_ARRAY = 1,
  LUMO_RETURN_BYTE_ARRAY = 2,
  LUMO_RETURN_STRING = 3
} lumo_return_type;

/* Where a sink puts a call's result. Setting nothing answers null. The setters copy. */
typedef struct lumo_host_result lumo_host_result;
void lumo_host_result_set_ints(lumo_host_result* result, const int32_t* values, size_t count);
void lumo_host_result_set_bytes(lumo_host_result* result, const uint8_t* bytes, size_t length);
void lumo_host_result_set_string(lumo_host_result* result, const char* utf8);

/* Receives one host call. Returns 0 when the host handled it; any other value fails the call
 * as a Java exception would (the module logs it where the call came from). */
typedef int (*lumo_host_sink)(void* user_data, const char* method, const lumo_host_arg* args, int arg_count,
                              lumo_return_type returns, lumo_host_result* result);

/* Makes `sink` the host: from now on every host call reaches it (user_data is passed back).
 * NULL removes it. Main thread, before lumo_create or between frames; works with or without
 * a runtime. A sink set takes precedence over lumo_config.java_vm. */
void lumo_set_host_sink(lumo_host_sink sink, void* user_data);

typedef struct lumo_runtime lumo_runtime;

typedef struct lumo_config {
  /* The three data folders; NULL keeps the current setting. */
  const char* streaming_assets_path; /* read-only package folder */
  const char* persistent_data_path;  /* writable app storage */
  const char* data_path;             /* the app's data folder */
  /* Folder with scenes/NAME.scene.json and assets/Resources; NULL keeps the built-in one. */
  const char* content_path;
  /* The screen the module renders for; 0 keeps the current size. */
  int screen_width;
  int screen_height;
  /* Frames per second the runtime paces to; -1 = platform default (30). */
  int target_frame_rate;
  /* 0: fixed virtual step of 1 / frame rate, never sleeping (tests, offline rendering);
   * 1: real time at the frame rate (a host app). */
  int real_time;
  /* The scene loaded at once; required. */
  const char* first_scene;
  /* A JavaVM*: host calls go to this VM. NULL keeps the current bridge (a C++ host sets one
   * with engine::JavaBridge::Set before lumo_create). Ignored while a host sink is set. */
  void* java_vm;
  /* The host's EGLDisplay and an EGLContext of it to share objects with (both NULL: the module
   * makes its own surfaceless context, sharing nothing). With a share context, the texture
   * names of "sendScreenCaptureTexture" are usable in the host's context, and each texture is
   * complete when the call reaches the host. The host context must stay alive until
   * lumo_destroy; the module never makes it current. */
  void* egl_display;
  void* egl_share_context;
  /* A PEM file of certificate authorities HTTPS trusts besides the system's (a private asset
   * server's own CA); NULL keeps the current setting. */
  const char* extra_ca_file;
} lumo_config;

/* Fills `config` with the defaults: everything kept, frame rate -1, virtual clock. */
void lumo_config_init(lumo_config* config);

/* Starts the runtime and loads the first scene. Returns NULL (reason logged) when a runtime
 * already exists, the configuration is incomplete, or the first scene is missing or invalid. */
lumo_runtime* lumo_create(const lumo_config* config);

/* Queues a host message for the operation `method` of the components on the node `node_name`;
 * it is delivered on the main thread before the next frame's updates. Any thread.
 * Returns 1 when queued, 0 when the runtime is gone or an argument is NULL
 * (a NULL `argument` is taken as ""). */
int lumo_post_message(lumo_runtime* runtime, const char* node_name, const char* method, const char* argument);

/* Runs `frames` frames. Main thread. Returns 1 while the module runs on, 0 once it has asked
 * to quit (or the call was refused). */
int lumo_step(lumo_runtime* runtime, int frames);

/* Runs frames until lumo_quit or the module quits. Main thread. */
void lumo_run(lumo_runtime* runtime);

/* Makes lumo_run return after the current frame. Any thread. */
void lumo_quit(lumo_runtime* runtime);

/* The host's surface changed to width x height (a rotation, a resize). Main thread, between
 * frames: the next frame sees the new screen size, and the output follows it (540 x 960 for a
 * portrait screen, 960 x 540 for a landscape one). Sizes below 1 are refused (logged). */
void lumo_set_screen_size(lumo_runtime* runtime, int width, int height);

/* The host app went to the background (1) or came back (0). Main thread. */
void lumo_set_paused(lumo_runtime* runtime, int paused);

/* Frames run since lumo_create. Main thread. */
long long lumo_frame_count(const lumo_runtime* runtime);

/* 1: draw every frame, for a host that shows the module's frames on a window surface.
 * 0 (the default): a frame that no capture will hand over is not drawn; updates, routines
 * and motions still run every frame. Main thread. */
void lumo_set_draw_unseen_frames(lumo_runtime* runtime, int draw);

/* 1: every fresh frame is drawn and read back, even when nothing that reaches the picture has
 * changed since the last one. 0 (the default): such a frame is not drawn; the last frame is
 * handed over again, as the same bytes (or texture name) at the same frames. Main thread. */
void lumo_set_redraw_unchanged_frames(lumo_runtime* runtime, int redraw);

/* 1: captured frames are read back through pixel-pack buffers and fences, and each reaches
 * the host one capture later (for GPUs where a synchronous read-back stalls the frame).
 * 0 (the default): each frame is handed over in the frame it was drawn. Byte hand-off only.
 * Main thread. */
void lumo_set_async_readback(lumo_runtime* runtime, int async);

/* Tells every component the application quits, destroys every scene and returns the engine to
 * its state before lumo_create. Main thread. NULL is ignored. */
void lumo_destroy(lumo_runtime* runtime);

#ifdef __cplusplus
}
#endif

#endif /* LUMO_API_H */
