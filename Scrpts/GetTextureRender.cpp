#include "Scrpts/GetTextureRender.h"

#include "engine/render/GlContext.h"

#include <algorithm>
#include <ctime>
#include <exception>

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Loaders/FileUtil.h"
#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/PictureChanges.h"
#include "engine/core/SceneFields.h"
#include "engine/core/Screen.h"
#include "engine/render/Camera.h"
#include "engine/render/GlContext.h"
#include "engine/render/Graphics.h"
#include "engine/render/RenderPipeline.h"
#include "engine/render/Resources.h"


using engine::RenderTexture;
using engine::Texture2D;
using engine::TextureFormat;

void GetTextureRender::ReadFields(const engine::SceneFields& f) {
  const std::string logo = f.GetString("texLogo");
  if (!logo.empty()) {
    texLogo = engine::Resources::Load<Texture2D>(logo);
    if (!texLogo) engine::Log::Warning("GetTextureRender: logo '" + logo + "' not found");
  }
}

void GetTextureRender::Awake() {
  engine::Application::SetTargetFrameRate(FRAME_RATE);
  engine::Application::SetRunInBackground(true);
}

void GetTextureRender::Start() {
  screenWidth = engine::Screen::width();
  screenHeight = engine::Screen::height();
  mirror = engine::Resources::Load<engine::Material>("Mirror/Mirror");
  if (!mirror) LumoAppBridgeApi::ShowLogMsg("GetTextureRender: the material Mirror/Mirror is missing; frames are scaled without mirroring");
  screenRenderTexture = RenderTexture::GetTemporary(screenWidth, screenHeight, 0);
  RenderTexture::SetActive(screenRenderTexture.get());
  if (mirror) mirror->SetFloat("_MirrorU", 1.0f);
  ResetOutputTexture();
  frameDemand = engine::RenderPipeline::AddFrameDemand([this] { return WillCaptureFresh(); });
  StartCaptureScreenshot();
}

void GetTextureRender::Update() {
  const int w = engine::Screen::width(), h = engine::Screen::height();
  if (w == screenWidth && h == screenHeight) return;
  screenWidth = w;
  screenHeight = h;
  ResetOutputTexture();
  isScreenOrientationChangedLock = false;
}

void GetTextureRender::OnDestroy() {
  LumoAppBridgeApi::ShowLogMsg("GetTextureRender::OnDestroy-----》");
  engine::RenderPipeline::RemoveFrameDemand(frameDemand);
  frameDemand = 0;
  DestroyTextures();
}

// --- sizes ---------------------------------------------------------------------------------

void GetTextureRender::GetStandardResolution(int sw, int sh, int& width, int& height) {
  const float a = static_cast<float>(sw) / static_cast<float>(sh);
  const float t = a < PORTRAIT_ASPECT_LIMIT ? PORTRAIT_STANDARD : LANDSCAPE_STANDARD;
  if (a > t) {
    height = sh;
    width = static_cast<int>(t * static_cast<float>(height));
  } else {
    width = sw;
    height = static_cast<int>(static_cast<float>(width) / t);
  }
}

void GetTextureRender::GetStandardResolution(int& width, int& height) const {
  GetStandardResolution(engine::Screen::width(), engine::Screen::height(), width, height);
}

void GetTextureRender::ResetOutputTexture() {
  if (!screenRenderTexture) {
    engine::Log::Error("ResetOutputTexture调用异常----》screenRenderTexture=null");
    return;
  }
  DropQueuedReads();  // reads queued at the old shape are not handed over
  lastCapture.reset();
  resendStandsInForRead = false;
  if (screenRenderTexture->width() != screenWidth || screenRenderTexture->height() != screenHeight) {
    screenRenderTexture->Release();
    screenRenderTexture->SetSize(screenWidth, screenHeight);
  }
  GetStandardResolution(standardWidth, standardHeight);
  if (standardWidth < standardHeight) {
    outputTextureWidth = OUTPUT_SHORT;
    outputTextureHeight = OUTPUT_LONG;
  } else {
    outputTextureWidth = OUTPUT_LONG;
    outputTextureHeight = OUTPUT_SHORT;
  }
  if (!scaleRenderTexture) {
    scaleRenderTexture = RenderTexture::GetTemporary(outputTextureWidth, outputTextureHeight, 0);
    scaleRenderTexture->SetEnableRandomWrite(true);
  } else {
    scaleRenderTexture->Release();
    scaleRenderTexture->SetSize(outputTextureWidth, outputTextureHeight);
  }
  LumoAppBridgeApi::SendLogMsg("ResetOutputTexture--》" + std::to_string(screenWidth) + "," +
                               std::to_string(screenHeight) + "|" + std::to_string(standardWidth) + "," +
                               std::to_string(standardHeight) + "|" + std::to_string(outputTextureWidth) + "," +
                               std::to_string(outputTextureHeight));
}

