/*
 * Start binds this object to the static listeners and then shows what was requested before the
 * scene existed: the avatar when idiotType is 0, otherwise the video. Later requests come in
 * through the listeners, which switch the video node and pass the path to the video player or to
 * blendShapeController. Face messages restart two counters that Update moves each frame, one
 * leading to the neutral pose and the other held by the output component. OnDestroy unregisters
 * everything, because the listener fields outlive the scene.
 */
#include "Scrpts/MainScene.h"

#include "Scrpts/GetTextureRender.h"
#include "Scrpts/LumoAppBridge.h"
#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/Util.h"
#include "Scrpts/Motion/ValueMotionMgr.h"
#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "Scrpts/VideoPlayerController.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"
#include "engine/core/Screen.h"


using Api = LumoAppBridgeApi;

void MainScene::ReadFields(const engine::SceneFields& f) {
  // A field the scene does not set leaves its weak pointer empty. Start reads both pointers, so
  // the fields must be read before it runs.
  if (engine::Node* n = f.GetNode("proVideoController")) proVideoController = n->GetComponent<VideoPlayerController>();
  if (engine::Node* n = f.GetNode("textureRender")) textureRender = n->GetComponent<GetTextureRender>();
}

void MainScene::Start() {
  Api::ShowLogMsg("MainScene::Start-----》");
  screenWidth = engine::Screen::width();
  screenHeight = engine::Screen::height();
  // Made before the listeners are registered, so that a face message or avatar request finds a
  // controller.
  blendShapeController = std::make_unique<BlendShapeController>(textureRender.get());
  Api::SendLogMsg("MainScene--->Start-- sceneBackgroundPath=" + Api::sceneBackgroundPath);
  Api::SetPlayVideoListener(Api::StringListener::Bind(this, &MainScene::PlayVideo));
  Api::SetSwitchIdiotTargetListener(Api::StringListener::Bind(this, &MainScene::PlayDigitalHuman));
  Api::SetSetSceneBackgroundListener(Api::StringListener::Bind(this, &MainScene::SetSceneBackground));
  Api::SetReciveBlendShapeDataListener(Api::JsonListener::Bind(this, &MainScene::OnReciveBlendShapeData));
  Api::AddScreenOrientationListener(Api::OrientationListener::Bind(this, &MainScene::ScreenOrientationOnChanged));
  // The listeners are already in place here, so returning skips only the stored avatar or video.
  if (!proVideoController || !textureRender) {
    engine::Log::Error("MainScene: the scene must set proVideoController and textureRender");
    return;
  }
  if (Api::idiotType == 0) {
    Api::SaveLogMsg("MainScene--->Start--(DigitalHuman) currPath=" + Api::idiotPath);
    if (!Api::idiotPath.empty()) blendShapeController->LoadDigitalHuman(Api::idiotPath);
    ShowVideoNode(false);
  } else {
    ShowVideoNode(true);
    Api::SaveLogMsg("MainScene--->Start--(Video) currPath=" + Api::videoPath);
    auto* video = proVideoController.get();
    if (!Api::videoPath.empty() && video->videoPlayer) video->videoPlayer->Play(Api::videoPath);
  }
}

void MainScene::ShowVideoNode(bool shown) {
  if (auto* video = proVideoController.get()) video->node()->SetActive(shown);
}

void MainScene::Update() {
  ++blendShapesInterruptedFrames;
  // The test is for equality, so the reset runs once per gap: a message sets the counter to 0, the
  // 15th Update after it resets face and head, and the 16th no longer matches.
  if (blendShapesInterruptedFrames == LumoAppBridge::RESET_FRAMES && blendShapeController) {
    blendShapeController->ResetBlendShapes();
    blendShapeController->ResetHeadRotationToRig();
  }
  // MarkActivity sets this to 60; without new activity it reaches 0 after 60 updates and stays
  // there.
  if (auto* render = textureRender.get(); render && render->stopSendScreenImgCount >= 1)
    --render->stopSendScreenImgCount;
  // Runs after the reset above, so a motion target changed there is eased in the same frame.
  ValueMotionMgr::OnUpdate();
  Loaders::WebRequesterMgr::OnUpdate();
  if (Util::ScreenSizeChanged(screenWidth, screenHeight)) {
    if (auto* video = proVideoController.get()) video->FixedHeight();
    // A size change also restarts the face counter, so the neutral reset comes 15 updates later,
    // even if it had already run.
    MarkActivity();
  }
}

void MainScene::MarkActivity() {
  blendShapesInterruptedFrames = 0;
  if (auto* render = textureRender.get()) render->stopSendScreenImgCount = LumoAppBridge::KEEP_CAPTURING;
}

void MainScene::OnDestroy() {
  Api::ShowLogMsg("MainScene::OnDestroy-----》");
  Api::SetPlayVideoListener(nullptr);
  Api::SetSwitchIdiotTargetListener(nullptr);
  Api::SetReciveBlendShapeDataListener(nullptr);
  Api::SetSetSceneBackgroundListener(nullptr);
  // This Bind is a new object equal to the one made in Start, which is enough for the removal to
  // find it.
  Api::RemoveScreenOrientationListener(Api::OrientationListener::Bind(this, &MainScene::ScreenOrientationOnChanged));
  // By now the listeners are gone, so no request can reach the controller while it is torn down.
  // The GC call comes last, so that it can reclaim what the controller released.
  if (blendShapeController) blendShapeController->Destroy();
  blendShapeController.reset();
  Api::GC();
}

void MainScene::PlayVideo(const std::string& path) {
  ShowVideoNode(true);
  if (blendShapeController) blendShapeController->OnSwitchToVideo();
  Api::SaveLogMsg("MainScene--->PlayVideo path=" + path);
  if (auto* video = proVideoController.get(); video && video->videoPlayer) video->videoPlayer->Play(path);
  // Collected at the end of the switch, when the avatar side has already been told to give way.
  Api::GC();
}

void MainScene::PlayDigitalHuman(const std::string& path) {
  ShowVideoNode(false);
  if (auto* video = proVideoController.get()) video->OnSwitchToIdiot();
  Api::SaveLogMsg("MainScene--->PlayDigitalHuman path=" + path);
  if (blendShapeController) blendShapeController->LoadDigitalHuman(path);
  Api::GC();
}

void MainScene::SetSceneBackground(const std::string& path) {
  // The path only goes to the host's log here; the caller has already stored it in
  // sceneBackgroundPath.
  Api::SaveLogMsg("MainScene--->SetSceneBackground path=" + path);
}

void MainScene::OnReciveBlendShapeData(const engine::JsonValue& message) {
  // The counters go first: any face message keeps capture at the full rate, even one that
  // fails below (the failure is dropped by the caller).
  MarkActivity();
  // The face is updated before the angles are read, because ReadHeadAngles throws on an unreadable
  // orientation. In that case the face still follows the message and the head keeps its earlier
  // target.
  if (blendShapeController) blendShapeController->UpdateDigitalHuman(message.Get("blendShapes"));
  float w = 0.0f;
  const engine::Vector3 angles = LumoAppBridge::ReadHeadAngles(message, w);
  if (blendShapeController) blendShapeController->ApplyHeadRotationToRig(angles, w);
}

void MainScene::ScreenOrientationOnChanged(int) {
  // The code is ignored: any orientation message raises the flag, even one that did not change the
  // screen.
  if (auto* render = textureRender.get()) render->isScreenOrientationChangedLock = true;
}
