#include "Scrpts/BlendShapeController.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Scrpts/BlendShapeNamesMapper.h"
#include "Scrpts/GetTextureRender.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Motion/BlendShapeValueMotion.h"
#include "Scrpts/Motion/TransformEulerAnglesValueMotion.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "Scrpts/PoseController.h"
#include "engine/core/Log.h"
#include "engine/math/Mathf.h"
#include "engine/math/Quaternion.h"

using engine::Quaternion;
using engine::Vector3;

namespace {

// An avatar given by a URL or a bundle file rather than by its bare name.
bool IsBundlePath(const std::string& name) {
  constexpr std::string_view kTail = ".bundle";
  return name.rfind("http", 0) == 0 ||
         (name.size() >= kTail.size() && name.compare(name.size() - kTail.size(), kTail.size(), kTail) == 0);
}

std::string BundleNameOf(const std::string& name) { return DigitalHumanLoader::BundleNameOf(name); }

std::string TextForm(const engine::JsonView& v) {
  if (v.IsObject() || v.IsArray()) return v.ToJson();
  return std::string(v.Text());
}

}  // namespace

BlendShapeController::BlendShapeController(GetTextureRender* render)
    : textureRender(render), alive_(std::make_shared<BlendShapeController*>(this)) {}

BlendShapeController::~BlendShapeController() { *alive_ = nullptr; }

// --- loading -------------------------------------------------------------------------------

void BlendShapeController::LoadDigitalHuman(const std::string& name) {
  if (name == currDigitalHuman) {
    LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader>>LoadDigitalHuman 不允许重复加载--》" + name);
    return;
  }
  currDigitalHuman = name;
  if (isUpdateChecking) {
    engine::Log::Warning("LumoEditor：在更新检查中，LoadDigitalHuman(" + name + ")方法被调用，暂时不执行");
    return;
  }
  const std::string abName = BundleNameOf(currDigitalHuman);
  const std::string assetPath =
      IsBundlePath(currDigitalHuman)
          ? currDigitalHuman
          : "Assets/DigitalHumans/" + currDigitalHuman + "/" + currDigitalHuman + ".prefab";
  std::weak_ptr<BlendShapeController*> alive = alive_;
  LoadScenode(abName, assetPath, [alive, name](const DigitalHumanLoader::TemplatePtr& tmpl) {
    auto owner = alive.lock();
    if (owner && *owner) (*owner)->SetUpAvatar(name, tmpl);
  });
}

void BlendShapeController::LoadScenode(const std::string& abName, const std::string& assetPath,
                                       const DigitalHumanLoader::OnLoaded& onLoaded) {
  const std::string tail = abName + ",assetPath=" + assetPath;
  LumoAppBridgeApi::SendLogMsg("LoadScenode(0)--->abName=" + tail);
  if (!digitalHumanLoader) {
    LumoAppBridgeApi::SendLogMsg("LoadScenode(1)--->abName=" + tail);
    if (engine::Node* loaders = engine::Node::Find("Loaders"))
      digitalHumanLoader = loaders->GetComponent<DigitalHumanLoader>();
  }
  DigitalHumanLoader* loader = digitalHumanLoader.get();
  if (!loader) {
    LumoAppBridgeApi::SendLogMsg("LoadScenode(2)--->abName=" + tail);
    if (onLoaded) onLoaded(nullptr);
    LumoAppBridgeApi::SendLogMsg("DigitalHumanLoader查找失败");
    return;
  }
  LumoAppBridgeApi::SendLogMsg("LoadScenode(3)--->abName=" + tail);
  loader->Load(assetPath, abName, onLoaded);
}

void BlendShapeController::SetUpAvatar(const std::string& name, const DigitalHumanLoader::TemplatePtr& tmpl) {
  if (!tmpl) return;
  if (!LumoAppBridgeApi::lumoIsVisible || LumoAppBridgeApi::idiotType != 0) return;
  // The most recent request wins: a template for a bundle other than the current avatar's
  // is not shown (the loader shares one fetch between names of the same bundle, so the
  // comparison is by the loader's key), but its bundle is still released.
  if (DigitalHumanLoader::BundleKey(BundleNameOf(name)) !=
      DigitalHumanLoader::BundleKey(BundleNameOf(currDigitalHuman))) {
    if (auto* loader = digitalHumanLoader.get()) loader->Unload(name, false);
    return;
  }
  std::shared_ptr<engine::Node> copy = engine::Instantiate(*tmpl);
  if (!copy) return;
  copy->transform().SetLocalPosition(tmpl->localPosition());
  copy->transform().SetLocalEulerAngles(tmpl->localEulerAngles());
  copy->transform().SetLocalScale(tmpl->localScale());
  InstallAvatar(name, copy);
}

