/*
 * A click starts Capture, which renders the main camera into a temporary target, reads the pixels
 * back and saves them, then repeats the reading after a pass through the mirror material. Start
 * creates texture2D at the screen size of that moment, and Capture uses it for both pictures, so
 * the plain one has to be saved before the second reading overwrites it.
 */
#include "Scrpts/ScreenShootTest.h"

#include "Scrpts/GetTextureRender.h"
#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"
#include "engine/core/Screen.h"
#include "engine/render/Camera.h"
#include "engine/render/Graphics.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Resources.h"


using engine::RenderTexture;

void ScreenShootTest::ReadFields(const engine::SceneFields& f) {
  if (engine::Node* n = f.GetNode("btn")) btn = n->GetComponent<engine::Button>();
  const std::string material = f.GetString("mirror", "Mirror/Mirror");
  // An instance of its own: flipping "_MirrorU" here must not flip the shared resource that
  // the output texture's scaling pass uses.
  if (auto shared = engine::Resources::Load<engine::Material>(material))
    mirror = std::make_shared<engine::Material>(*shared);
}

void ScreenShootTest::Start() {
  texture2D = std::make_shared<engine::Texture2D>(engine::Screen::width(), engine::Screen::height(),
                                                  engine::TextureFormat::RGB24, false);
  engine::Weak<ScreenShootTest> self(this);
  if (auto* b = btn.get())
    b->AddClickListener([self] {
      if (auto* s = self.get()) s->StartRoutine(s->Capture());
    });
}

std::string ScreenShootTest::SaveShot(engine::Texture2D& tex, const std::string& suffix) {
  const std::string path =
      engine::Application::dataPath() + "/ScreenShoot/" + GetTextureRender::LocalTimeStamp() + suffix + ".jpg";
  return GetTextureRender::WriteSnapshot(tex.EncodeToPNG(), path, "ScreenShootTest");
}

engine::Routine ScreenShootTest::Capture() {
  co_await engine::EndOfFrame{};
  engine::Camera* camera = engine::Camera::main();
  if (!camera || !texture2D) {
    engine::Log::Error("ScreenShootTest: no main camera");
    co_return;
  }
  // The size comes from the texture and not from the current screen, so target and read-back area
  // match even after a resize.
  const int w = texture2D->width(), h = texture2D->height();
  auto rt = RenderTexture::GetTemporary(w, h, 0);
  camera->SetTargetTexture(rt);
  camera->Render();
  // ReadPixels takes its pixels from the active render target, so the target is made active first.
  RenderTexture::SetActive(rt.get());
  const engine::RenderStatus read = texture2D->ReadPixels({0, 0, w, h}, 0, 0);
  texture2D->Apply();
  RenderTexture::SetActive(nullptr);
  camera->SetTargetTexture(nullptr);
  // Tested only after the camera and the active target are restored, so a failed read does not
  // leave the camera drawing into a released target.
  if (!read) {
    engine::Log::Error("ScreenShootTest: " + read.message());
    RenderTexture::ReleaseTemporary(rt);
    co_return;
  }
  lastPlainPath = SaveShot(*texture2D, "");
  if (mirror) {
    mirror->SetFloat("_MirrorU", 1.0f);
    // The target serves as the intermediate, so the texture is not read and written in the same
    // pass.
    engine::Graphics::Blit(*texture2D, rt.get(), *mirror);
    RenderTexture::SetActive(rt.get());
    texture2D->ReadPixels({0, 0, w, h}, 0, 0);
    texture2D->Apply();
    RenderTexture::SetActive(nullptr);
  }
  lastMirrorPath = SaveShot(*texture2D, "_mirror");
  if (mirror) {
    // The material instance lives on between captures, so its flag goes back to 0.
    mirror->SetFloat("_MirrorU", 0.0f);
    engine::Graphics::Blit(*texture2D, rt.get(), *mirror);
    RenderTexture::SetActive(nullptr);
  }
  RenderTexture::ReleaseTemporary(rt);
}
