/*
 * Turns named text messages from the host into changes of avatar, video, screen and system bars,
 * and drives the per-frame work behind them. The constructor binds each message name to a method;
 * Start builds the blend-shape controller and the request pool, looks up the scene's output and
 * video components, then replays video and avatar requests that came too early. Messages that
 * should keep the picture live pass through MarkActivity, which zeroes the idle-frame counter and
 * refills the capture count. Update advances that counter and, as it grows, resets the face and
 * runs the capture count down. The scene components may be missing, so they are checked at each
 * use.
 */
#include "Scrpts/LumoAppBridge.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "Scrpts/BlendShapeNamesMapper.h"
#include "Scrpts/GetTextureRender.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Util.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "Scrpts/VideoPlayerController.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/Memory.h"
#include "engine/core/Node.h"
#include "engine/core/Screen.h"
#include "engine/core/SystemBars.h"


namespace {

std::string Trim(std::string s) {
  // The unsigned char parameter matters: isspace is undefined for negative values, which the bytes
  // of non-ASCII text become where char is signed.
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.front())) s.erase(s.begin());
  while (!s.empty() && blank(s.back())) s.pop_back();
  return s;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Keeps empty fields, so "true||4" gives three parts and an empty string gives one empty part.
// ApplyBarFlags relies on this to count its fields.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = s.find(sep, start);
    // On the last part pos is npos, and substr cuts the oversized length down to the end of the
    // text.
    parts.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Names must match exactly, including case; other text is tried as a whole number. "hidden" and
// "7" both give no value, and the caller then leaves the bar's state as it is.
std::optional<engine::SystemBarState> ParseBarState(const std::string& s) {
  static const std::pair<const char*, engine::SystemBarState> names[] = {
      {"Unknown", engine::SystemBarState::Unknown},
      {"Visible", engine::SystemBarState::Visible},
      {"VisibleOverContent", engine::SystemBarState::VisibleOverContent},
      {"TranslucentOverContent", engine::SystemBarState::TranslucentOverContent},
      {"Hidden", engine::SystemBarState::Hidden}};
  for (auto& [name, state] : names)
    if (s == name) return state;
  // The range is checked before the cast, so a number outside 0 to 4 never becomes a state.
  if (auto n = LumoAppBridge::ParseInt32(s); n && *n >= 0 && *n <= 4)
    return static_cast<engine::SystemBarState>(*n);
  return std::nullopt;
}

// Throws on unreadable text instead of returning a default, which ends the whole face message in
// OnReciveBlendShapeData rather than turning the head to a made-up angle.
float ParseAngleText(const engine::JsonView& v) {
  float f = 0.0f;
  if (!BlendShapeController::ParseBlendShapeValue(v.GetString(), f)) throw std::invalid_argument("not a number");
  return f;
}

}  // namespace

LumoAppBridge::LumoAppBridge() {
  RegisterMessage("SetLumoVisibleState", [this](const std::string& a) { SetLumoVisibleState(a); });
  RegisterMessage("PlayVideo", [this](const std::string& a) { PlayVideo(a); });
  RegisterMessage("SwitchIdiotTarget", [this](const std::string& a) { SwitchIdiotTarget(a); });
  RegisterMessage("SetSceneBackground", [this](const std::string& a) { SetSceneBackground(a); });
  RegisterMessage("SetScreenCaptureType", [this](const std::string& a) { SetScreenCaptureType(a); });
  RegisterMessage("SetScreenOrientation", [this](const std::string& a) { SetScreenOrientation(a); });
  RegisterMessage("SetResolution", [this](const std::string& a) { SetResolution(a); });
  RegisterMessage("SetStatusBarFlags", [this](const std::string& a) { SetStatusBarFlags(a); });
  RegisterMessage("SetNavigationBarFlags", [this](const std::string& a) { SetNavigationBarFlags(a); });
  RegisterMessage("OnReciveBlendShapeData", [this](const std::string& a) { OnReciveBlendShapeData(a); });
  RegisterMessage("OnRecivePoseData", [this](const std::string& a) { OnRecivePoseData(a); });
}

// --- shared argument formats ---------------------------------------------------------------

bool LumoAppBridge::ParseVisible(const std::string& arg) { return !arg.empty() && Lower(Trim(arg)) == "true"; }

