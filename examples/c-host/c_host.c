/*
 * A host app written in C99: starts the Lumo module on the demo avatar, streams a short face
 * clip to it, receives the frames it hands back as RGBA bytes and writes the last one as a PNG.
 *
 *   lumo-c-host STREAMING_ASSETS_DIR WORK_DIR OUT.png
 *
 * Exits 0 when frames arrived and the PNG shows more than an empty background.
 */
#include <math.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Scrpts/ModuleComponents.h"
#include "engine/host/lumo_api.h"

enum { kFrames = 120, kClipStart = 20 };

/* What the host keeps of the module's calls. */
typedef struct host_state {
  unsigned char* frame; /* the last byte frame, bottom row first */
  int width, height;
  int frames_received;
  int init_seen;
} host_state;

static int on_host_call(void* user_data, const char* method, const lumo_host_arg* args, int arg_count,
                        lumo_return_type returns, lumo_host_result* result) {
  host_state* host = (host_state*)user_data;
  (void)returns;
  (void)result; /* this host answers no pulls: every result stays null */
  if (strcmp(method, "onLumoInit") == 0) host->init_seen = 1;
  if (strcmp(method, "sendScreenCaptureData") == 0 && arg_count == 3 && args[0].type == LUMO_ARG_BYTES &&
      args[1].type == LUMO_ARG_INT && args[2].type == LUMO_ARG_INT) {
    const size_t size = (size_t)args[1].int_value * (size_t)args[2].int_value * 4u;
    if (args[0].length != size) return 1; /* not a frame of the size it claims */
    unsigned char* copy = realloc(host->frame, size);
    if (!copy) return 1;
    memcpy(copy, args[0].bytes, size);
    host->frame = copy;
    host->width = args[1].int_value;
    host->height = args[2].int_value;
    host->frames_received++;
  }
  return 0;
}

/* One face-data message: the jaw opens and closes, the eyes blink now and then, the head turns. */
static void face_message(int step, char* text, size_t size) {
  const double t = step / 30.0;
  const double jaw = 0.5 + 0.5 * sin(t * 6.0);
  const double blink = (step % 45) < 4 ? 1.0 : 0.0;
  const double yaw = 0.25 * sin(t * 2.0);
  snprintf(text, size,
           "{\"blendShapes\":{\"jawOpen\":%.3f,\"mouthSmile_L\":0.4,\"mouthSmile_R\":0.4,"
           "\"eyeBlink_L\":%.1f,\"eyeBlink_R\":%.1f},"
           "\"orientation\":{\"x\":\"0.05\",\"y\":\"%.4f\",\"z\":\"0\",\"w\":\"1\"}}",
           jaw, blink, blink, yaw);
}

static int write_png(const char* path, const unsigned char* rgba, int width, int height) {
  FILE* file = fopen(path, "wb");
  if (!file) return 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  int ok = 0;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    /* The module's rows start at the bottom; a PNG's at the top. */
    for (int row = height - 1; row >= 0; --row) png_write_row(png, rgba + (size_t)row * (size_t)width * 4u);
    png_write_end(png, NULL);
    ok = 1;
  }
  png_destroy_write_struct(&png, &info);
  return fclose(file) == 0 && ok;
}

/* Share of pixels that differ clearly from the top-left one (the background). */
static double foreground_share(const unsigned char* rgba, int width, int height) {
  const size_t count = (size_t)width * (size_t)height;
  size_t differing = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* p = rgba + i * 4u;
    const int d = abs(p[0] - rgba[0]) + abs(p[1] - rgba[1]) + abs(p[2] - rgba[2]);
    if (d > 30) ++differing;
  }
  return (double)differing / (double)count;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: lumo-c-host STREAMING_ASSETS_DIR WORK_DIR OUT.png\n");
    return 2;
  }
  host_state host = {0};
  lumo_set_host_sink(on_host_call, &host);

  lumo_config config;
  lumo_config_init(&config);
  config.streaming_assets_path = argv[1];
  config.persistent_data_path = argv[2];
  config.data_path = argv[2];
  config.screen_width = 540;
  config.screen_height = 960;
  config.target_frame_rate = 30;
  config.first_scene = "StartScene";
  lumo_register_module_components();
  lumo_runtime* runtime = lumo_create(&config);
  if (!runtime) {
    fprintf(stderr, "lumo-c-host: the module did not start\n");
    return 1;
  }

  lumo_post_message(runtime, "StartScene", "SwitchIdiotTarget", "girl01");
  char message[1024];
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame >= kClipStart) {
      face_message(frame - kClipStart, message, sizeof message);
      lumo_post_message(runtime, "StartScene", "OnReciveBlendShapeData", message);
    }
    if (!lumo_step(runtime, 1)) break;
  }
  lumo_destroy(runtime);
  lumo_set_host_sink(NULL, NULL);

  int status = 0;
  if (!host.init_seen || host.frames_received == 0 || !host.frame) {
    fprintf(stderr, "lumo-c-host: no frames arrived (onLumoInit %s)\n", host.init_seen ? "seen" : "missing");
    status = 1;
  } else if (!write_png(argv[3], host.frame, host.width, host.height)) {
    fprintf(stderr, "lumo-c-host: cannot write %s\n", argv[3]);
    status = 1;
  } else {
    const double share = foreground_share(host.frame, host.width, host.height);
    printf("lumo-c-host: %d frames of %dx%d received; %s written (%.0f%% foreground)\n", host.frames_received,
           host.width, host.height, argv[3], share * 100.0);
    if (share < 0.05) {
      fprintf(stderr, "lumo-c-host: the last frame shows no avatar\n");
      status = 1;
    }
  }
  free(host.frame);
  return status;
}
