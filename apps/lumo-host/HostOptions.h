#pragma once
// Command line of the desktop host.
#include <optional>
#include <string>
#include <vector>

namespace lumo_host {

struct HostOptions {
  std::string scene = "StartScene";
  long long frames = 300;  // offline runs stop after this many frames; 0 = until quit
  int screenWidth = 1080, screenHeight = 1920;
  int fps = 30;
  bool realtime = false;
  std::string script;  // file, or "-" for stdin
  std::string record;
  std::string object;  // default receiver of script lines; empty = the scene's bridge node
  std::string out;          // folder for frames.mp4, PNG snapshots and host-calls.jsonl
  int pngEvery = 0;         // with --out: every Nth received frame as PNG (0 = none)
  std::string faceCsv;      // recorded face capture to play as face-data messages
  long long faceCsvStart = 30;  // host frame of the first CSV row
  std::string hostVideo;    // folder of PNG/JPEG frames answering the video frame pulls
  int hostVideoMode = 0;    // 0 = frames as byte arrays, 1 = address and length
  std::string streamingAssets, persistentData, data, content;
  bool quiet = false;
  bool textureHandoff = false;  // --handoff texture: frames as textures sampled in a shared context
  // The runtime's render options (lumo_set_draw_unseen_frames, lumo_set_redraw_unchanged_frames,
  // lumo_set_async_readback), set before the first frame.
  bool drawUnseenFrames = false;
  bool redrawUnchangedFrames = false;
  bool asyncReadback = false;
};

// Parses argv; on a bad flag returns none and fills `error`. `--help` sets `help`.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args, std::string& error, bool& help);
std::string HostUsage();
// "WIDTHxHEIGHT", each from 1 to 16384.
bool ParseScreenSize(const std::string& text, int& width, int& height);

}  // namespace lumo_host