// --- capture routine -----------------------------------------------------------------------

void GetTextureRender::StartCaptureScreenshot() {
  sendInterval = 0;
  if (isCaptureScreenshot) return;
  StartRoutine(CaptureScreenshot());
}

engine::Routine GetTextureRender::CaptureScreenshot() {
  LumoAppBridgeApi::ShowLogMsg("CaptureScreenshot start---------------->");
  if (engine::AsyncReadback::enabledForCapture())
    LumoAppBridgeApi::ShowLogMsg("CaptureScreenshot: asynchronous read-back, each frame reaches the host one capture later");
  isCaptureScreenshot = true;
  co_await engine::EndOfFrame{};
  while (CaptureStep()) co_await engine::EndOfFrame{};
  isCaptureScreenshot = false;
  LumoAppBridgeApi::ShowLogMsg("CaptureScreenshot end---------------->");
}

bool GetTextureRender::IsActive(int protectedCount) const {
  return LumoAppBridgeApi::idiotType != 0 || stopSendScreenImgCount > 0 || protectedCount > 0;
}

GetTextureRender::CaptureInputs GetTextureRender::InputsFor(std::uint64_t pictureChanges) const {
  return {pictureChanges,
          screenWidth,
          screenHeight,
          standardWidth,
          standardHeight,
          outputTextureWidth,
          outputTextureHeight,
          LumoAppBridgeApi::idiotType,
          LumoAppBridgeApi::screenCaptureType,
          engine::AsyncReadback::enabledForCapture(),
          mirror.get(),
          texLogo.get(),
          outputTexture.get()};
}

std::uint64_t GetTextureRender::PictureChangesToCapture() {
  return LumoAppBridgeApi::idiotType == 1 ? engine::PictureChanges::count()
                                          : engine::RenderPipeline::pictureChangesShown();
}

bool GetTextureRender::ResendsLastCapture(std::uint64_t pictureChanges) const {
  return !engine::RenderPipeline::redrawUnchangedFrames() && lastCapture && *lastCapture == InputsFor(pictureChanges);
}

bool GetTextureRender::WillCaptureFresh() const {
  if (!isCaptureScreenshot || !LumoAppBridgeApi::lumoIsVisible || isScreenOrientationChangedLock) return false;
  // The same counters CaptureStep moves at the end of this frame, one step ahead; asked in the
  // render phase, where the count now is the one the frame's picture would show.
  return IsActive(protectedSendScreenImgCount - 1) && (sendInterval + 1) % ACTIVE_INTERVAL == 0 &&
         !ResendsLastCapture(engine::PictureChanges::count());
}

bool GetTextureRender::CaptureStep() {
  if (!LumoAppBridgeApi::lumoIsVisible) return false;
  if (isScreenOrientationChangedLock) return true;
  ++sendInterval;
  --protectedSendScreenImgCount;
  const bool active = IsActive(protectedSendScreenImgCount);
  const int interval = active ? ACTIVE_INTERVAL : IDLE_INTERVAL;
  if (sendInterval % interval == 0) {
    if (active && ResendsLastCapture(PictureChangesToCapture())) {
      ResendLastCapture();
    } else if (active) {
      SendScreenCapture();
    } else {
      SendScreenCaptureCacheData();
    }
  }
  return true;
}

// --- one capture ---------------------------------------------------------------------------

