// Decode throughput: VideoDecoder (demux + multi-threaded H.264 decode + RGBA conversion,
// unpaced) against `ffmpeg -i clip -f null -` (demux + decode, no conversion) on one clip made
// at start-up, in the same run. Each side runs several times, interleaved; the best run counts.
// Also shown: the command line's rate once started (its first-frame-only run subtracted), and a
// plain in-process libavcodec loop, which is what decoding alone costs without the RGBA frames.
//
//   bench_video_decode [--width 1080] [--height 1920] [--frames 300] [--runs 5] [--clip PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/video/FfmpegHandles.h"
#include "engine/video/VideoDecoder.h"
#include "tests/engine/video/ClipMaker.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int width = 1080;
  int height = 1920;
  int frames = 300;
  int runs = 5;
  std::string clip;
};

Settings ParseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--width") s.width = std::atoi(value.c_str());
    else if (key == "--height") s.height = std::atoi(value.c_str());
    else if (key == "--frames") s.frames = std::atoi(value.c_str());
    else if (key == "--runs") s.runs = std::max(1, std::atoi(value.c_str()));
    else if (key == "--clip") s.clip = value;
  }
  return s;
}

// Seconds for one pass of the ffmpeg command line over the clip (or its first `frames` frames);
// negative if it failed.
double TimeFfmpegCli(const std::string& clip, int frames = 0) {
  const std::string limit = frames > 0 ? " -frames:v " + std::to_string(frames) : "";
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -i '" + clip + "'" + limit + " -f null - 2>/dev/null";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

// Seconds for a plain in-process libavcodec loop over the clip (same threads, no conversion):
// what VideoDecoder costs on top of decoding itself.
double TimeDecodeOnly(const std::string& clip) {
  namespace ff = engine::ffmpeg;
  const auto start = Clock::now();
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, clip.c_str(), nullptr, nullptr) < 0) return -1;
  ff::InputContext input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return -1;
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0) return -1;
  ff::CodecContext codec(avcodec_alloc_context3(decoder));
  avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar);
  codec->thread_count = 0;
  codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return -1;
  ff::Packet packet(av_packet_alloc());
  ff::Frame frame(av_frame_alloc());
  auto receive = [&] {
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) av_frame_unref(frame.get());
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      avcodec_send_packet(codec.get(), packet.get());
      receive();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(codec.get(), nullptr);
  receive();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct DecoderRun {
  double seconds = -1;
  double firstFrame = 0;  // seconds from Open to the first frame
  int frames = 0;
  bool indicesOk = true;
};

// Open to last frame, every frame converted to bottom-first RGBA and taken by the consumer.
DecoderRun TimeVideoDecoder(const std::string& clip) {
  DecoderRun run;
  const auto start = Clock::now();
  engine::VideoDecoder decoder;
  decoder.Open(clip);
  while (const engine::VideoFrame* frame = decoder.NextFrame()) {
    if (run.frames == 0) run.firstFrame = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.frames % 50 == 0 && engine::clips::ReadIndex(*frame) != run.frames) run.indicesOk = false;
    ++run.frames;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (decoder.state() == engine::VideoDecoderState::Failed) {
    std::fprintf(stderr, "VideoDecoder failed: %s\n", decoder.error().c_str());
    run.seconds = -1;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings = ParseArguments(argc, argv);
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumo-bench-video";
  std::filesystem::create_directories(folder);
  std::string clip = settings.clip;
  if (clip.empty()) {
    clip = (folder / ("clip_" + std::to_string(settings.width) + "x" + std::to_string(settings.height) + "_" +
                      std::to_string(settings.frames) + ".mp4"))
               .string();
    engine::clips::ClipRecipe recipe;
    recipe.width = settings.width;
    recipe.height = settings.height;
    recipe.frames = settings.frames;
    recipe.fps = 30;
    recipe.codec = engine::clips::Codec::H264;
    recipe.content = engine::clips::Content::TexturedIndexBlocks;
    std::printf("making %dx%d H.264 clip of %d frames: %s\n", recipe.width, recipe.height, recipe.frames, clip.c_str());
    if (const std::string error = engine::clips::MakeClip(clip, recipe); !error.empty()) {
      std::fprintf(stderr, "cannot make the clip: %s\n", error.c_str());
      return 2;
    }
  }
  std::printf("clip: %.1f MB\n", double(std::filesystem::file_size(clip)) / 1e6);

  std::vector<double> cli, cliStartup, plain, ours, oursSteady;
  int frames = 0;
  bool indicesOk = true;
  for (int i = 0; i < settings.runs; ++i) {  // interleaved, so both sides see the same machine load
    const double c = TimeFfmpegCli(clip);
    const double c1 = TimeFfmpegCli(clip, 1);
    const double p = TimeDecodeOnly(clip);
    const DecoderRun d = TimeVideoDecoder(clip);
    if (c < 0 || c1 < 0 || p < 0 || d.seconds < 0) {
      std::fprintf(stderr, "run %d failed (ffmpeg %.3f s, VideoDecoder %.3f s)\n", i, c, d.seconds);
      return 2;
    }
    cli.push_back(c);
    cliStartup.push_back(c1);
    plain.push_back(p);
    ours.push_back(d.seconds);
    oursSteady.push_back(d.seconds - d.firstFrame);
    frames = d.frames;
    indicesOk = indicesOk && d.indicesOk;
    std::printf("run %d: ffmpeg -f null %.3f s (first frame only %.3f s), VideoDecoder %.3f s (first frame %.3f s, %d frames)\n",
                i, c, c1, d.seconds, d.firstFrame, d.frames);
  }
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  const double cliFps = frames / best(cli), oursFps = frames / best(ours);
  const double ratio = oursFps / cliFps;
  // Start-up aside (process start, probing, thread creation): frames after the first, per second.
  const double cliSteadyFps = (frames - 1) / std::max(1e-6, best(cli) - best(cliStartup));
  const double oursSteadyFps = (frames - 1) / std::max(1e-6, best(oursSteady));
  std::printf("\n%-34s %10s %10s %16s\n", "decoder", "best s", "frames/s", "after 1st frame/s");
  std::printf("%-34s %10.3f %10.1f %16.1f\n", "ffmpeg -i clip -f null -", best(cli), cliFps, cliSteadyFps);
  std::printf("%-34s %10.3f %10.1f %16s\n", "libavcodec loop, in-process", best(plain), frames / best(plain), "");
  std::printf("%-34s %10.3f %10.1f %16.1f\n", "VideoDecoder (RGBA, unpaced)", best(ours), oursFps, oursSteadyFps);
  std::printf("throughput ratio VideoDecoder / ffmpeg: %.2fx whole run, %.2fx after start-up (goal >= 0.90x): %s\n",
              ratio, oursSteadyFps / cliSteadyFps, ratio >= 0.9 ? "met" : "NOT met");
  if (!indicesOk) std::printf("warning: decoded frame indices did not match the clip\n");
  return 0;
}
