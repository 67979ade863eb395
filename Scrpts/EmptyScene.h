#pragma once
// The scene shown while the host hides the module: it only logs.
#include "engine/core/Component.h"

class EmptyScene : public engine::Component {
 public:
  void Start() override;
  void OnDestroy() override;
};
