#pragma once
// The desktop host: plays the host app's part for the module. It owns the in-process bridge
// with one activity object (the value of LumoPlayer.currentActivity), answers the module's host
// calls, sends script messages, records every call and runs the frame loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameRecorder.h"
#include "HostOptions.h"
#include "HostRecorder.h"
#include "HostScript.h"
#include "HostVideoFrames.h"
#include "engine/host/LocalBridge.h"
#include "engine/render/GlHandles.h"

namespace lumo_host {

class DesktopHost {
 public:
  explicit DesktopHost(HostOptions options);
  ~DesktopHost();

  // The methods every host activity answers (start-up notices, logs, frames, GC).
  static const std::vector<std::string>& ActivityMethods();

  engine::LocalBridge& bridge() { return *bridge_; }
  const engine::HostObject& activity() const { return activity_; }
  // Replaces the handler of one activity method (frame sinks, video frame pulls).
  void SetHandler(const std::string& method, engine::LocalBridge::Handler handler);

  // Prepares folders, screen, bridge and runtime and loads the scene. False (with `error`)
  // when the scene is missing or a file cannot be read or written.
  bool Start(std::string& error);
  // Runs the frames asked for; returns the process exit code.
  int Run();

  // The node script lines go to when they name none.
  std::string DefaultReceiver() const;
  // Frames received through the two hand-off methods.
  long long framesReceived() const { return framesReceived_; }
  FrameRecorder* frameRecorder() { return frames_.get(); }

 private:
  void PostDue(long long frame);
  bool LoadFaceCsv(std::string& error);
  void InstallFrameSinks();
  void OnFrameBytes(std::span<const std::uint8_t> rgba, int width, int height);
  void OnFrameTexture(std::uint32_t texture, int width, int height);
  static constexpr long long kProgressEvery = 30;  // frames between progress updates
  void Progress(long long done, bool last);

  HostOptions options_;
  std::shared_ptr<engine::LocalBridge> bridge_;
  engine::HostObject activity_;
  std::unique_ptr<HostRecorder> recorder_;
  std::unique_ptr<FrameRecorder> frames_;
  std::unique_ptr<HostVideoFrames> video_;
  std::vector<std::uint8_t> readBack_;
  engine::GlFramebuffer readFramebuffer_;  // reads the textures handed over
  long long framesReceived_ = 0;
  std::vector<ScriptLine> script_;
  std::size_t nextLine_ = 0;
  std::unique_ptr<LiveScript> live_;
  double startWall_ = 0;
};

}  // namespace lumo_host
