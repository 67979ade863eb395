#ifndef LUMO_API_H
#define LUMO_API_H
/*
 * The inbound host boundary, for hosts written in C (and the JNI natives that wrap it).
 *
 * One runtime per process. The thread that calls lumo_create is the module's main thread:
 * lumo_step, lumo_run, lumo_set_paused and lumo_destroy must be called from it.
 * lumo_post_message and lumo_quit may be called from any thread.
 * Strings are UTF-8 and are copied before the call returns.
 */
#ifdef __cplusplus
extern "C" {
#endif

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
   * with engine::JavaBridge::Set before lumo_create). */
  void* java_vm;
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

/* Runs `frames` frames. Main thread. */
void lumo_step(lumo_runtime* runtime, int frames);

/* Runs frames until lumo_quit or the module quits. Main thread. */
void lumo_run(lumo_runtime* runtime);

/* Makes lumo_run return after the current frame. Any thread. */
void lumo_quit(lumo_runtime* runtime);

/* The host app went to the background (1) or came back (0). Main thread. */
void lumo_set_paused(lumo_runtime* runtime, int paused);

/* Frames run since lumo_create. Main thread. */
long long lumo_frame_count(const lumo_runtime* runtime);

/* 1: draw every frame, for a host that shows the module's frames on a window surface.
 * 0 (the default): a frame that no capture will hand over is not drawn; updates, routines
 * and motions still run every frame. Main thread. */
void lumo_set_draw_unseen_frames(lumo_runtime* runtime, int draw);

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