void BlendShapeController::InstallAvatar(const std::string& name, const std::shared_ptr<engine::Node>& copy) {
  DestroyAvatar();
  digitalHuman = copy;
  poseController = copy->AddComponent<PoseController>();

  // The rig is searched under the first "Chest" only, each node collected once: a bundle of
  // nested Chest nodes would otherwise put every Head under them into the lists once per
  // Chest above it (a quarter of a million entries for a thousand levels), slerped each frame.
  std::vector<engine::Node*> leftEyes, rightEyes, heads, necks;
  if (engine::Node* chest = FindChild(copy.get(), "Chest")) {
    FindChildren(chest, "Eye_L", leftEyes);
    FindChildren(chest, "Eye_R", rightEyes);
    FindChildren(chest, "Head", heads);
    FindChildren(chest, "Neck", necks);
  }
  InitSkinnedMeshRenderers(copy.get());
  ResetValueMotionMgr(heads, leftEyes, rightEyes, necks);
  if (auto* loader = digitalHumanLoader.get()) loader->Unload(name, false);
  if (auto* render = textureRender.get()) render->protectedSendScreenImgCount = 150;
}

void BlendShapeController::InitSkinnedMeshRenderers(engine::Node* go) {
  std::vector<engine::SkinnedMeshRenderer*> renderers;
  go->GetComponentsInChildren(renderers, false);
  if (dictSkinnedMeshRenderers) dictSkinnedMeshRenderers->clear();
  dictSkinnedMeshRenderers = std::make_unique<std::map<std::string, engine::Weak<engine::SkinnedMeshRenderer>>>();
  dictBlendShapesKeyValue = std::make_unique<std::map<std::string, std::map<std::string, int>>>();
  dictBlendShapesInitValue = std::make_unique<std::map<std::string, std::map<std::string, float>>>();
  registrySeen_.reset();  // the targets found so far were built for the meshes that are gone
  for (engine::SkinnedMeshRenderer* r : renderers) {
    const int count = r->blendShapeCount();
    if (count < 1) continue;
    const std::string& n = r->node()->name();
    (*dictSkinnedMeshRenderers)[n] = engine::Weak<engine::SkinnedMeshRenderer>(r);
    auto& indices = (*dictBlendShapesKeyValue)[n];
    auto& weights = (*dictBlendShapesInitValue)[n];
    indices.clear();
    weights.clear();
    for (int i = 0; i < count; ++i) {
      const std::string shape = r->GetBlendShapeName(i);
      indices[shape] = i;
      weights[shape] = r->GetBlendShapeWeight(i);
    }
  }
}

void BlendShapeController::ResetValueMotionMgr(const std::vector<engine::Node*>& headRigs,
                                               const std::vector<engine::Node*>& leftEyes,
                                               const std::vector<engine::Node*>& rightEyes,
                                               const std::vector<engine::Node*>& neckRigs) {
  ValueMotionMgr::Reset();
  for (auto& [meshName, shapes] : *dictBlendShapesKeyValue) {
    engine::SkinnedMeshRenderer* renderer = (*dictSkinnedMeshRenderers)[meshName].get();
    for (auto& [shape, index] : shapes) {
      const std::string iosKey = BlendShapeNamesMapper::GetIOSKey(shape);
      if (iosKey.empty()) continue;
      ValueMotionMgr::AddMotion(std::make_shared<BlendShapeValueMotion>(renderer, meshName + "_" + iosKey, index));
    }
  }
  auto rig = [](const std::vector<engine::Node*>& nodes, std::string& key, Vector3& offset) {
    if (nodes.empty()) {
      key.clear();
      return;
    }
    key = nodes.front()->name();
    offset = nodes.front()->transform().localEulerAngles();
    ValueMotionMgr::AddMotion(std::make_shared<TransformEulerAnglesValueMotion>(nodes, key));
  };
  rig(headRigs, headRigKey, eulerAnglesOffset);
  rig(neckRigs, neckRigKey, neckEulerAnglesOffset);
  rig(leftEyes, leftEyeKey, leftEyeEulerAnglesOffset);
  rig(rightEyes, rightEyeKey, rightEyeEulerAnglesOffset);
}

