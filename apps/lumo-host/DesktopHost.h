#pragma once
// The desktop host: plays the host app's part for the module, as a plain client of the lumo_*
// C API. Every call the module makes reaches its host sink: it answers the video frame pulls,
// records every call, keeps the frames it receives (as bytes, or as textures it samples in its
// own GL context shared with the module), sends script messages and runs the frame loop.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/lumo-host/FrameRecorder.h"
#include "apps/lumo-host/HostGl.h"
#include "apps/lumo-host/HostOptions.h"
#include "apps/lumo-host/HostRecorder.h"
#include "apps/lumo-host/HostScript.h"
#include "apps/lumo-host/HostVideoFrames.h"
#include "engine/host/lumo_api.h"

namespace lumo_host {

class DesktopHost {
 public:
  explicit DesktopHost(HostOptions options);
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Prepares folders, the sink, the shared context and the runtime, and loads the scene. False
  // (with `error`) when the scene is missing or a file cannot be read or written.
  bool Start(std::string& error);
  // Runs the frames asked for; returns the process exit code.
  int Run();

  // The node script lines go to when they name none.
  std::string DefaultReceiver() const;
  // Frames received through the two hand-off methods.
  long long framesReceived() const { return framesReceived_; }

 private:
  static int OnHostCall(void* self, const char* method, const lumo_host_arg* args, int count,
                        lumo_return_type returns, lumo_host_result* result);
  int HandleCall(const char* method, std::span<const lumo_host_arg> args, lumo_host_result* result);
  void AnswerVideoPull(std::string_view method, std::span<const lumo_host_arg> args, lumo_host_result* result);
  void ApplyRenderOptions();
  bool LoadScript(std::string& error);
  bool LoadFaceCsv(std::string& error);
  void PostDue(long long frame);
  // A script line for the host itself ("object": "@host"): "SetScreenSize" "WxH" turns the
  // surface (lumo_set_screen_size).
  static constexpr const char* kHostObject = "@host";
  void HostCommand(const ScriptLine& line);
  void OnFrame(std::span<const std::uint8_t> rgba, int width, int height);
  long long Frame() const { return runtime_ ? lumo_frame_count(runtime_) : 0; }
  static constexpr long long kProgressEvery = 30;  // frames between progress updates
  void Progress(long long done, bool last);

  HostOptions options_;
  lumo_runtime* runtime_ = nullptr;
  std::unique_ptr<HostGl> gl_;  // with --handoff texture
  std::unique_ptr<HostRecorder> recorder_;
  std::unique_ptr<FrameRecorder> frames_;
  std::unique_ptr<HostVideoFrames> video_;
  std::vector<std::uint8_t> sampled_;  // the last texture sampled
  long long framesReceived_ = 0;
  std::vector<ScriptLine> script_;
  std::size_t nextLine_ = 0;
  std::unique_ptr<LiveScript> live_;
  double startWall_ = 0;
};

}  // namespace lumo_host
