#pragma once
// Owns the avatar on screen: asks the loader for it, instantiates it, indexes its blend shapes,
// registers one value motion per driven blend shape and per head, neck and eye rig, and turns
// every face-data message into motion targets. A plain object owned by the bridge.
// Main thread only.
#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Scrpts/DigitalHumanLoader.h"
#include "engine/core/Node.h"
#include "engine/core/Object.h"
#include "engine/json/JsonValue.h"
#include "engine/math/Vector.h"
#include "engine/render/SkinnedMeshRenderer.h"

class BlendShapeValueMotion;
class GetTextureRender;
class PoseController;
class TransformEulerAnglesValueMotion;

class BlendShapeController {
 public:
  BlendShapeController() : BlendShapeController(nullptr) {}
  explicit BlendShapeController(GetTextureRender* textureRender);
  ~BlendShapeController();
  BlendShapeController(const BlendShapeController&) = delete;
  BlendShapeController& operator=(const BlendShapeController&) = delete;

  void LoadDigitalHuman(const std::string& name);
  void UpdateDigitalHuman(const engine::JsonView& jsonObject);
  void ResetBlendShapes();
  void ApplyHeadRotationToRig(engine::Vector3 eulerAngles, float zAngle);
  void ResetHeadRotationToRig();
  void OnSwitchToVideo();
  void Reset();
  void Destroy();
  void OnResize() {}
  void LoadSceneBgView(const std::string&) {}
  void SetSceneBackground(const std::string&) {}
  void UpdateDigitalHumanPose(const engine::JsonView&) {}

  // Fields, in the order the avatar set-up fills them.
  std::unique_ptr<std::map<std::string, engine::Weak<engine::SkinnedMeshRenderer>>> dictSkinnedMeshRenderers;
  std::unique_ptr<std::map<std::string, std::map<std::string, int>>> dictBlendShapesKeyValue;
  std::unique_ptr<std::map<std::string, std::map<std::string, float>>> dictBlendShapesInitValue;
  std::string currDigitalHuman;
  engine::Weak<DigitalHumanLoader> digitalHumanLoader;
  engine::Weak<engine::Node> digitalHuman;
  engine::Weak<PoseController> poseController;
  bool isUpdateChecking = false;
  engine::Weak<GetTextureRender> textureRender;
  engine::Vector2 m_EyeAngleRange{30, 20};
  engine::Vector2 m_EyeAngleOffset{0, 0};
  engine::Vector3 leftEyeEulerAnglesOffset{};
  engine::Vector3 rightEyeEulerAnglesOffset{};
  std::string leftEyeKey;
  std::string rightEyeKey;
  std::string neckRigKey;
  engine::Vector3 neckEulerAnglesOffset{};
  engine::Vector3 eulerAnglesOffset{};
  std::string headRigKey;

  // Head angle normalisation: wrap by 360 (y and z negated), clamp to ±15, ±45, ±30.
  static void FormatHeadEulerAngles(engine::Vector3& eulerAngles);
  // Two eye angles about one axis that differ by more than 10 degrees are placed 10 apart about
  // their mean, keeping their order.
  static void LimitEyePair(float& left, float& right);
  // The Euler angles (x, y, in [0, 360)) of an eye turned `vertical` degrees about -X after
  // `horizontal` degrees about Y (`mirrored`: about -Y), as the rotation's eulerAngles reads them.
  static engine::Vector2 EyeLookEulerAngles(float horizontal, float vertical, bool mirrored);
  // A face value: a number's text or a string's content parsed as a float; false (value 0)
  // when absent or not numeric. The member of `jsonObject` is read as ReadFaceValue reads it.
  static bool ParseBlendShapeValue(const engine::JsonView& jsonObject, std::string_view key, float& value);
  static bool ParseBlendShapeValue(std::string_view text, float& value);
  // One value of a face-data message: ParseBlendShapeValue of its text form (null, objects
  // and arrays fail), with a short path for plain JSON numbers.
  static bool ReadFaceValue(const engine::JsonView& value, float& out);
  // Whether a parsed face value can be followed: its weight (× 100) and, for an eye-look
  // value, its eye angle (× m_EyeAngleRange) are finite numbers.
  bool IsFollowable(float v, bool eyeLook) const;
  static void FindChildren(engine::Node* parent, std::string_view name, std::vector<engine::Node*>& children);
  static engine::Node* FindChild(engine::Node* parent, std::string_view name);

 private:
  void LoadScenode(const std::string& abName, const std::string& assetPath,
                   const DigitalHumanLoader::OnLoaded& onLoaded);
  void SetUpAvatar(const std::string& name, const DigitalHumanLoader::TemplatePtr& tmpl);
  // The part of the set-up after instantiation: shows `copy`, indexes it and registers its
  // motions (tests hand in node trees built in code).
  void InstallAvatar(const std::string& name, const std::shared_ptr<engine::Node>& copy);
  void InitSkinnedMeshRenderers(engine::Node* go);
  void ResetValueMotionMgr(const std::vector<engine::Node*>& headRigs, const std::vector<engine::Node*>& leftEyes,
                           const std::vector<engine::Node*>& rightEyes, const std::vector<engine::Node*>& neckRigs);
  void DestroyAvatar();
  // eyeLookIn, Out, Up, Down of the left eye, then of the right eye, as UpdateDigitalHuman
  // collects them from the message.
  static constexpr int kEyeValueCount = 8;
  using EyeLook = std::array<float, kEyeValueCount>;
  void ApplyEyeRotationToRig(const EyeLook& eyes);

  // What one received name drives: its blend-shape motions on every mesh (with the teeth and
  // tongue ones of the jaw names), in the order the keys are looked up, and its eye-look slot.
  struct ReceivedTargets {
    std::vector<BlendShapeValueMotion*> motions;
    int eyeSlot = -1;
  };
  // The targets of a received name, found once per set of registered motions.
  const ReceivedTargets& TargetsOf(std::size_t position, std::string_view key);
  const ReceivedTargets& FindTargets(std::string_view key);
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // What the look-up remembers is bounded whatever the host sends: the targets of at most this
  // many distinct names (later new names are looked up afresh in every message), and the name
  // met at each of the first this many positions of a message.
  static constexpr std::size_t kMaxRememberedNames = 512;
  std::unordered_map<std::string, ReceivedTargets, NameHash, std::equal_to<>> targetsByName_;
  ReceivedTargets scratchTargets_;
  // Name and targets met at each position of the last message (the names point into
  // targetsByName_, whose entries never move); a slot with no targets was not remembered.
  std::vector<std::pair<std::string_view, const ReceivedTargets*>> lastOrder_;

  // The rotation motions under the four rig keys (none where a key has no rotation motion).
  struct RigMotions {
    TransformEulerAnglesValueMotion* head = nullptr;
    TransformEulerAnglesValueMotion* neck = nullptr;
    TransformEulerAnglesValueMotion* leftEye = nullptr;
    TransformEulerAnglesValueMotion* rightEye = nullptr;
  };
  RigMotions rig_;
  // The motions belong to ValueMotionMgr: what was found in it (the per-name targets and the
  // rig motions) holds while its generation stays the one seen here, and is dropped and found
  // again, once per message, when it has moved on. Reset when a set-up re-indexes the meshes.
  void FollowRegistry();
  std::optional<std::uint64_t> registrySeen_;

  // Lets loader callbacks that outlive this object see that it is gone.
  std::shared_ptr<BlendShapeController*> alive_;

  friend struct BlendShapeControllerTestAccess;
};