// Accepts one whole decimal number with blanks around it: " +12 " gives 12, while "", "12px" and
// "2147483648" give no value. The caller picks the fallback.
std::optional<std::int32_t> LumoAppBridge::ParseInt32(const std::string& text) {
  std::string s = Trim(text);
  // One leading "+" is allowed; the digits (or the "-" from_chars takes) must follow it, so
  // "+-1" is as malformed as any other text.
  if (!s.empty() && s.front() == '+') {
    // from_chars does not take a leading "+", so it is removed by hand.
    s.erase(s.begin());
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both checks are needed: ec reports missing digits and overflow, while the end pointer reveals
  // text left after the number.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Format is "dimmed|colour|state", and each field stands alone: an empty or unreadable one is
// skipped and the others still apply. "true||4" dims, leaves the colour and sets state 4.
void LumoAppBridge::ApplyBarFlags(const std::string& flags, bool statusBar) {
  if (flags.empty()) return;
  const auto fields = Split(Trim(flags), '|');
  // A wrong number of fields drops the whole message, so "true|0" changes nothing.
  if (fields.size() != 3) return;
  const std::string dimmed = Trim(fields[0]), colour = Trim(fields[1]), state = Trim(fields[2]);
  // Dimming has no per-bar variant here: status and navigation messages write the same setting,
  // and the later one wins.
  if (const std::string d = Lower(dimmed); d == "true" || d == "false") engine::SystemBars::SetDimmed(d == "true");
  if (!colour.empty()) {
    std::uint32_t c = 0;
    // The colour is a plain unsigned decimal number; a sign, a "#" or a value above 32 bits leaves
    // the colour unchanged.
    auto [end, ec] = std::from_chars(colour.data(), colour.data() + colour.size(), c);
    if (ec == std::errc() && end == colour.data() + colour.size()) {
      if (statusBar) {
        engine::SystemBars::SetStatusBarColor(c);
      } else {
        engine::SystemBars::SetNavigationBarColor(c);
      }
    }
  }
  if (auto s = ParseBarState(state)) {
    if (statusBar) {
      engine::SystemBars::SetStatusBarState(*s);
    } else {
      engine::SystemBars::SetNavigationBarState(*s);
    }
  }
}

// Angles arrive as text in radians and leave in degrees: "0.5" becomes about 28.65. w is passed on
// unconverted, and is 0 when absent. Without "orientation", or without its "x", the result is zero
// angles rather than an error, so the caller still applies a head rotation.
engine::Vector3 LumoAppBridge::ReadHeadAngles(const engine::JsonView& message, float& w) {
  w = 0.0f;
  auto orientation = message.TryGet("orientation");
  if (!orientation || !orientation->Has("x")) return {0, 0, 0};
  // An angle whose degrees overflow ("1e37" radians) fails as unreadable text does: the
  // head, neck and spine targets built from it would be NaN for good.
  auto degrees = [&](const char* axis) {
    const float d = ParseAngleText(orientation->Get(axis)) * RAD2DEG;
    if (!std::isfinite(d)) throw std::invalid_argument("angle out of range");
    return d;
  };
  const float x = degrees("x");
  const float y = degrees("y");
  const float z = degrees("z");
  if (auto wv = orientation->TryGet("w")) w = ParseAngleText(*wv);
  return {x, y, z};
}

// --- lifecycle -----------------------------------------------------------------------------

void LumoAppBridge::StartSharedServices() {
  engine::Screen::SetAutorotateToPortrait(false);
  engine::Screen::SetAutorotateToLandscapeLeft(false);
  engine::Screen::SetAutorotateToLandscapeRight(false);
  engine::Screen::SetAutorotateToPortraitUpsideDown(false);
  BlendShapeNamesMapper::Initialization();
  // Must come before the early requests are replayed: a web request made without a pool is dropped
  // with a log line.
  Loaders::WebRequesterMgr::InitRequesters(REQUESTER_COUNT);
  LumoAppBridgeApi::OnInit();
}

void LumoAppBridge::Start() {
  LumoAppBridgeApi::SendLogMsg("LumoAppBridge::Start-----》2024/11/28 8:54");
  // Created before the replay at the end, because StartVideo and SwitchAvatar silently skip a
  // missing controller.
  blendShapeController = std::make_unique<BlendShapeController>();
  StartSharedServices();
  engine::Node* renderNode = engine::Node::Find("TextureRenderObj", true);
  engine::Node* videoNode = engine::Node::Find("ObjectForVideo", true);
  if (renderNode) textureRender = renderNode->GetComponent<GetTextureRender>();
  if (videoNode) proVideoController = videoNode->GetComponent<VideoPlayerController>();
  // A missing component is only logged and startup goes on, but the screen size is then not
  // recorded here.
  if (!textureRender || !proVideoController) {
    engine::Log::Error("LumoAppBridge: the scene needs \"TextureRenderObj\" and \"ObjectForVideo\"");
  } else {
    screenWidth = engine::Screen::width();
    screenHeight = engine::Screen::height();
  }
  // From here on requests are handled as they come, with whatever the scene provides.
  started_ = true;
  // Runs after started_ is set; otherwise MarkActivity, finding no output component, would just
  // note the early activity again.
  CarryOutEarlyRequests();
}

void LumoAppBridge::RememberUntilStarted(EarlyRequest::Kind kind, const std::string& argument) {
  // The most recent request of each kind counts, in the order the last ones arrived.
  std::erase_if(earlyRequests_, [kind](const EarlyRequest& r) { return r.kind == kind; });
  // Erasing before appending moves a repeated kind to the end: avatar A, video V, avatar B replays
  // as V, then B, so the avatar is what remains on screen.
  earlyRequests_.push_back({kind, argument});
}

void LumoAppBridge::CarryOutEarlyRequests() {
  if (earlyActivity_) {
    earlyActivity_ = false;
    MarkActivity();
  }
  const std::vector<EarlyRequest> requests = std::move(earlyRequests_);
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  earlyRequests_.clear();
  for (const EarlyRequest& r : requests) {
    if (r.kind == EarlyRequest::Kind::Video) {
      StartVideo(r.argument);
    } else {
      SwitchAvatar(r.argument);
    }
  }
}

void LumoAppBridge::Update() {
  ++blendShapesInterruptedFrames;
  // Equality, not "at least", makes the reset happen once per silence; the next MarkActivity arms
  // it again by zeroing the counter.
  if (blendShapesInterruptedFrames == RESET_FRAMES && blendShapeController) {
    blendShapeController->ResetBlendShapes();
    blendShapeController->ResetHeadRotationToRig();
  }
  // Once COUNTDOWN_FRAMES frames have passed without activity, the count set by MarkActivity falls
  // by one per frame and stops at 0.
  GetTextureRender* render = textureRender.get();
  if (blendShapesInterruptedFrames >= COUNTDOWN_FRAMES && render && render->stopSendScreenImgCount >= 1)
    --render->stopSendScreenImgCount;
  ValueMotionMgr::OnUpdate();
  // Queued web requests are handed to requesters only from this call, so skipping it would leave
  // them waiting.
  Loaders::WebRequesterMgr::OnUpdate();
  // A changed screen size counts as activity even when the host sends nothing.
  if (Util::ScreenSizeChanged(screenWidth, screenHeight)) {
    if (auto* video = proVideoController.get()) video->FixedHeight();
    MarkActivity();
  }
}

void LumoAppBridge::OnDestroy() {
  LumoAppBridgeApi::SendLogMsg("LumoAppBridge::OnDestroy-----》");
  if (blendShapeController) blendShapeController->Reset();
  // The pool is static and outlives this object. Resetting it keeps pending callbacks from running
  // after the bridge is gone, and lets a later InitRequesters build a new pool.
  Loaders::WebRequesterMgr::ResetRequesters();
}

void LumoAppBridge::OnApplicationPause(bool paused) {
  LumoAppBridgeApi::ShowLogMsg("LumoAppBridge::OnApplicationPause-----》" + BoolText(paused));
}

void LumoAppBridge::OnApplicationQuit() { LumoAppBridgeApi::ShowLogMsg("LumoAppBridge::OnApplicationQuit-----》"); }

void LumoAppBridge::MarkActivity() {
  blendShapesInterruptedFrames = 0;
  if (auto* render = textureRender.get()) {
    render->stopSendScreenImgCount = KEEP_CAPTURING;
  } else if (!started_) {
    earlyActivity_ = true;  // the output component is found at start
  }
}

// --- host messages -------------------------------------------------------------------------

void LumoAppBridge::SetLumoVisibleState(const std::string& arg) {
  // Anything but "true" in any case means hidden, including "1" and empty text.
  const bool visible = ParseVisible(arg);
  // A repeated state ends here, so a second "true" does not start the capture again.
  if (visible == LumoAppBridgeApi::lumoIsVisible) return;
  LumoAppBridgeApi::ShowLogMsg("SetLumoVisibleState--->isVisible=" + arg +
                               ",lumoIsVisible=" + BoolText(LumoAppBridgeApi::lumoIsVisible));
  // While this is false, background, face and pose messages are dropped by their handlers.
  LumoAppBridgeApi::lumoIsVisible = visible;
  if (!visible) {
    engine::Memory::ReclaimUnused();
    return;
  }
  // Hiding ended the capture routine; without a restart the host would get no frame again.
  if (auto* render = textureRender.get()) {
    MarkActivity();
    render->StartCaptureScreenshot();
  }
}

void LumoAppBridge::PlayVideo(const std::string& path) {
  LumoAppBridgeApi::ShowLogMsg("LumoAppBridge:: PlayVideo-----》path=" + path);
  // Messages queued for the first frame arrive before Start has found the video display.
  if (!started_) return RememberUntilStarted(EarlyRequest::Kind::Video, path);
  StartVideo(path);
}

void LumoAppBridge::StartVideo(const std::string& path) {
  VideoPlayerController* video = proVideoController.get();
  // Without a video component the mode stays as it was, and the avatar is not told to give way.
  if (!video) return;
  LumoAppBridgeApi::idiotType = 1;
  if (blendShapeController) blendShapeController->OnSwitchToVideo();
  if (video->videoPlayer) video->videoPlayer->Play(path);
}

void LumoAppBridge::SwitchIdiotTarget(const std::string& path) {
  LumoAppBridgeApi::SendLogMsg("SwitchIdiotTarget--》idiotTarget=" + path);
  // Before Start there is no controller to load the avatar: the request waits for it.
  if (!started_) return RememberUntilStarted(EarlyRequest::Kind::Avatar, path);
  SwitchAvatar(path);
}

void LumoAppBridge::SwitchAvatar(const std::string& path) {
  // 0 marks avatar mode, 1 video mode; StartVideo sets the other value.
  LumoAppBridgeApi::idiotType = 0;
  if (auto* video = proVideoController.get()) video->OnSwitchToIdiot();
  MarkActivity();
  if (blendShapeController) blendShapeController->LoadDigitalHuman(path);
}

void LumoAppBridge::SetSceneBackground(const std::string& path) {
  LumoAppBridgeApi::SendLogMsg("SetSceneBackground[0]，imgPath=" + path);
  if (!LumoAppBridgeApi::lumoIsVisible) return;
  LumoAppBridgeApi::SendLogMsg("SetSceneBackground[1]，imgPath=" + path);
  MarkActivity();
}

void LumoAppBridge::SetScreenCaptureType(const std::string& arg) {
  // Unreadable text keeps the current capture type, whereas SetScreenOrientation falls back to 0.
  if (auto v = ParseInt32(arg)) LumoAppBridgeApi::screenCaptureType = *v;
}

void LumoAppBridge::SetScreenOrientation(const std::string& arg) {
  LumoAppBridgeApi::SetScreenOrientation(ParseInt32(arg).value_or(0));
}

void LumoAppBridge::SetStatusBarFlags(const std::string& flags) {
  LumoAppBridgeApi::ShowLogMsg("LumoAppBridge:: SetStatusBarFlags-----》flags=" + flags);
  ApplyBarFlags(flags, true);
}

void LumoAppBridge::SetNavigationBarFlags(const std::string& flags) {
  LumoAppBridgeApi::ShowLogMsg("LumoAppBridge:: SetNavigationBarFlags-----》flags=" + flags);
  ApplyBarFlags(flags, false);
}

void LumoAppBridge::OnReciveBlendShapeData(const std::string& json) {
  if (!LumoAppBridgeApi::lumoIsVisible) return;
  if (json.empty()) {
    LumoAppBridgeApi::SendLogMsg("接受到的blendShapeJsonData为空 ");
    return;
  }
  // Any failure from here on ends this message silently; what was applied stays applied.
  try {
    const engine::JsonValue message = engine::JsonValue::Parse(json);
    // A message without "blendShapes" ends here; one whose "blendShapes" is null or not an
    // object moves no blend shape but still turns the head and counts as face data.
    const engine::JsonView shapes = message.Get("blendShapes");
    if (blendShapeController) blendShapeController->UpdateDigitalHuman(shapes);
    float w = 0.0f;
    // All angles are read before anything below runs. If one is unreadable, the blend shapes above
    // have already moved, but the head stays put and the idle counter is not zeroed.
    const engine::Vector3 angles = ReadHeadAngles(message, w);
    MarkActivity();
    if (blendShapeController) blendShapeController->ApplyHeadRotationToRig(angles, w);
  } catch (const std::exception&) {
  }
}

void LumoAppBridge::OnRecivePoseData(const std::string& json) {
  if (!LumoAppBridgeApi::lumoIsVisible) return;
  if (json.empty()) {
    LumoAppBridgeApi::SendLogMsg("接受到的poseJsonData为空 ");
    return;
  }
  try {
    (void)engine::JsonValue::Parse(json);
  } catch (const std::exception& e) {
    // Malformed pose text is logged with the parser's message, while the face handler drops its
    // failures silently.
    LumoAppBridgeApi::SendLogMsg(std::string("poseJsonData解析失败--》") + e.what());
  }
}
