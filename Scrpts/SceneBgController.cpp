/*
 * Finds the bytes of a background picture, makes a texture of them and scales the view node to
 * fit. SetSceneBackground chooses between reset, local file, cached file and download; the last
 * three end in LoadLocalFile, which swaps the texture and calls OnResize. OnResize picks the wide
 * or the tall formula from the texture's shape, and Update runs it again when the screen size
 * changes. The texture found at the first swap is kept for the reset.
 */
#include "Scrpts/SceneBgController.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Util.h"
#include "Scrpts/Loaders/FileUtil.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/Screen.h"
#include "engine/render/Material.h"
#include "engine/render/MeshRenderer.h"


namespace {
bool IsHttpUrl(const std::string& p) { return p.rfind("http://", 0) == 0 || p.rfind("https://", 0) == 0; }
}  // namespace

void SceneBgController::Start() {
  sceneBgView = node();
  screenWidth = engine::Screen::width();
  screenHeight = engine::Screen::height();
  // A background the host sent with the first frame's messages arrived before the view was
  // known: it is shown now.
  if (!mainSceneBackground.empty()) SetSceneBackground(mainSceneBackground);
}

void SceneBgController::Update() {
  if (Util::ScreenSizeChanged(screenWidth, screenHeight)) OnResize();
}

// Null when the view is gone or has no renderer with a material, so callers test the result.
engine::Material* SceneBgController::BackgroundMaterial() const {
  engine::Node* view = sceneBgView.get();
  if (!view) return nullptr;
  auto* renderer = view->GetComponentInChildren<engine::MeshRenderer>(true);
  return renderer ? renderer->material().get() : nullptr;
}

std::string SceneBgController::CachePath(const std::string& url) {
  // The segment names a file in the cache folder; anything else would land outside it.
  const std::string segment = Loaders::FileUtil::CacheFileNameOf(url);
  if (segment.empty()) return {};
  return engine::Application::persistentDataPath() + "/bg/" + segment;
}

void SceneBgController::SetSceneBackground(const std::string& imgPath) {
  mainSceneBackground = imgPath;
  if (!sceneBgView) return;
  if (imgPath.empty()) {
    // Without a host texture OnResize falls back to the reference aspect. If no default was saved
    // there is no picture to put back, and the scale stays as it is.
    mainSceneBackgroundTex2d.reset();
    if (mainSceneBackgroundDefaultTex2d) {
      if (auto* material = BackgroundMaterial()) material->SetMainTexture(mainSceneBackgroundDefaultTex2d);
      OnResize();
    }
    return;
  }
  LumoAppBridgeApi::SaveLogMsg("SceneBgController-->SetSceneBackground[0]--->imgPath=" + imgPath);
  if (!IsHttpUrl(imgPath)) {
    LoadLocalFile(imgPath);
    return;
  }
  const std::string localPath = CachePath(imgPath);
  if (localPath.empty()) {
    LumoAppBridgeApi::SaveLogMsg("SceneBgController-->URL has no file name, imgPath=" + imgPath);
    return;
  }
  std::error_code ec;
  // The error_code overload reports a failed check as false instead of throwing, which leads on to
  // the download. A file found here is shown without asking the server again.
  if (std::filesystem::is_regular_file(localPath, ec)) {
    LumoAppBridgeApi::SaveLogMsg("SceneBgController-->从本地加载文件，localPath=" + localPath);
    LoadLocalFile(localPath);
    return;
  }
  LumoAppBridgeApi::SaveLogMsg("SceneBgController-->从网络加载文件，imgPath=" + imgPath + "，localPath=" + localPath);
  // The download can outlast this component, so the callback holds it weakly and does nothing but
  // log once it is gone. A failed download leaves the current picture in place.
  engine::Weak<SceneBgController> self(this);
  Loaders::WebRequesterMgr::RequestFile(imgPath, localPath, [self, localPath](const std::string& url, bool ok) {
    LumoAppBridgeApi::SaveLogMsg("SceneBgController-->网络加载文件完成，url=" + url + "，result=" + (ok ? "True" : "False"));
    if (auto* bg = self.get(); bg && ok) bg->LoadLocalFile(localPath);
  });
}