void GetTextureRender::SendScreenCapture() {
  // Cutting, scaling and reading the frame into the capture's own textures changes nothing of
  // the picture; what it shows is counted before.
  const engine::PictureChanges::Quiet capturing;
  lastCapture.reset();
  const int x = (screenWidth - standardWidth) / 2;
  if (!screenCutRenderTexture) {
    screenCutRenderTexture = std::make_shared<Texture2D>(standardWidth, standardHeight, TextureFormat::RGBA32, false);
  } else if (screenCutRenderTexture->width() != standardWidth || screenCutRenderTexture->height() != standardHeight) {
    screenCutRenderTexture->Reinitialize(standardWidth, standardHeight);
  }
  const bool videoMode = LumoAppBridgeApi::idiotType == 1;
  std::shared_ptr<RenderTexture> videoTarget;
  // Finding the main camera walks the scenes; avatar frames never need it.
  engine::Camera* camera = videoMode ? engine::Camera::main() : nullptr;
  std::uint64_t pictureChanges = engine::PictureChanges::count();
  if (camera) {
    videoTarget = RenderTexture::GetTemporary(engine::Screen::width(), engine::Screen::height(), VIDEO_DEPTH_BITS);
    camera->SetTargetTexture(videoTarget);
    camera->Render();
    RenderTexture::SetActive(videoTarget.get());
  } else {
    // The cameras drew this frame into the screen (now, if the pipeline did not foresee this
    // capture: something changed the counters after it asked).
    engine::RenderPipeline::EnsureDrawn();
    pictureChanges = engine::RenderPipeline::pictureChangesShown();
    RenderTexture::SetActive(nullptr);
  }
  // A capture of the whole screen samples the screen itself; a part of it is cut out first.
  // The cut only feeds the scaling blit: it is copied on the GPU, never read back.
  const bool wholeScreen = !videoTarget && x == 0 && standardWidth == engine::GlContext::screenWidth() &&
                           standardHeight == engine::GlContext::screenHeight();
  const engine::RenderStatus cut =
      wholeScreen ? engine::RenderStatus::Ok()
                  : screenCutRenderTexture->CopyFromActiveTarget({x, 0, standardWidth, standardHeight});
  if (videoTarget) {
    RenderTexture::SetActive(nullptr);
    camera->SetTargetTexture(nullptr);
    RenderTexture::ReleaseTemporary(videoTarget);
  }
  if (!cut) {
    LumoAppBridgeApi::SendLogMsg("CaptureScreenshot Exception-->" + cut.message());
    RenderTexture::SetActive(screenRenderTexture.get());
    return;
  }
  screenSource.SampleLike(*screenCutRenderTexture);
  engine::Texture& source = wholeScreen ? static_cast<engine::Texture&>(screenSource) : *screenCutRenderTexture;
  if (!outputTexture) {
    outputTexture = std::make_shared<Texture2D>(outputTextureWidth, outputTextureHeight, TextureFormat::RGBA32, false);
  } else if (outputTexture->width() != outputTextureWidth || outputTexture->height() != outputTextureHeight) {
    outputTexture->Reinitialize(outputTextureWidth, outputTextureHeight);
  }
  const bool withLogo = videoMode && texLogo;
  // The texture hand-off needs no bytes: unless the logo is blended in (on the CPU), the frame
  // is scaled straight into the output texture on the GPU.
  if (LumoAppBridgeApi::screenCaptureType == 1 && !withLogo) {
    DropQueuedReads();  // a switch to the texture hand-off: byte reads still queued are stale
    const bool scaled = mirror ? engine::Graphics::BlitInto(source, *outputTexture, *mirror)
                               : engine::Graphics::BlitInto(source, *outputTexture);
    RenderTexture::SetActive(screenRenderTexture.get());
    if (!scaled) {
      LumoAppBridgeApi::SendLogMsg("CaptureScreenshot Exception-->the frame could not be scaled into the output texture");
      return;
    }
    resendStandsInForRead = false;
    HandOver();
    lastCapture = InputsFor(pictureChanges);
    return;
  }
  if (mirror) {
    engine::Graphics::Blit(source, scaleRenderTexture.get(), *mirror);
  } else {
    engine::Graphics::Blit(source, scaleRenderTexture.get());
  }
  if (engine::AsyncReadback::enabledForCapture() && LumoAppBridgeApi::screenCaptureType != 1) {
    if (HandOverLater(withLogo)) lastCapture = InputsFor(pictureChanges);
    return;
  }
  DropQueuedReads();  // a switch off the asynchronous read-back: reads still queued are stale
  resendStandsInForRead = false;
  RenderTexture::SetActive(scaleRenderTexture.get());
  const engine::RenderStatus read = outputTexture->ReadPixels({0, 0, outputTextureWidth, outputTextureHeight}, 0, 0);
  RenderTexture::SetActive(screenRenderTexture.get());
  if (!read) {
    LumoAppBridgeApi::SendLogMsg("CaptureScreenshot Exception-->" + read.message());
    return;
  }
  if (withLogo) BlendLogo(*texLogo, *outputTexture);
  // One upload after the logo, so the texture-handle hand-off carries it too.
  outputTexture->Apply(false);
  HandOver();
  lastCapture = InputsFor(pictureChanges);
}

