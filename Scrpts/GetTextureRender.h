#pragma once
// Turns rendered frames into output frames for the host: at the end of a frame it cuts a 9:16
// or 16:9 region out of the rendered image, scales and mirrors it into a 540 x 960 or 960 x 540
// texture, and hands it over as the texture's native handle or as RGBA bytes (row 0 = bottom).
// Fresh frames every second step while anything is active; the last frame re-sent every sixth
// step while idle. A fresh frame of a picture that has not changed since the last one (the
// engine's picture-change count and every setting of the capture as they were) is not drawn
// again: the last frame is handed over once more, exactly as a fresh capture of the same
// picture would have been. Lives on the node "TextureRenderObj". Main thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/render/AsyncReadback.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/ScreenTexture.h"
#include "engine/render/Texture2D.h"

class GetTextureRender : public engine::Component {
 public:
  static constexpr int FRAME_RATE = 30;
  static constexpr float PORTRAIT_ASPECT_LIMIT = 1.33f;
  static constexpr float PORTRAIT_STANDARD = 0.5625f;
  static constexpr float LANDSCAPE_STANDARD = 1.7777778f;
  static constexpr int OUTPUT_LONG = 960, OUTPUT_SHORT = 540;
  static constexpr int ACTIVE_INTERVAL = 2;
  static constexpr int IDLE_INTERVAL = 6;
  static constexpr int KEEP_CAPTURING = 60;
  static constexpr int CAPTURE_WINDOW = 150;
  static constexpr int VIDEO_DEPTH_BITS = 128;

  void ReadFields(const engine::SceneFields& fields) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void ResetOutputTexture();
  // The largest rectangle of standard aspect (9:16 portrait, else 16:9) that fits the screen.
  static void GetStandardResolution(int screenWidth, int screenHeight, int& width, int& height);
  void GetStandardResolution(int& width, int& height) const;
  void StartCaptureScreenshot();
  void SendScreenCapture();
  void SendScreenCaptureCacheData();
  void DestroyTextures();
  // Writes tex as PNG to data folder + "/imgs/" + local time (24-hour clock) + "_" + flag +
  // ".jpg"; returns the path, or empty (logged) when the file cannot be written.
  static std::string SaveImage(engine::Texture2D& tex, const std::string& flag);
  // Local time as "yyyy-MM-dd-HH-mm-ss" (24-hour clock), the stamp in snapshot file names.
  static std::string LocalTimeStamp();
  // Writes already encoded picture bytes to path (missing folders made) and logs
  // "截屏了一张照片: " + path; returns the path, or empty with "<writer>: could not write <path>"
  // logged when there are no bytes or the file cannot be written. Shared by the capture test scenes.
  static std::string WriteSnapshot(const std::vector<std::uint8_t>& encoded, const std::string& path,
                                   const std::string& writer);
  // Blends the logo, mirrored, into the top rows of `output`'s pixel memory.
  static void BlendLogo(const engine::Texture2D& logo, engine::Texture2D& output);

  std::shared_ptr<engine::Material> mirror;
  int stopSendScreenImgCount = KEEP_CAPTURING;
  int protectedSendScreenImgCount = CAPTURE_WINDOW;
  bool isScreenOrientationChangedLock = false;
  std::shared_ptr<engine::Texture2D> texLogo;
  std::shared_ptr<engine::RenderTexture> screenRenderTexture;
  std::shared_ptr<engine::RenderTexture> scaleRenderTexture;
  std::shared_ptr<engine::Texture2D> screenCutRenderTexture;
  engine::ScreenTexture screenSource;  // the screen as a blit source, for whole-screen captures
  std::shared_ptr<engine::Texture2D> outputTexture;
  int outputTextureWidth = 0, outputTextureHeight = 0;
  std::vector<std::uint8_t> rawByteData;
  int screenWidth = 0, screenHeight = 0;
  int standardWidth = 0, standardHeight = 0;
  bool isCaptureScreenshot = false;
  int sendInterval = 1;
  int frameDemand = 0;  // the render pipeline's token for WillCaptureFresh

 private:
  // Whether the coming end of frame takes a fresh capture: CaptureStep's next decision, asked
  // by the render pipeline before it draws (a frame nobody takes is not drawn).
  bool WillCaptureFresh() const;
  // Fresh frames are taken while a video shows, the keep-capturing counter runs or the capture
  // window (`protectedCount`) is open.
  bool IsActive(int protectedCount) const;
  // Everything a fresh capture's frame depends on: the picture-change count its picture shows
  // and the capture's own settings.
  struct CaptureInputs {
    std::uint64_t pictureChanges = 0;
    int screenWidth = 0, screenHeight = 0, standardWidth = 0, standardHeight = 0, outputWidth = 0, outputHeight = 0;
    int idiotType = 0, screenCaptureType = 0;
    bool asyncReadback = false;
    const void* mirror = nullptr;
    const void* logo = nullptr;
    const void* output = nullptr;
    bool operator==(const CaptureInputs&) const = default;
  };
  CaptureInputs InputsFor(std::uint64_t pictureChanges) const;
  // The picture-change count the coming fresh capture's picture shows: a video frame is drawn
  // by the capture itself, an avatar frame by the render phase.
  static std::uint64_t PictureChangesToCapture();
  // The one decision, asked by the prediction and by the capture step: whether the fresh
  // capture due for a picture at `pictureChanges` hands over the last one again.
  bool ResendsLastCapture(std::uint64_t pictureChanges) const;
  // Hands over the last capture as a fresh capture of the same picture would have been.
  void ResendLastCapture();
  engine::Routine CaptureScreenshot();
  bool CaptureStep();
  void HandOver();
  // Forgets the asynchronous reads still queued (and their logos): they are not handed over.
  void DropQueuedReads();
  // With the asynchronous read-back: queues this capture's read and hands over the previous one.
  // false when the read could not be started.
  bool HandOverLater(bool withLogo);
  // Hands over the oldest queued capture (waiting for it); false when none is queued.
  bool HandOverOldestRead();
  std::unique_ptr<engine::AsyncReadback> readback;
  std::deque<bool> readbackLogo;  // per queued read: blend the logo when it is handed over
  std::optional<CaptureInputs> lastCapture;  // of the last fresh capture that was handed over or queued
  // With the asynchronous read-back, a re-send stands in for a read of the same picture that
  // a fresh capture would have queued: its bytes are the ones last handed over.
  bool resendStandsInForRead = false;
};
