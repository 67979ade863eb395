#pragma once
// The engine video player: plays a file path or URL with the scene's VideoPlayer component.
// http(s) videos are downloaded once through the request manager into
// persistent data + "/DigitalHumans/ai/" + the URL's last segment and played from there. The
// video always loops, and a watchdog restarts a video whose playback time stops advancing.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "Scrpts/VideoPlayerBase.h"
#include "engine/core/Object.h"

namespace engine {
class VideoPlayer;
}

class VideoPlayerForDefault : public VideoPlayerBase {
 public:
  static constexpr const char* CACHE_FOLDER = "/DigitalHumans/ai/";
  static constexpr int WATCHDOG_FRAMES = 31;        // one sample frame, 29 quiet, one comparison
  static constexpr double STALL_SECONDS = 0.1;      // less progress than this counts as stalled

  explicit VideoPlayerForDefault(engine::Weak<engine::VideoPlayer> mediaPlayer);
  ~VideoPlayerForDefault() override;
  VideoPlayerForDefault(const VideoPlayerForDefault&) = delete;
  VideoPlayerForDefault& operator=(const VideoPlayerForDefault&) = delete;

  engine::Weak<engine::VideoPlayer> mediaPlayer;
  VideoSize videoSize;
  double currPlayingTime = 0;
  std::int32_t stopFrames = 0;
  bool isPlaying = false;
  std::string videoPath;

  void Play(const std::string& videoPath) override;
  bool IsPlaying() override { return isPlaying; }
  void Stop() override;
  void Destroy() override;
  // The stall watchdog, once per displayed frame.
  void OnUpdate() override;
  VideoSize GetSize() override { return videoSize; }
  std::shared_ptr<engine::Texture> GetTexture() override;

  void Load(const std::string& path);
  void TryPlay();

  // The cache file of a remote video: persistent data + CACHE_FOLDER + the URL's last segment;
  // empty when that segment is not a plain file name ("/", "." or ".." at the end).
  static std::string LocalPathFor(const std::string& url);

 private:
  void RegisterHandlers();
  void UnregisterHandlers();
  void OnPrepareCompleted(engine::VideoPlayer& source);
  void OnStarted(engine::VideoPlayer& source);
  void OnErrorReceived(const std::string& message);
  void OnDownloaded(const std::string& url, bool result, const std::string& localPath);

  // Lets a late download callback see that this player is gone.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