void SceneBgController::LoadLocalFile(const std::string& imgPath) {
  std::optional<Loaders::Bytes> bytes;
  try {
    bytes = Loaders::FileUtil::LoadBinaryFile(imgPath);
  } catch (const std::exception& e) {
    // An unreadable path (a folder, no permission) leaves the background as it is.
    LumoAppBridgeApi::ShowLogMsg("SceneBgController-->LoadLocalFile failed, imgPath=" + imgPath + ", error=" + e.what());
    return;
  }
  // A missing or empty file also keeps the current picture.
  if (!bytes || bytes->empty()) return;
  auto tex = std::make_shared<engine::Texture2D>(2, 2);
  tex->LoadImage(*bytes);  // bytes that do not decode still replace the picture
  engine::Material* material = BackgroundMaterial();
  // Saved before the swap below and only once; on a later load the material already holds a host
  // picture, and a reset would bring that back instead of the scene's own.
  if (material && !mainSceneBackgroundDefaultTex2d) mainSceneBackgroundDefaultTex2d = material->mainTexture();
  mainSceneBackgroundTex2d = tex;
  if (material) material->SetMainTexture(tex);
  OnResize();
}

void SceneBgController::OnResize() {
  if (!sceneBgView || !LumoAppBridgeApi::lumoIsVisible) return;
  // A square picture is not wider than tall, so it takes the vertical branch.
  if (!mainSceneBackgroundTex2d) {
    SetHorizontalBackground(REFERENCE_ASPECT);
  } else if (mainSceneBackgroundTex2d->width() > mainSceneBackgroundTex2d->height()) {
    SetHorizontalBackground();
  } else {
    SetVerticalBackground();
  }
}

void SceneBgController::SetHorizontalBackground() {
  SetHorizontalBackground(static_cast<float>(mainSceneBackgroundTex2d->width()) /
                          static_cast<float>(mainSceneBackgroundTex2d->height()));
}

void SceneBgController::SetHorizontalBackground(float texScale) {
  const float a = static_cast<float>(engine::Screen::width()) / static_cast<float>(engine::Screen::height());
  float xs = texScale / REFERENCE_ASPECT;
  float ys = 1.0f;
  // Only a landscape screen wider than the picture needs enlarging. With the default rate, a 1.5
  // picture on a 2.0 screen gets ys = 1.333 and a final scale of (2.0, 1.333): the width is filled
  // and the ratio is still 1.5. On a portrait screen it stays at (1.5, 1).
  if (a >= PORTRAIT_LIMIT && texScale < a) {
    ys = a / texScale;
    xs = xs * ys;
  }
  SetScale(xs * defaultHorizontalRate.x, ys * defaultHorizontalRate.y);
}

void SceneBgController::SetVerticalBackground() {
  const float w = static_cast<float>(engine::Screen::width()), h = static_cast<float>(engine::Screen::height());
  const float a = w / h;
  const float tr = static_cast<float>(mainSceneBackgroundTex2d->height()) /
                   static_cast<float>(mainSceneBackgroundTex2d->width());
  float xs = REFERENCE_ASPECT / tr;
  float ys = 1.0f;
  if (a < PORTRAIT_LIMIT) {
    const float r = h / w;
    // A picture taller in proportion than the screen is enlarged until its width fits. For tr =
    // 2.222 and r = 1.778, ys is 1.25 and xs about 1.0, so the scale is about (0.56, 1.25).
    if (tr > r) {
      ys = tr / r;
      xs = xs * ys;
    }
  } else {
    // On a landscape screen the width rules: this factor makes the final x scale 1.78 whatever the
    // picture. With tr = 1.78 the scale is about (1.78, 3.18); a screen of aspect 2.0 raises it to
    // about (2.0, 3.57).
    ys = defaultHorizontalRate.x / (xs * defaultVerticalRate.x);
    if (a > REFERENCE_ASPECT) ys = ys * (a / REFERENCE_ASPECT);
    xs = xs * ys;
  }
  SetScale(xs * defaultVerticalRate.x, ys * defaultVerticalRate.y);
}

void SceneBgController::SetScale(float x, float y) {
  if (engine::Node* view = sceneBgView.get()) view->transform().SetLocalScale({x, y, 1.0f});
}
