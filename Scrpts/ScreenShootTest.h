#pragma once
// Test scene: a button captures the main camera's picture and saves it once as it is and once
// mirrored through a material, under data folder + "/ScreenShoot/".
#include <memory>
#include <string>

#include "engine/core/Button.h"
#include "engine/core/Component.h"
#include "engine/render/Material.h"
#include "engine/render/Texture2D.h"

class ScreenShootTest : public engine::Component {
 public:
  void ReadFields(const engine::SceneFields& fields) override;
  void Start() override;

  // Captures and writes both pictures at the end of the frame; returns their paths when done.
  engine::Routine Capture();
  // data folder + "/ScreenShoot/" + local time (24-hour clock) + suffix + ".jpg", PNG inside.
  static std::string SaveShot(engine::Texture2D& tex, const std::string& suffix);

  engine::Weak<engine::Button> btn;
  std::shared_ptr<engine::Material> mirror;
  std::shared_ptr<engine::Texture2D> texture2D;
  std::string lastPlainPath, lastMirrorPath;
};