// --- face data -----------------------------------------------------------------------------

namespace {

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Plain decimals as face data carries them ("0.123456", "1.5e-03", "-2"): when the digits
// form an integer below 2^24 and the power of ten lies within 10^±10, both are exact floats,
// so one multiplication or division rounds exactly as a full parse would (Clinger's fast
// path). Anything else is left to std::from_chars.
inline bool ParseShortDecimal(std::string_view text, float& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const start = p;
  std::uint64_t digits = 0;
  // Two digits a step: half as long a chain of multiplications per value.
  auto accumulate = [&] {
    while (end - p >= 2 && IsDigit(p[0]) && IsDigit(p[1])) {
      digits = digits * 100 + static_cast<unsigned>((p[0] - '0') * 10 + (p[1] - '0'));
      p += 2;
    }
    if (p != end && IsDigit(*p)) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
  };
  accumulate();
  const bool hasWhole = p != start;
  int exponent = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    accumulate();
    exponent = -static_cast<int>(p - fraction);
  }
  // 19 digits cannot overflow the accumulator; longer runs go to the full parse.
  if (!hasWhole || p - start > 19) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negativeExponent = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    const char* const exponentStart = p;
    int e = 0;
    while (p != end && IsDigit(*p) && p - exponentStart < 4) e = e * 10 + (*p++ - '0');
    if (p == exponentStart) return false;
    exponent += negativeExponent ? -e : e;
  }
  if (p != end || digits >= (1u << 24) || exponent < -10 || exponent > 10) return false;
  static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  float v = static_cast<float>(digits);
  v = exponent < 0 ? v / kPowers[-exponent] : v * kPowers[exponent];
  value = negative ? -v : v;
  return true;
}

}  // namespace

