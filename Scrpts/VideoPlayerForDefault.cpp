/*
 * Plays a video through the engine's decoder, downloading remote files into a cache folder first.
 * Play stops the current video and calls Load, which goes straight to TryPlay for a local or
 * cached file and otherwise requests a download that OnDownloaded continues. TryPlay opens
 * whatever videoPath holds, so that field is switched from the URL to the cached path beforehand.
 * Asking for playback does not raise isPlaying; the decoder's started callback does. From then on
 * OnUpdate samples the decoder's clock and restarts playback when it stands still.
 */
#include "Scrpts/VideoPlayerForDefault.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Loaders/FileUtil.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "engine/core/Application.h"
#include "engine/render/Texture.h"
#include "engine/video/VideoPlayer.h"

namespace {

bool IsRemote(const std::string& path) { return path.starts_with("http://") || path.starts_with("https://"); }

std::string BoolText(bool b) { return b ? "True" : "False"; }

// Shortest text that reads back as the same double, as the logs show playback times.
std::string DoubleText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

}  // namespace

VideoPlayerForDefault::VideoPlayerForDefault(engine::Weak<engine::VideoPlayer> player) : mediaPlayer(std::move(player)) {
  RegisterHandlers();
}

// The decoder is only weakly held and may live on; its handlers capture this and must not stay
// behind.
VideoPlayerForDefault::~VideoPlayerForDefault() { UnregisterHandlers(); }

void VideoPlayerForDefault::RegisterHandlers() {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return;
  player->errorReceived = [this](engine::VideoPlayer&, const std::string& message) { OnErrorReceived(message); };
  player->prepareCompleted = [this](engine::VideoPlayer& source) { OnPrepareCompleted(source); };
  player->started = [this](engine::VideoPlayer& source) { OnStarted(source); };
}

void VideoPlayerForDefault::UnregisterHandlers() {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return;
  player->errorReceived = nullptr;
  player->prepareCompleted = nullptr;
  player->started = nullptr;
}

std::string VideoPlayerForDefault::LocalPathFor(const std::string& url) {
  const std::string name = Loaders::FileUtil::CacheFileNameOf(url);
  if (name.empty()) return {};
  // The parts are joined as they are, so any separators must already be in them.
  return engine::Application::persistentDataPath() + CACHE_FOLDER + name;
}

void VideoPlayerForDefault::Play(const std::string& path) {
  videoPath = path;
  Stop();
  Load(videoPath);
}

void VideoPlayerForDefault::Load(const std::string& path) {
  if (!IsRemote(path)) {
    TryPlay();
    return;
  }
  const std::string localPath = LocalPathFor(path);
  if (localPath.empty()) {
    // "/", "." or ".." as the last segment would make the cache folder (or its parent) the target.
    LumoAppBridgeApi::SaveLogMsg("OrvoVideoController：URL has no file name, path=" + path);
    return;
  }
  std::error_code ec;
  // With the error code form a failed check does not throw; it counts as not cached and leads to
  // the download.
  if (std::filesystem::is_regular_file(localPath, ec)) {
    // Called from Play, path is a reference to videoPath itself, so this assignment changes it
    // too; path must not be read as the URL after this line.
    videoPath = localPath;
    TryPlay();
    return;
  }
  LumoAppBridgeApi::SaveLogMsg("加载视频：" + path);
  std::filesystem::create_directories(std::filesystem::path(localPath).parent_path(), ec);
  // A download can finish after this object is destroyed, so the callback tests a weak handle on
  // lifetime_ before it touches this.
  std::weak_ptr<int> alive = lifetime_;
  Loaders::WebRequesterMgr::RequestFile(path, localPath, [this, alive, localPath](const std::string& url, bool result) {
    if (alive.expired()) return;  // the player itself is gone
    OnDownloaded(url, result, localPath);
  });
}

