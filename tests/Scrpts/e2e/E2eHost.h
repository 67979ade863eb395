#pragma once
// A host app in the test process: starts the module through the lumo_* C API on one of the
// scene files, answers every activity method through the in-process bridge, and records each
// call with the frame it was made in, plus every local log line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/host/LocalBridge.h"
#include "engine/host/lumo_api.h"

namespace e2e {

struct RecordedCall {
  long long frame = 0;  // frames run when the call was made
  std::string method;
  std::string text;          // the first string argument, if any
  std::uint64_t digest = 0;  // of the byte-array argument, if any
  int width = 0, height = 0;
};

struct LogLine {
  std::string message;
  std::string stackTrace;
  engine::LogType type = engine::LogType::Log;
};

struct HostOptions {
  std::string scene = "StartScene";
  int width = 540, height = 960;
  bool keepFrameBytes = true;  // the last frame's bytes, for image comparisons
};

class E2eHost {
 public:
  explicit E2eHost(HostOptions options);
  ~E2eHost();
  E2eHost(const E2eHost&) = delete;
  E2eHost& operator=(const E2eHost&) = delete;

  bool started() const { return runtime_ != nullptr; }
  // The node the host addresses its messages to.
  const std::string& receiver() const { return receiver_; }
  bool twoScenes() const { return receiver_ == "StartScene"; }

  void Post(const std::string& method, const std::string& argument);
  void Step(int frames = 1);
  // Steps until `done` holds, at most `limit` frames; true when it held.
  bool StepUntil(const std::function<bool()>& done, int limit);
  long long frame() const;

  // Sends the avatar and steps until its value motions are registered.
  bool SwitchAvatar(const std::string& name, int limit = 120);

  std::vector<RecordedCall> calls;
  std::vector<LogLine> lines;
  std::vector<std::uint8_t> lastFrame;  // RGBA, bottom row first
  int lastFrameWidth = 0, lastFrameHeight = 0;

  void Clear() {
    calls.clear();
    lines.clear();
  }
  std::vector<const RecordedCall*> CallsOf(const std::string& method) const;
  std::vector<std::string> Methods() const;
  // Frames in which a frame was handed over (either hand-off), in order.
  std::vector<long long> FrameSendFrames() const;
  bool HasLine(const std::string& message) const;
  int CountLines(const std::string& prefix) const;
  // The frames without face data, as the receiving component of the arrangement counts them
  // (-1 when it is not there).
  int InterruptedFrames() const;
  // Makes the host-decoded video answers: {4, 4, frames, 0} and 4x4 frames.
  engine::LocalBridge& bridge() { return *bridge_; }

 private:
  void Record(std::string_view method, std::span<const engine::HostArg> args);

  HostOptions options_;
  std::string receiver_;
  std::filesystem::path folder_;
  std::string streaming_, persistent_, data_, content_;
  std::shared_ptr<engine::LocalBridge> bridge_;
  std::optional<engine::HostObject> activity_;
  engine::Log::Token logToken_ = 0;
  lumo_runtime* runtime_ = nullptr;
};

// Whether a scene of this name is loaded.
bool SceneLoaded(const std::string& name);

// The key of the first value motion whose key ends in "_" + faceName ("jawOpen").
std::string MotionKeyFor(const std::string& faceName);

// A face-data message: "blendShapes" with the given values, "orientation" when x is given.
std::string FaceMessage(const std::vector<std::pair<std::string, double>>& shapes,
                        const char* x = nullptr, const char* y = "0", const char* z = "0");

// Largest channel difference between two frames of the same size, the share of pixels that
// differ at all, and the share that differ by more than 16 in a channel (edges that moved,
// not rounding).
struct FrameDiff {
  int maxChannel = 0;
  double differingShare = 0;
  double clearlyDifferingShare = 0;
};
FrameDiff Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace e2e