void GetTextureRender::DropQueuedReads() {
  if (readback) readback->Clear();
  readbackLogo.clear();
}

void GetTextureRender::HandOver() {
  if (LumoAppBridgeApi::screenCaptureType == 1) {
    // The host reads the texture in its own context: the upload must be complete when it gets the name.
    engine::GlContext::WaitForCompletion();
    LumoAppBridgeApi::SendScreenCaptureData(static_cast<std::int32_t>(outputTexture->GetNativeTexturePtr() & 0xFFFFFFFFu),
                                            outputTextureWidth, outputTextureHeight);
    return;
  }
  // assign keeps the buffer while the frame size repeats (it always does: 540 x 960 x 4).
  const auto pixels = outputTexture->GetRawTextureData();
  rawByteData.assign(pixels.begin(), pixels.end());
  LumoAppBridgeApi::SendScreenCaptureData(rawByteData, outputTexture->width(), outputTexture->height());
}

bool GetTextureRender::HandOverLater(bool withLogo) {
  if (!readback) readback = std::make_unique<engine::AsyncReadback>(2);
  RenderTexture::SetActive(scaleRenderTexture.get());
  const engine::RenderStatus started = readback->Start({0, 0, outputTextureWidth, outputTextureHeight});
  RenderTexture::SetActive(screenRenderTexture.get());
  if (!started) {
    LumoAppBridgeApi::SendLogMsg("CaptureScreenshot Exception-->" + started.message());
  } else {
    readbackLogo.push_back(withLogo);
  }
  if (readback->pending() > 1) {
    HandOverOldestRead();
  } else if (resendStandsInForRead && !rawByteData.empty() && outputTexture) {
    // The read a re-send stood in for is the oldest: it showed the frame last handed over.
    LumoAppBridgeApi::SendScreenCaptureData(rawByteData, outputTexture->width(), outputTexture->height());
  }
  resendStandsInForRead = false;
  return static_cast<bool>(started);
}

bool GetTextureRender::HandOverOldestRead() {
  if (!readback || readback->pending() == 0) return false;
  const bool withLogo = !readbackLogo.empty() && readbackLogo.front();
  if (!readbackLogo.empty()) readbackLogo.pop_front();
  int w = 0, h = 0;
  if (!readback->TakeOldest(rawByteData, w, h) || !outputTexture || w != outputTexture->width() ||
      h != outputTexture->height()) {
    rawByteData.clear();
    return false;
  }
  if (withLogo && texLogo) {
    // The logo is blended exactly as the synchronous path does, in the output's pixel memory.
    outputTexture->LoadRawTextureData(rawByteData);
    BlendLogo(*texLogo, *outputTexture);
    const auto pixels = outputTexture->GetRawTextureData();
    rawByteData.assign(pixels.begin(), pixels.end());
  }
  LumoAppBridgeApi::SendScreenCaptureData(rawByteData, w, h);
  return true;
}