void VideoPlayerForDefault::OnDownloaded(const std::string& url, bool result, const std::string& localPath) {
  // After Destroy the decoder is gone; a late download only fills the cache.
  if (!mediaPlayer) return;
  LumoAppBridgeApi::SaveLogMsg("视频加载完成：result=" + BoolText(result) + ",path=" + url);
  if (!result) return;
  videoPath = localPath;
  TryPlay();
}

void VideoPlayerForDefault::TryPlay() {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return;
  // Stops the decoder directly, not through Stop, so isPlaying is left unchanged; this happens
  // even when videoPath is empty.
  if (player->isPlaying()) IgnoringErrors([&] { player->Stop(); });
  if (videoPath.empty()) return;
  IgnoringErrors([&] {
    player->SetUrl(videoPath);
    player->SetLooping(true);
    player->Play();
  });
}

void VideoPlayerForDefault::Stop() {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) {
    isPlaying = false;
    return;
  }
  try {
    player->Stop();
    isPlaying = false;
  } catch (...) {
    // an error from the decoder's stop leaves the flag as it was
  }
}

void VideoPlayerForDefault::Destroy() {
  // Stop and UnregisterHandlers both reach the decoder through mediaPlayer, so the reset comes
  // last.
  Stop();
  UnregisterHandlers();
  mediaPlayer.reset();
}

std::shared_ptr<engine::Texture> VideoPlayerForDefault::GetTexture() {
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!isPlaying || !player) return nullptr;
  return player->texture();
}

void VideoPlayerForDefault::OnPrepareCompleted(engine::VideoPlayer& source) {
  const unsigned width = source.width();
  const unsigned height = source.height();
  LumoAppBridgeApi::SendLogMsg("OrvoVideoController：" + videoPath + " prepareCompleted--》width=" +
                               std::to_string(width) + ",height=" + std::to_string(height));
  // Stored before OnPrepare runs, because the controller's callback asks GetSize at once.
  videoSize = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  if (OnPrepare) OnPrepare();
}

void VideoPlayerForDefault::OnStarted(engine::VideoPlayer& source) {
  LumoAppBridgeApi::SendLogMsg("OrvoVideoController：" + videoPath + " started--》width=" +
                               std::to_string(source.width()) + ",height=" + std::to_string(source.height()));
  currPlayingTime = 0;
  // Zero makes the next OnUpdate take a fresh time sample, so a restarted video is not compared
  // with its earlier run.
  stopFrames = 0;
  isPlaying = true;
  if (OnStart) OnStart();
}

void VideoPlayerForDefault::OnErrorReceived(const std::string& message) {
  if (!message.empty()) LumoAppBridgeApi::SaveLogMsg(videoPath + " 加载失败，error=" + message);
}

void VideoPlayerForDefault::OnUpdate() {
  if (!isPlaying) return;
  engine::VideoPlayer* player = mediaPlayer.get();
  if (!player) return;
  // The first call of a round only samples the clock; the call that brings the count to
  // WATCHDOG_FRAMES compares against it. Resetting to 0 there starts a new round whatever the
  // outcome.
  if (stopFrames == 0) {
    stopFrames = 1;
    currPlayingTime = player->time();
    return;
  }
  if (++stopFrames < WATCHDOG_FRAMES) return;
  stopFrames = 0;
  const double time = player->time();
  // The absolute difference is used because a looping video jumps back: from 9.5 to 0.5 seconds is
  // a move of 9, not a stall.
  if (std::abs(time - currPlayingTime) >= STALL_SECONDS) return;
  // Once Stop has cleared isPlaying, the watchdog rests until OnStarted raises it again.
  Stop();
  TryPlay();
  LumoAppBridgeApi::SaveLogMsg("OrvoVideoController：Update--》检查到时间异常,currPlayingTime=" +
                               DoubleText(currPlayingTime) + ",time=" + DoubleText(player->time()) +
                               "，怀疑视频已停止，重新调用Play方法");
}
