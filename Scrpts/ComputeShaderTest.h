#pragma once
// Test scene: a button captures the main camera's picture and runs a compute shader that blends
// a logo into it; both pictures go to data folder + "/ScreenShoot/tt_1.jpg" and "tt_2.jpg".
#include <memory>
#include <string>

#include "engine/core/Button.h"
#include "engine/core/Component.h"
#include "engine/render/ComputeShader.h"
#include "engine/render/Texture2D.h"

class ComputeShaderTest : public engine::Component {
 public:
  void ReadFields(const engine::SceneFields& fields) override;
  void Start() override;

  engine::Routine Capture();
  static std::string SaveWithTag(engine::Texture2D& tex, const std::string& tag);

  engine::Weak<engine::Button> btn;
  std::shared_ptr<engine::ComputeShader> computeShader;
  std::shared_ptr<engine::Texture2D> texLogo;
  std::shared_ptr<engine::Texture2D> texture2D;
};