bool BlendShapeController::ParseBlendShapeValue(std::string_view text, float& value) {
  value = 0.0f;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // One sign: a "+" may lead, but "+-0.5" is malformed, not -0.5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  if (ParseShortDecimal(text, value)) return true;
  float v = 0.0f;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // "nan" and "inf" parse, but a weight or an eye angle cannot be eased toward them.
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

bool BlendShapeController::ParseBlendShapeValue(const engine::JsonView& jsonObject, std::string_view key,
                                                float& value) {
  value = 0.0f;
  auto v = jsonObject.TryGet(key);
  return v && ReadFaceValue(*v, value);
}

bool BlendShapeController::ReadFaceValue(const engine::JsonView& value, float& v) {
  // A number with a fraction was read when the message was parsed, to the float nearest its
  // text, which is what parsing the text again would give.
  if (value.TryGetFloat(v)) return true;
  // Other numbers' texts have no blanks or sign to strip: most take the short path directly.
  if (value.IsNumber() && ParseShortDecimal(value.Text(), v)) return true;
  v = 0.0f;
  if (value.IsNull() || value.IsObject() || value.IsArray()) return false;
  return ParseBlendShapeValue(value.Text(), v);
}

void BlendShapeController::FollowRegistry() {
  if (registrySeen_ == ValueMotionMgr::generation) return;
  targetsByName_.clear();
  lastOrder_.clear();
  rig_.head = ValueMotionMgr::GetMotionAs<TransformEulerAnglesValueMotion>(headRigKey);
  rig_.neck = ValueMotionMgr::GetMotionAs<TransformEulerAnglesValueMotion>(neckRigKey);
  rig_.leftEye = ValueMotionMgr::GetMotionAs<TransformEulerAnglesValueMotion>(leftEyeKey);
  rig_.rightEye = ValueMotionMgr::GetMotionAs<TransformEulerAnglesValueMotion>(rightEyeKey);
  registrySeen_ = ValueMotionMgr::generation;
}

const BlendShapeController::ReceivedTargets& BlendShapeController::TargetsOf(std::size_t position,
                                                                             std::string_view key) {
  // The host sends the same names in the same order message after message: the name seen at
  // this position last time is checked first, and only a different one is hashed. A position
  // whose name was not remembered (beyond the cap) holds no targets and never matches, whatever
  // the key, the empty key included.
  if (position < lastOrder_.size()) {
    const auto& [name, targets] = lastOrder_[position];
    if (targets && name == key) return *targets;
  }
  const ReceivedTargets& found = FindTargets(key);
  if (&found != &scratchTargets_ && position < kMaxRememberedNames) {
    if (position >= lastOrder_.size()) lastOrder_.resize(position + 1);
    lastOrder_[position] = {std::string_view(targetsByName_.find(key)->first), &found};
  }
  return found;
}

const BlendShapeController::ReceivedTargets& BlendShapeController::FindTargets(std::string_view key) {
  if (auto it = targetsByName_.find(key); it != targetsByName_.end()) return it->second;
  // First time this name arrives for this set of motions: look its keys up as
  // mesh + "_" + name (and, for the four jaw names, the teeth and tongue names) on every mesh.
  ReceivedTargets targets;
  const std::string name(key);
  const auto special = BlendShapeNamesMapper::GetSpecialBlendShapeKeys(name);
  for (const auto& [meshName, shapes] : *dictBlendShapesKeyValue) {
    const std::string prefix = meshName + "_";
    if (auto* m = ValueMotionMgr::GetMotionAs<BlendShapeValueMotion>(prefix + name)) targets.motions.push_back(m);
    if (special)
      for (const auto& extra : *special)
        if (auto* m = ValueMotionMgr::GetMotionAs<BlendShapeValueMotion>(prefix + extra)) targets.motions.push_back(m);
  }
  static constexpr std::string_view kEyeNames[kEyeValueCount] = {
      "eyeLookIn_L", "eyeLookOut_L", "eyeLookUp_L", "eyeLookDown_L",
      "eyeLookIn_R", "eyeLookOut_R", "eyeLookUp_R", "eyeLookDown_R"};
  for (int e = 0; e < kEyeValueCount; ++e)
    if (key == kEyeNames[e]) targets.eyeSlot = e;
  // Names outside the table are remembered too (with no targets), up to a bound, so that a
  // host sending ever new names cannot grow this without limit.
  if (targetsByName_.size() >= kMaxRememberedNames) {
    scratchTargets_ = std::move(targets);
    return scratchTargets_;
  }
  return targetsByName_.emplace(name, std::move(targets)).first->second;
}

void BlendShapeController::UpdateDigitalHuman(const engine::JsonView& jsonObject) {
  if (!jsonObject.IsObject() || jsonObject.Count() == 0) return;
  if (!dictBlendShapesKeyValue || dictBlendShapesKeyValue->empty()) return;
  FollowRegistry();
  // The eye-look values, read as the eye rig reads them (raw; the last occurrence of a name
  // counts; missing or not numeric is 0), collected on the way instead of searched again.
  EyeLook eyes{};
  std::size_t position = 0;
  for (const auto& member : jsonObject.Members()) {
    const ReceivedTargets& targets = TargetsOf(position++, member.key);
    float v = 0.0f;
    // The usual value, a number with a fraction, is read here without a call.
    bool ok = member.value.TryGetFloat(v) || ReadFaceValue(member.value, v);
    // A value whose weight or eye angle overflows is not a number the avatar can follow: it
    // fails as "nan" text does (logged, 0 for the eyes, no weight).
    if (ok && !IsFollowable(v, targets.eyeSlot >= 0)) {
      ok = false;
      v = 0.0f;
    }
    if (targets.eyeSlot >= 0) eyes[targets.eyeSlot] = v;
    if (!ok) {
      LumoAppBridgeApi::SendLogMsg(std::string(member.key) + "转化成浮点数失败---》" + TextForm(member.value));
      continue;
    }
    const float w = engine::Mathf::Clamp(v * 100.0f, 0.0f, 100.0f);
    for (BlendShapeValueMotion* m : targets.motions) m->SetValue(w);
  }
  ApplyEyeRotationToRig(eyes);
}

bool BlendShapeController::IsFollowable(float v, bool eyeLook) const {
  if (!std::isfinite(v * 100.0f)) return false;
  return !eyeLook || (std::isfinite(v * m_EyeAngleRange.x) && std::isfinite(v * m_EyeAngleRange.y));
}

void BlendShapeController::ResetBlendShapes() {
  if (!dictBlendShapesInitValue || dictBlendShapesInitValue->empty()) return;
  engine::JsonValue neutral = engine::JsonValue::Object();
  for (const auto& [meshName, shapes] : *dictBlendShapesInitValue)
    for (const auto& [shape, weight] : shapes) {
      const std::string iosKey = BlendShapeNamesMapper::GetIOSKey(shape);
      if (!iosKey.empty()) neutral.SetNumber(iosKey, static_cast<double>(weight / 100.0f));
    }
  UpdateDigitalHuman(neutral);
}

// --- head and eyes -------------------------------------------------------------------------

void BlendShapeController::FormatHeadEulerAngles(Vector3& e) {
  e.x = std::fmod(e.x, 360.0f);
  e.y = std::fmod(-e.y, 360.0f);
  e.z = std::fmod(-e.z, 360.0f);
  auto clamp = [](float v, float limit) { return std::isnan(v) ? v : std::clamp(v, -limit, limit); };
  e.x = clamp(e.x, 15.0f);
  e.y = clamp(e.y, 45.0f);
  e.z = clamp(e.z, 30.0f);
}

void BlendShapeController::ApplyHeadRotationToRig(Vector3 eulerAngles, float /*zAngle*/) {
  FollowRegistry();
  TransformEulerAnglesValueMotion* head = rig_.head;
  if (!head) return;
  if (headRigKey.empty() || neckRigKey.empty()) return;
  // Angles that are not finite numbers turn nothing (the bridge refuses them as unreadable).
  if (!std::isfinite(eulerAngles.x) || !std::isfinite(eulerAngles.y) || !std::isfinite(eulerAngles.z)) return;
  Vector3 e = eulerAngles;
  FormatHeadEulerAngles(e);
  head->SetValue(Quaternion::Euler(0.6f * e.x + eulerAnglesOffset.x, 0.6f * e.y + eulerAnglesOffset.y,
                                   0.6f * e.z + eulerAnglesOffset.z));
  if (auto* neck = rig_.neck)
    neck->SetValue(Quaternion::Euler(0.4f * e.x + neckEulerAnglesOffset.x, 0.4f * e.y + neckEulerAnglesOffset.y,
                                     0.4f * e.z + neckEulerAnglesOffset.z));
  if (auto* pose = poseController.get()) {
    float a = -0.5f * e.z;
    if (a < 0) a = std::min(a + 2.0f, 0.0f);
    if (a > 0) a = std::max(a - 2.0f, 0.0f);
    pose->SetSpineAngle(a);
  }
}

void BlendShapeController::ResetHeadRotationToRig() { ApplyHeadRotationToRig({0, 0, 0}, 0.0f); }

void BlendShapeController::LimitEyePair(float& left, float& right) {
  if (std::fabs(right - left) <= 10.0f) return;
  const float mean = (left + right) * 0.5f;
  const float half = left < right ? -5.0f : 5.0f;
  left = mean + half;
  right = mean - half;
}

engine::Vector2 BlendShapeController::EyeLookEulerAngles(float horizontal, float vertical, bool mirrored) {
  // The rotation is Rx(a) * Ry(b) with a = -vertical and b = ±horizontal. Its matrix
  //   [ cb     0    sb    ]
  //   [ sa sb  ca  -sa cb ]
  //   [-ca sb  sa   ca cb ]
  // read back as Ry(y) * Rx(x) * Rz(z) gives x = asin(sa cb) and y = atan2(sb, ca cb): the
  // same angles as building the quaternions and reading their Euler angles, with two sine and
  // cosine pairs instead of seven.
  constexpr double kRadians = 3.14159265358979323846 / 180.0;
  const double a = -static_cast<double>(vertical) * kRadians;
  const double b = (mirrored ? -1.0 : 1.0) * static_cast<double>(horizontal) * kRadians;
  const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
  const double sx = std::clamp(sa * cb, -1.0, 1.0);
  const double x = std::asin(sx);
  // Looking straight up or down the yaw and roll share one axis: the roll is folded into the
  // yaw, as Euler angles are read back everywhere else.
  const double y = std::fabs(sx) < 0.9999995 ? std::atan2(sb, ca * cb) : std::atan2(ca * sb, cb);
  constexpr double kDegrees = 180.0 / 3.14159265358979323846;
  return {engine::Mathf::Repeat360(static_cast<float>(x * kDegrees)),
          engine::Mathf::Repeat360(static_cast<float>(y * kDegrees))};
}

void BlendShapeController::ApplyEyeRotationToRig(const EyeLook& eyes) {
  if (leftEyeKey.empty() || rightEyeKey.empty()) return;
  TransformEulerAnglesValueMotion* leftEye = rig_.leftEye;
  if (!leftEye) return;
  // in, out, up, down of one eye -> its (x, y) angles, each folded to (-60, 300] and clamped.
  auto eyeAngles = [&](const float* look, bool mirrored) {
    const float h = (look[0] - look[1]) * m_EyeAngleRange.x + m_EyeAngleOffset.x;
    const float v = (look[2] - look[3]) * m_EyeAngleRange.y + m_EyeAngleOffset.y;
    const engine::Vector2 e = EyeLookEulerAngles(h, v, mirrored);
    auto fold = [](float a) { return std::clamp(a > 300.0f ? a - 360.0f : a, -30.0f, 30.0f); };
    return engine::Vector2{fold(e.x), fold(e.y)};
  };
  engine::Vector2 l = eyeAngles(&eyes[0], false);
  engine::Vector2 r = eyeAngles(&eyes[4], true);
  // Each value was checked, but in - out (or settings far beyond the defaults) can still
  // overflow: such a look turns neither eye.
  if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(r.x) || !std::isfinite(r.y)) return;
  LimitEyePair(l.x, r.x);
  LimitEyePair(l.y, r.y);
  leftEye->SetValue(Quaternion::Euler(l.x + leftEyeEulerAnglesOffset.x, l.y + leftEyeEulerAnglesOffset.y,
                                      leftEyeEulerAnglesOffset.z));
  if (auto* rightEye = rig_.rightEye)
    rightEye->SetValue(Quaternion::Euler(r.x + rightEyeEulerAnglesOffset.x, r.y + rightEyeEulerAnglesOffset.y,
                                         rightEyeEulerAnglesOffset.z));
}

