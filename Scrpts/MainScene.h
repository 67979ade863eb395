#pragma once
// The main scene of the two-scene arrangement: built on every show, torn down on every hide.
// It registers the listeners the start scene's messages reach it through, shows the stored
// avatar or video, and runs the per-frame housekeeping.
#include <memory>
#include <string>

#include "Scrpts/BlendShapeController.h"
#include "engine/core/Component.h"
#include "engine/json/JsonValue.h"

class GetTextureRender;
class VideoPlayerController;

class MainScene : public engine::Component {
 public:
  void ReadFields(const engine::SceneFields& fields) override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // Listeners.
  void PlayVideo(const std::string& path);
  void PlayDigitalHuman(const std::string& path);
  void SetSceneBackground(const std::string& path);
  void OnReciveBlendShapeData(const engine::JsonValue& message);
  void ScreenOrientationOnChanged(int code);

  engine::Weak<VideoPlayerController> proVideoController;
  engine::Weak<GetTextureRender> textureRender;
  std::unique_ptr<BlendShapeController> blendShapeController;
  int blendShapesInterruptedFrames = 0;
  int screenWidth = 0, screenHeight = 0;

 private:
  void MarkActivity();
  void ShowVideoNode(bool shown);
};
