#pragma once
// Rolls the avatar's spine so the torso follows a head tilt (SetSpineAngle) or the shoulder
// line of pose data (SetPoseData), and returns it to rest when pose data stops.
// Attached to every avatar by the blend-shape controller; lives and dies with it.
#include <optional>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Node.h"
#include "engine/json/JsonValue.h"
#include "engine/math/Quaternion.h"

class PoseController : public engine::Component {
 public:
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void SetSpineAngle(float angle);
  void SetPoseData(const engine::JsonView& jsonData);

  std::vector<engine::Weak<engine::Node>> spines, spine1s, necks, headTs;
  std::vector<engine::Vector3> spinesInitRot, spine1sInitRot, necksInitRot, headTsInitRot;
  std::vector<engine::Quaternion> spinesTargetRot, spine1sTargetRot, necksTargetRot, headTsTargetRot;
  int blendShapesInterruptedFrames = 0;
  float lerpValue = 0.1f;
  float rotMaxAngle = 10.0f;
  std::optional<engine::JsonValue> prevJsonData;
  bool started = false;

  // A shoulder position: "x", "y", "z" as decimal strings (when "x" is a string) or as
  // floating-point numbers; none when unreadable. An object without "x" is (0, 0, 0).
  static std::optional<engine::Vector3> JsonDataToVector3(const engine::JsonView& jsonData);

 private:
  void SetShouldersRot(engine::Vector3 targetAngle);
  void SetEarsRot(engine::Vector3 targetAngle);
  static void SetTargetRotations(const std::vector<engine::Vector3>& initRots,
                                 std::vector<engine::Quaternion>& targetRots, engine::Vector3 targetAngle);
  void UpdateRotation(const std::vector<engine::Weak<engine::Node>>& transforms,
                      const std::vector<engine::Quaternion>& targetRotations) const;
  static void SetInitRots(const std::vector<engine::Weak<engine::Node>>& targets,
                          std::vector<engine::Vector3>& initRots);
  // True when either shoulder moved more than 0.08 in the x-y plane; none when unreadable.
  std::optional<bool> IsChanged(const engine::JsonView& jsonData) const;
  void SetScreenOrientation(int screenOrientation) { (void)screenOrientation; }
};
