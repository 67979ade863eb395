#pragma once
// A second video display component that does nothing: every operation and hook is empty and
// no code refers to it. It is kept so scenes that name it still load.
#include <cstdint>
#include <string>

#include "engine/core/Component.h"

class OrvoVideoPlayerController : public engine::Component {
 public:
  std::string videoPath;

  void ReadFields(const engine::SceneFields& fields) override;
  void Awake() override {}
  void Update() override {}
  void OnDestroy() override {}

  void OnSwitchToIdiot() {}
  void PlayVideo(const std::string& /*videoPath*/) {}
  void ResizeView() {}
  void SetRenderTexture(std::int32_t /*width*/, std::int32_t /*height*/) {}
};