void GetTextureRender::ResendLastCapture() {
  if (LumoAppBridgeApi::screenCaptureType == 1 || !engine::AsyncReadback::enabledForCapture()) {
    SendScreenCaptureCacheData();
    return;
  }
  // A fresh capture would queue a read of this same picture and hand over the oldest queued
  // one, or nothing while the queue was empty (the first read after idle re-sends drained it).
  if (!HandOverOldestRead() && resendStandsInForRead && !rawByteData.empty() && outputTexture)
    LumoAppBridgeApi::SendScreenCaptureData(rawByteData, outputTexture->width(), outputTexture->height());
  resendStandsInForRead = true;
}

void GetTextureRender::SendScreenCaptureCacheData() {
  // A read a re-send stood in for is handed over below, as the cached frame.
  resendStandsInForRead = false;
  // The last fresh capture may still be on its way back: it goes first.
  if (LumoAppBridgeApi::screenCaptureType != 1 && HandOverOldestRead()) return;
  if (LumoAppBridgeApi::screenCaptureType == 1 && outputTexture) {
    LumoAppBridgeApi::SendScreenCaptureData(static_cast<std::int32_t>(outputTexture->GetNativeTexturePtr() & 0xFFFFFFFFu),
                                            outputTexture->width(), outputTexture->height());
  } else if (!rawByteData.empty() && outputTexture) {
    LumoAppBridgeApi::SendScreenCaptureData(rawByteData, outputTexture->width(), outputTexture->height());
  }
}

void GetTextureRender::BlendLogo(const Texture2D& logo, Texture2D& output) {
  const int w = std::min(logo.width(), output.width());
  const int d = output.height() - logo.height();
  // Logo row j lands on output row d + j, so a logo taller than the output loses its bottom
  // rows (j < -d), never its top ones.
  for (int i = 0; i < w; ++i) {
    for (int j = std::max(0, -d); j < logo.height(); ++j) {
      const engine::Color c = logo.GetPixel(logo.width() - 1 - i, j);
      const engine::Color o = output.GetPixel(i, d + j);
      const float k = 1.0f - c.a;
      output.SetPixel(i, d + j, {c.r * c.a + o.r * k, c.g * c.a + o.g * k, c.b * c.a + o.b * k, c.a * c.a + o.a * k});
    }
  }
}

// --- teardown and snapshots ----------------------------------------------------------------

void GetTextureRender::DestroyTextures() {
  RenderTexture::SetActive(nullptr);
  readback.reset();
  readbackLogo.clear();
  lastCapture.reset();
  resendStandsInForRead = false;
  for (auto* rt : {&screenRenderTexture, &scaleRenderTexture}) {
    if (!*rt) continue;
    (*rt)->Release();
    (*rt)->SetSize(1, 1);
    RenderTexture::ReleaseTemporary(*rt);
    rt->reset();
  }
  outputTexture.reset();
  screenCutRenderTexture.reset();
  LumoAppBridgeApi::ShowLogMsg("showLumoLogMsg--》GetTextureRender--->DestroyTextures()");
}

std::string GetTextureRender::LocalTimeStamp() {
  // The 24-hour clock keeps captures taken twelve hours apart from overwriting each other.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
  return stamp;
}

std::string GetTextureRender::WriteSnapshot(const std::vector<std::uint8_t>& encoded, const std::string& path,
                                            const std::string& writer) {
  bool written = false;
  if (!encoded.empty()) {
    try {
      Loaders::FileUtil::SaveBinaryFile(encoded, path);
      written = true;
    } catch (const std::exception&) {
      // A blocked folder or a full disk: reported below like a picture that did not encode.
    }
  }
  if (!written) {
    engine::Log::Error(writer + ": could not write " + path);
    return {};
  }
  engine::Log::Info("截屏了一张照片: " + path);
  return path;
}

std::string GetTextureRender::SaveImage(Texture2D& tex, const std::string& flag) {
  const std::string path = engine::Application::dataPath() + "/imgs/" + LocalTimeStamp() + "_" + flag + ".jpg";
  return WriteSnapshot(tex.EncodeToPNG(), path, "GetTextureRender");
}
