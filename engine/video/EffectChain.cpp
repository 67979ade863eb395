/*
 * Filters a video frame through up to three full-frame shader passes, alternating between two
 * pooled working textures so that no pass reads the texture it writes. RenderOut loads what the
 * enabled stages need through PrepareStages, copies the current settings into their materials,
 * then chains the blits from the source to the target. SetSource, or RenderOut when there is no
 * source, fixes the working size before WorkingTexture takes anything from the pool.
 */
#include "engine/video/EffectChain.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/core/PictureChanges.h"
#include "engine/core/Precondition.h"
#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/SceneFields.h"
#include "engine/render/Graphics.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Resources.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2D.h"

namespace engine {
namespace {

constexpr const char* kChromaKeyShader = "Effects/ChromaKey";
constexpr const char* kAlphaMaskShader = "Effects/AlphaMask";
constexpr const char* kColorFilterShader = "Effects/ColorFilter";
// Keeps smoothstep's edges apart when a scene asks for a hard key.
constexpr float kMinSmoothness = 1e-4f;

// A stage's settings object as its own field reader (no node references inside).
std::unique_ptr<SceneFields> Section(const SceneFields& fields, std::string_view name) {
  const std::string json = fields.GetJson(name);
  if (json.empty()) return nullptr;
  return std::make_unique<SceneFields>(json, nullptr);
}

std::shared_ptr<Material> MakeMaterial(const char* shaderName) {
  auto shader = Resources::Load<Shader>(shaderName);
  if (!shader) return nullptr;  // Resources logged why
  auto material = std::make_shared<Material>(std::move(shader));
  material->SetName(shaderName);
  return material;
}

std::shared_ptr<Texture2D> LoadMask(const std::string& path) {
  std::filesystem::path file(path);
  if (file.is_relative()) file = std::filesystem::path(Application::contentPath()) / file;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Log::Error("EffectChain: cannot read the alpha mask '" + file.string() + "'");
    return nullptr;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto texture = std::make_shared<Texture2D>(1, 1, TextureFormat::RGBA32, false);
  const RenderStatus status = texture->TryLoadImage(bytes);
  if (!status) {
    Log::Error("EffectChain: the alpha mask '" + file.string() + "' is not an image: " + status.message());
    return nullptr;
  }
  // Clamping keeps filtering at the mask's border from blending in texels of the opposite edge.
  texture->SetWrapMode(TextureWrapMode::Clamp);
  return texture;
}

}  // namespace

EffectChain::EffectChain() = default;
EffectChain::~EffectChain() = default;

// Current values serve as the defaults, so a section that names a few fields changes just those.
void EffectChain::ReadFields(const SceneFields& fields) {
  if (auto f = Section(fields, "chromaKey")) {
    chromaKey.enabled = f->GetBool("enabled", chromaKey.enabled);
    chromaKey.keyColor = f->GetColor("keyColor", chromaKey.keyColor);
    chromaKey.threshold = f->GetFloat("threshold", chromaKey.threshold);
    chromaKey.smoothness = f->GetFloat("smoothness", chromaKey.smoothness);
  }
  if (auto f = Section(fields, "alphaMask")) {
    alphaMask.enabled = f->GetBool("enabled", alphaMask.enabled);
    alphaMask.mask = f->GetString("mask", alphaMask.mask);
    // The fallback is rebuilt from the current flag, so a missing channel changes nothing. A value
    // other than "a" selects red.
    alphaMask.useAlpha = f->GetString("channel", alphaMask.useAlpha ? "a" : "r") == "a";
  }
  if (auto f = Section(fields, "colorFilter")) {
    colorFilter.enabled = f->GetBool("enabled", colorFilter.enabled);
    colorFilter.brightness = f->GetFloat("brightness", colorFilter.brightness);
    colorFilter.contrast = f->GetFloat("contrast", colorFilter.contrast);
    colorFilter.saturation = f->GetFloat("saturation", colorFilter.saturation);
    colorFilter.tint = f->GetColor("tint", colorFilter.tint);
  }
}

// The textures are handed back explicitly, because dropping the shared pointers alone would not
// call ReleaseTemporary.
void EffectChain::OnDestroy() {
  ReleaseWorkingTextures();
  source_.reset();
}

void EffectChain::SetSource(std::shared_ptr<Texture> source) {
  PictureChanges::Bump();
  source_ = std::move(source);
  // Clearing the source keeps the working textures. RenderOut compares their size with the
  // target's and replaces them if it differs.
  if (!source_) return;
  if (source_->width() != workWidth_ || source_->height() != workHeight_) ReleaseWorkingTextures();
  workWidth_ = source_->width();
  workHeight_ = source_->height();
}

int EffectChain::workingTextureCount() const {
  int n = 0;
  for (const auto& w : work_) n += w ? 1 : 0;
  return n;
}

// Emptying the slots makes WorkingTexture fetch new ones at the size then in force.
void EffectChain::ReleaseWorkingTextures() {
  for (auto& w : work_) {
    if (w) RenderTexture::ReleaseTemporary(w);
    w.reset();
  }
}

// Fetched on first use, so a chain that needs one intermediate holds one texture. Slot is 0 or 1,
// and the working size must be set beforehand.
std::shared_ptr<RenderTexture> EffectChain::WorkingTexture(int slot) {
  auto& w = work_[slot];
  if (!w) w = RenderTexture::GetTemporary(workWidth_, workHeight_, 0, RenderTextureFormat::ARGB32);
  return w;
}

// Creates missing materials and reloads the mask when its path changes. A failure does not stop
// the remaining stages from being prepared, it only turns the result false. Disabled stages load
// nothing.
bool EffectChain::PrepareStages() {
  bool ok = true;
  if (chromaKey.enabled && !chromaKeyMaterial_) ok &= (chromaKeyMaterial_ = MakeMaterial(kChromaKeyShader)) != nullptr;
  if (alphaMask.enabled) {
    if (!alphaMaskMaterial_) ok &= (alphaMaskMaterial_ = MakeMaterial(kAlphaMaskShader)) != nullptr;
    if (loadedMask_ != alphaMask.mask) {  // load once per path; a failure is logged once
      // Recorded before loading, so a file that fails is not read again each frame until the path
      // changes.
      loadedMask_ = alphaMask.mask;
      maskTexture_ = alphaMask.mask.empty() ? nullptr : LoadMask(alphaMask.mask);
      if (alphaMask.mask.empty()) Log::Error("EffectChain: the alpha mask stage has no mask");
    }
    ok &= maskTexture_ != nullptr;
  }
  if (colorFilter.enabled && !colorFilterMaterial_)
    ok &= (colorFilterMaterial_ = MakeMaterial(kColorFilterShader)) != nullptr;
  return ok;
}

// Not a plain query: it may load shaders and the mask. The result of PrepareStages can be ignored
// because the sum tests each stage's resources itself.
int EffectChain::ActiveStageCount() {
  PrepareStages();
  return (chromaKey.enabled && chromaKeyMaterial_) + (alphaMask.enabled && alphaMaskMaterial_ && maskTexture_) +
         (colorFilter.enabled && colorFilterMaterial_);
}

bool EffectChain::RenderOut(RenderTexture* target) {
  if (!LUMO_MAIN_THREAD()) return false;
  PictureChanges::Bump();
  if (!target) return false;
  // A stage that is not ready is left out and the others still draw, but the final result is
  // false.
  const bool ready = PrepareStages();
  // Stages that can draw, with this frame's settings (a fixed list: this runs every frame).
  std::array<Material*, 3> stages{};
  std::size_t stageCount = 0;
  if (chromaKey.enabled && chromaKeyMaterial_) {
    Material& m = *chromaKeyMaterial_;
    m.SetColor("_KeyColor", chromaKey.keyColor);
    m.SetFloat("_Threshold", chromaKey.threshold);
    // A smoothness of 0 becomes 0.0001, so a threshold of 0.25 gives the edges 0.25 and 0.2501.
    // GLSL leaves smoothstep undefined for equal edges.
    m.SetFloat("_Smoothness", std::max(chromaKey.smoothness, kMinSmoothness));
    stages[stageCount++] = &m;
  }
  if (alphaMask.enabled && alphaMaskMaterial_ && maskTexture_) {
    Material& m = *alphaMaskMaterial_;
    m.SetTexture("_MaskTex", maskTexture_);
    m.SetFloat("_MaskUseAlpha", alphaMask.useAlpha ? 1.0f : 0.0f);
    stages[stageCount++] = &m;
  }
  if (colorFilter.enabled && colorFilterMaterial_) {
    Material& m = *colorFilterMaterial_;
    m.SetFloat("_Brightness", colorFilter.brightness);
    m.SetFloat("_Contrast", colorFilter.contrast);
    m.SetFloat("_Saturation", colorFilter.saturation);
    m.SetColor("_TintColor", colorFilter.tint);
    stages[stageCount++] = &m;
  }

  // Without a source the target is filtered in place, so the working textures must match its size.
  Texture* input = source_ ? source_.get() : target;
  if (!source_ && (workWidth_ != target->width() || workHeight_ != target->height())) {
    ReleaseWorkingTextures();
    workWidth_ = target->width();
    workHeight_ = target->height();
  }
  bool drawn = true;
  for (std::size_t i = 0; i < stageCount; ++i) {
    // The last stage writes straight into the target unless it reads from it.
    const bool last = i + 1 == stageCount;
    // With a separate source, three stages write slot 0, slot 1, then the target. When source and
    // target are the same texture, a single stage writes slot 0 and the copy after the loop brings
    // it back. The raw pointer stays valid because work_ keeps its own reference.
    RenderTexture* output = (last && input != target) ? target : WorkingTexture(static_cast<int>(i % 2)).get();
    if (output == input) output = WorkingTexture(static_cast<int>((i + 1) % 2)).get();
    if (!Graphics::Blit(*input, output, *stages[i])) {
      drawn = false;
      break;
    }
    input = output;
  }
  // Covers results still outside the target: no stages with a separate source, a single in-place
  // stage, or a chain that broke off early. A failed stage keeps drawn false even if this copy
  // succeeds.
  if (input != target) drawn &= Graphics::Blit(*input, target);
  return ready && drawn;
}


}  // namespace engine