// --- teardown ------------------------------------------------------------------------------

void BlendShapeController::DestroyAvatar() {
  if (engine::Node* avatar = digitalHuman.get()) engine::Node::Destroy(avatar);
  digitalHuman.reset();
  poseController.reset();
}

void BlendShapeController::Reset() {
  DestroyAvatar();
  if (dictSkinnedMeshRenderers) {
    dictSkinnedMeshRenderers->clear();
    dictSkinnedMeshRenderers.reset();
  }
  ValueMotionMgr::Reset();
}

void BlendShapeController::OnSwitchToVideo() {
  currDigitalHuman.clear();
  Reset();
}

void BlendShapeController::Destroy() {
  Reset();
  if (auto* loader = digitalHumanLoader.get()) loader->Reset();
  digitalHumanLoader.reset();
  textureRender.reset();
}

void BlendShapeController::FindChildren(engine::Node* parent, std::string_view name,
                                        std::vector<engine::Node*>& children) {
  // Depth-first, pre-order, with a stack of its own: a bundle's node tree may be deeper than
  // the thread's stack would allow recursing into.
  std::vector<engine::Node*> pending;
  if (parent) pending.push_back(parent);
  while (!pending.empty()) {
    engine::Node* n = pending.back();
    pending.pop_back();
    if (n->name() == name) children.push_back(n);
    const auto& kids = n->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (*it) pending.push_back(it->get());
  }
}

engine::Node* BlendShapeController::FindChild(engine::Node* parent, std::string_view name) {
  std::vector<engine::Node*> pending;
  if (parent) pending.push_back(parent);
  while (!pending.empty()) {
    engine::Node* n = pending.back();
    pending.pop_back();
    if (n->name() == name) return n;
    const auto& kids = n->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (*it) pending.push_back(it->get());
  }
  return nullptr;
}
