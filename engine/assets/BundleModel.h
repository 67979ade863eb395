#pragma once
// Places a bundle's template in a scene file, for developer scenes that show a model directly:
//   {"type": "BundleModel", "bundle": "DigitalHumans/android/girl01.bundle", "template": "girl01"}
// The bundle path is under the streaming-assets folder (or absolute). The copy is built under
// this component's node when it wakes, so components that start on that node see it; the
// bundle itself is let go at once and the copy stays.
#include <string>

#include "engine/core/Component.h"

namespace engine {

class BundleModel : public Component {
 public:
  void ReadFields(const SceneFields& fields) override;
  void Awake() override;

  std::string bundlePath;
  std::string templateName;
};

}  // namespace engine
