/*
 * Turns a tilt angle or two shoulder positions into target rotations and eases the spine bones
 * toward them over several frames. Start collects the bones and records their rest angles. The
 * setters write only target lists, each entry being a rest angle plus an offset, and Update then
 * turns the spines a little closer to theirs. A frame counter, reset by pose messages, brings the
 * targets back to rest when those messages stop.
 */
#include "Scrpts/PoseController.h"

#include <algorithm>
#include <cmath>

#include "Scrpts/BlendShapeController.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "engine/core/ComponentRegistry.h"

using engine::Quaternion;
using engine::Vector3;


namespace {

void Collect(engine::Node* root, std::string_view name, std::vector<engine::Weak<engine::Node>>& out) {
  std::vector<engine::Node*> found;
  BlendShapeController::FindChildren(root, name, found);
  for (auto* n : found) out.emplace_back(n);
}

}  // namespace

void PoseController::Start() {
  spines.clear();
  spine1s.clear();
  necks.clear();
  headTs.clear();
  // Under the first "BNBip001" only, each node once: nested search roots would put the nodes
  // under them into the lists once per root above them.
  if (engine::Node* r = BlendShapeController::FindChild(node(), "BNBip001")) {
    Collect(r, "Spine", spines);
    Collect(r, "Spine1", spine1s);
    Collect(r, "Neck", necks);
    Collect(r, "Head_T", headTs);
  }
  // Rest angles are read before Update has turned a bone. Targets are offset from these fixed
  // values and not from the current pose, so repeated calls do not add up.
  SetInitRots(spines, spinesInitRot);
  SetInitRots(spine1s, spine1sInitRot);
  SetInitRots(necks, necksInitRot);
  SetInitRots(headTs, headTsInitRot);
  started = true;
  // With the rest angles known, a zero offset fills the target lists for the first time; later
  // calls overwrite the entries in place.
  SetShouldersRot({0, 0, 0});
  SetEarsRot({0, 0, 0});
  LumoAppBridgeApi::AddScreenOrientationListener(
      LumoAppBridgeApi::OrientationListener::Bind(this, &PoseController::SetScreenOrientation));
}

void PoseController::Update() {
  UpdateRotation(spines, spinesTargetRot);
  UpdateRotation(spine1s, spine1sTargetRot);
  ++blendShapesInterruptedFrames;
  // The equality makes this happen once, on the fifteenth Update after the last pose message. With
  // >= it would run on every later frame too and undo each new SetSpineAngle.
  if (blendShapesInterruptedFrames == 15) {
    SetShouldersRot({0, 0, 0});
    SetEarsRot({0, 0, 0});
  }
}

void PoseController::OnDestroy() {
  spines.clear();
  spine1s.clear();
  necks.clear();
  spinesInitRot.clear();
  spine1sInitRot.clear();
  necksInitRot.clear();
  spinesTargetRot.clear();
  spine1sTargetRot.clear();
  necksTargetRot.clear();
  LumoAppBridgeApi::RemoveScreenOrientationListener(
      LumoAppBridgeApi::OrientationListener::Bind(this, &PoseController::SetScreenOrientation));
}

void PoseController::SetSpineAngle(float angle) {
  // std::clamp passes NaN through: an angle that is not a finite number moves nothing.
  if (!started || !std::isfinite(angle)) return;
  const float a = std::clamp(angle, -rotMaxAngle, rotMaxAngle);
  SetShouldersRot({0, 0, a});
}

// The spines take half the angle with its sign turned: a roll of 10 becomes -5 degrees about z,
// added to each rest angle.
void PoseController::SetShouldersRot(Vector3 t) { SetTargetRotations(spinesInitRot, spinesTargetRot, t * -0.5f); }

void PoseController::SetEarsRot(Vector3 t) {
  SetTargetRotations(necksInitRot, necksTargetRot, t * -0.5f);
  SetTargetRotations(headTsInitRot, headTsTargetRot, t * 0.5f);
}

void PoseController::SetTargetRotations(const std::vector<Vector3>& initRots, std::vector<Quaternion>& targetRots,
                                        Vector3 targetAngle) {
  // No rest angles, as before Start or when no bone was found, leaves the targets empty, and
  // UpdateRotation then has nothing to apply.
  if (initRots.empty()) return;
  // Read before the loop, because the first push_back makes the list non-empty; a test inside the
  // loop would leave it with a single entry.
  const bool wasEmpty = targetRots.empty();
  for (std::size_t i = 0; i < initRots.size(); ++i) {
    const Quaternion q = Quaternion::Euler(initRots[i] + targetAngle);
    if (wasEmpty) {
      targetRots.push_back(q);
    } else if (i < targetRots.size()) {
      targetRots[i] = q;
    }
  }
}

