#pragma once
// The host's receiver when the whole module lives in one scene: turns each host message into
// calls on the other classes and runs the per-frame housekeeping (frames without face data,
// value motions, the request pool, screen-size changes).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Scrpts/BlendShapeController.h"
#include "engine/core/Component.h"
#include "engine/json/JsonValue.h"
#include "engine/math/Vector.h"

class GetTextureRender;
class VideoPlayerController;

class LumoAppBridge : public engine::Component {
 public:
  static constexpr int RESET_FRAMES = 15;       // frames without face data before face and head go neutral
  static constexpr int COUNTDOWN_FRAMES = 16;   // from here on the keep-capturing counter counts down
  static constexpr int KEEP_CAPTURING = 60;     // value of the keep-capturing counter on activity
  static constexpr int REQUESTER_COUNT = 5;
  static constexpr float RAD2DEG = 57.29578f;

  LumoAppBridge();

  void Start() override;
  void Update() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationQuit() override;

  // Host messages.
  void SetLumoVisibleState(const std::string& arg);
  void PlayVideo(const std::string& path);
  void SwitchIdiotTarget(const std::string& path);
  void SetSceneBackground(const std::string& path);
  // These four need no bridge of their own; the start scene handles the same messages with them.
  static void SetScreenCaptureType(const std::string& arg);
  static void SetScreenOrientation(const std::string& arg);
  void SetResolution(const std::string&) {}
  static void SetStatusBarFlags(const std::string& flags);
  static void SetNavigationBarFlags(const std::string& flags);
  void OnReciveBlendShapeData(const std::string& json);
  void OnRecivePoseData(const std::string& json);

  // The start-up both receivers share: automatic rotation off, the blend-shape name table, the
  // request pool and the host's "onLumoInit".
  static void StartSharedServices();

  // Argument formats shared with the start scene.
  static bool ParseVisible(const std::string& arg);
  // A signed 32-bit decimal (blanks around it allowed); none otherwise.
  static std::optional<std::int32_t> ParseInt32(const std::string& text);
  // "dimmed|colour|state" applied to one bar; anything but exactly three fields is ignored.
  static void ApplyBarFlags(const std::string& flags, bool statusBar);
  // Head angles of a face-data message in degrees, and w; throws on an unreadable "orientation".
  static engine::Vector3 ReadHeadAngles(const engine::JsonView& message, float& w);
  static std::string BoolText(bool b) { return b ? "True" : "False"; }

  engine::Weak<GetTextureRender> textureRender;
  std::unique_ptr<BlendShapeController> blendShapeController;
  engine::Weak<VideoPlayerController> proVideoController;
  int blendShapesInterruptedFrames = 0;
  int screenWidth = 0, screenHeight = 0;

 private:
  void MarkActivity();
  void StartVideo(const std::string& path);
  void SwitchAvatar(const std::string& path);

  // Host messages queued for the first frame are delivered before Start has made the
  // controller and found the video display: a video or avatar request that arrives then is
  // remembered (the most recent of each kind) and carried out at the end of Start, in the
  // order those requests arrived. Activity (face data, a background) seen then restarts the
  // keep-capturing counter once the output component is found.
  struct EarlyRequest {
    enum class Kind { Video, Avatar } kind;
    std::string argument;
  };
  void RememberUntilStarted(EarlyRequest::Kind kind, const std::string& argument);
  void CarryOutEarlyRequests();
  bool started_ = false;
  bool earlyActivity_ = false;
  std::vector<EarlyRequest> earlyRequests_;
};
