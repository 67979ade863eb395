#pragma once
// The background picture behind the avatar: the main texture of the first mesh renderer's
// material on this node or below. Swapped for a host image (local file, or http(s) URL cached
// under persistent data "/bg/"), and the node scaled so the image keeps its aspect ratio and
// covers the view. An empty path restores the scene's own picture.
#include <memory>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Node.h"
#include "engine/math/Vector.h"
#include "engine/render/Material.h"
#include "engine/render/Texture2D.h"

class SceneBgController : public engine::Component {
 public:
  static constexpr float REFERENCE_ASPECT = 1.78f;
  static constexpr float PORTRAIT_LIMIT = 1.33f;

  void Start() override;
  void Update() override;

  void SetSceneBackground(const std::string& imgPath);
  void LoadLocalFile(const std::string& imgPath);
  void OnResize();
  void SetHorizontalBackground();
  void SetHorizontalBackground(float texScale);
  void SetVerticalBackground();
  void SetDefaultBackground() { SetHorizontalBackground(REFERENCE_ASPECT); }

  // Cache path of a remote image: persistent data + "/bg/" + the URL's last segment; empty
  // when that segment is not a plain file name.
  static std::string CachePath(const std::string& url);

  engine::Weak<engine::Node> sceneBgView;
  std::string mainSceneBackground;
  std::shared_ptr<engine::Texture2D> mainSceneBackgroundTex2d;
  std::shared_ptr<engine::Texture> mainSceneBackgroundDefaultTex2d;
  engine::Vector2 defaultHorizontalRate{1.78f, 1.0f};
  engine::Vector2 defaultVerticalRate{0.56f, 1.0f};
  int screenWidth = 0, screenHeight = 0;

 private:
  engine::Material* BackgroundMaterial() const;
  void SetScale(float x, float y);
};