void PoseController::UpdateRotation(const std::vector<engine::Weak<engine::Node>>& transforms,
                                    const std::vector<Quaternion>& targets) const {
  // Bones and targets are paired by index, so a group whose lists differ in length is left alone.
  if (transforms.empty() || transforms.size() != targets.size()) return;
  for (std::size_t i = 0; i < transforms.size(); ++i) {
    engine::Node* n = transforms[i].get();
    if (!n) continue;
    engine::Transform& t = n->transform();
    // Covers lerpValue of the remaining way each frame: at 0.1, a bone 5 degrees off is 4.5 off
    // after one frame and 4.05 after two. The speed therefore follows the frame rate.
    t.SetLocalRotation(Quaternion::Slerp(t.localRotation(), targets[i], lerpValue));
  }
}

void PoseController::SetInitRots(const std::vector<engine::Weak<engine::Node>>& targets,
                                 std::vector<Vector3>& initRots) {
  for (auto& w : targets)
    if (engine::Node* n = w.get()) initRots.push_back(n->transform().localEulerAngles());
}

std::optional<Vector3> PoseController::JsonDataToVector3(const engine::JsonView& data) {
  if (!data.IsObject()) return std::nullopt;
  auto x = data.TryGet("x");
  if (!x) return Vector3{0, 0, 0};
  // The type of x alone decides whether all three values are read as strings or as numbers.
  const bool asStrings = x->IsString();
  auto read = [&](const char* key) -> std::optional<float> {
    auto v = data.TryGet(key);
    if (!v) return std::nullopt;
    if (asStrings) {
      auto s = v->TryGetString();
      if (!s) return std::nullopt;
      float f;
      if (!BlendShapeController::ParseBlendShapeValue(*s, f)) return std::nullopt;
      return f;
    }
    return v->TryGetFloat();
  };
  auto vx = read("x"), vy = read("y"), vz = read("z");
  if (!vx || !vy || !vz) return std::nullopt;
  return Vector3{*vx, *vy, *vz};
}

// The comparison is with the last message that counted as a change, not the last one received, so
// slow drift adds up: steps of 0.03 in one direction pass the 0.08 limit on the third, at 0.09.
std::optional<bool> PoseController::IsChanged(const engine::JsonView& data) const {
  auto shoulders = [](const engine::JsonView& d) -> std::optional<std::pair<Vector3, Vector3>> {
    auto l = d.TryGet("left_shoulder"), r = d.TryGet("right_shoulder");
    if (!l || !r) return std::nullopt;
    auto lv = JsonDataToVector3(*l), rv = JsonDataToVector3(*r);
    if (!lv || !rv) return std::nullopt;
    return std::make_pair(*lv, *rv);
  };
  auto now = shoulders(data);
  if (!now) return std::nullopt;
  if (!prevJsonData) return true;
  auto before = shoulders(*prevJsonData);
  if (!before) return true;
  auto planar = [](Vector3 a, Vector3 b) { return std::hypot(a.x - b.x, a.y - b.y); };
  return planar(now->first, before->first) > 0.08f || planar(now->second, before->second) > 0.08f;
}

void PoseController::SetPoseData(const engine::JsonView& data) {
  if (!data.IsObject() || !data.Has("left_shoulder")) return;
  // Reset before the change test, so a person who sits still keeps the pose alive although no new
  // target is set.
  blendShapesInterruptedFrames = 0;
  auto changed = IsChanged(data);
  if (!changed || !*changed) return;
  auto l = JsonDataToVector3(data.Get("left_shoulder"));
  auto r = JsonDataToVector3(data.Get("right_shoulder"));
  if (!l || !r) return;
  // Keep an owned copy of the message for the next change test.
  prevJsonData = engine::JsonValue::Parse(data.ToJson());
  // Slope of the line between the shoulders, in degrees (57.29578 per radian). Left (0.6, 0.5) and
  // right (0.4, 0.52) give atan2(0.02, 0.2), about 5.7 degrees, which SetShouldersRot turns into
  // about -2.9 on the spines.
  float t = std::atan2(r->y - l->y, l->x - r->x) * 57.29578f;
  if (!std::isfinite(t)) return;
  t = std::clamp(t, -rotMaxAngle, rotMaxAngle);
  SetShouldersRot({0, 0, t});
}
