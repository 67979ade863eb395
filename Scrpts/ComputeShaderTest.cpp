/*
 * Each button click starts a routine that renders the main camera into a texture, passes that
 * picture and the logo through a compute shader, and saves both pictures as JPGs. ReadFields
 * supplies the button, shader and logo, and Start must run before Capture because it creates the
 * texture the picture is read into. That texture's size, taken from the screen at Start, sets the
 * size of every later target.
 */
#include "Scrpts/ComputeShaderTest.h"

#include "Scrpts/GetTextureRender.h"
#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"
#include "engine/core/Screen.h"
#include "engine/render/Camera.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Resources.h"


using engine::RenderTexture;
using engine::RenderTextureFormat;

void ComputeShaderTest::ReadFields(const engine::SceneFields& f) {
  if (engine::Node* n = f.GetNode("btn")) btn = n->GetComponent<engine::Button>();
  if (const std::string cs = f.GetString("computeShader"); !cs.empty())
    computeShader = engine::Resources::Load<engine::ComputeShader>(cs);
  if (const std::string logo = f.GetString("texLogo"); !logo.empty())
    texLogo = engine::Resources::Load<engine::Texture2D>(logo);
}

void ComputeShaderTest::Start() {
  texture2D = std::make_shared<engine::Texture2D>(engine::Screen::width(), engine::Screen::height(),
                                                  engine::TextureFormat::ARGB32, false);
  // The listener holds a weak reference, so a click that arrives after this component is gone does
  // nothing.
  engine::Weak<ComputeShaderTest> self(this);
  if (auto* b = btn.get())
    b->AddClickListener([self] {
      if (auto* s = self.get()) s->StartRoutine(s->Capture());
    });
}

std::string ComputeShaderTest::SaveWithTag(engine::Texture2D& tex, const std::string& tag) {
  const std::string path = engine::Application::dataPath() + "/ScreenShoot/tt_" + tag + ".jpg";
  return GetTextureRender::WriteSnapshot(tex.EncodeToJPG(100), path, "ComputeShaderTest");
}

engine::Routine ComputeShaderTest::Capture() {
  // Waits until the frame has been drawn before rendering the camera again by hand.
  co_await engine::EndOfFrame{};
  engine::Camera* camera = engine::Camera::main();
  if (!camera || !texture2D) {
    engine::Log::Error("ComputeShaderTest: no main camera");
    co_return;
  }
  const int w = texture2D->width(), h = texture2D->height();
  {
    auto capture = std::make_shared<RenderTexture>(w, h, 32, RenderTextureFormat::ARGB32);
    camera->SetTargetTexture(capture);
    camera->Render();
    // ReadPixels copies from whichever target is active, so the capture has to be made active
    // first.
    RenderTexture::SetActive(capture.get());
    if (const engine::RenderStatus read = texture2D->ReadPixels({0, 0, w, h}, 0, 0); !read)
      engine::Log::Error("ComputeShaderTest: " + read.message());
    texture2D->Apply();
    RenderTexture::SetActive(nullptr);
    // Detaches the capture from the camera; otherwise the camera would go on drawing into it
    // instead of the screen.
    camera->SetTargetTexture(nullptr);
  }
  auto result = std::make_shared<RenderTexture>(engine::RenderTextureDescriptor{w, h, 32, RenderTextureFormat::ARGB32, true});
  result->Create();
  if (computeShader) {
    const int kernel = computeShader->FindKernel("CSMain");
    // A missing logo counts as 0 x 0, which makes x1 equal x0 (100) and y1 equal y0 (300). A 200 x
    // 80 logo gives x 100 to 300 and y 300 to 380.
    const int logoW = texLogo ? texLogo->width() : 0, logoH = texLogo ? texLogo->height() : 0;
    computeShader->SetInt("x0", 100);
    computeShader->SetInt("x1", logoW + 100);
    computeShader->SetInt("y0", 300);
    computeShader->SetInt("y1", logoH + 300);
    computeShader->SetTexture(kernel, "resultTexture", result);
    computeShader->SetTexture(kernel, "inputTexture1", texture2D);
    if (texLogo) computeShader->SetTexture(kernel, "inputTexture2", texLogo);
    computeShader->Dispatch(kernel, w / 8, h / 8, 1);
  }
  auto blended = std::make_shared<engine::Texture2D>(w, h, engine::TextureFormat::ARGB32, false);
  // The shader's output is read back through the active target, as the camera picture was.
  RenderTexture::SetActive(result.get());
  blended->ReadPixels({0, 0, w, h}, 0, 0);
  blended->Apply();
  SaveWithTag(*blended, "2");
  RenderTexture::SetActive(nullptr);
  result.reset();
  // Tag "1" is the plain camera picture and "2" the shader's output, although "2" is written
  // first.
  SaveWithTag(*texture2D, "1");
}
