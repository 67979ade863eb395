#pragma once
// A UI canvas. In camera mode ("camera") its images are drawn on top of the 3D scene each
// time that camera renders, into whatever the camera draws into (the screen or its target
// texture), so a capture that renders the camera into a texture sees the UI too. In overlay
// mode (or camera mode without a camera) they are drawn onto the screen after every camera.
//
// Canvas units are pixels of the target divided by scaleFactor(): 1 by default; with a
// reference resolution, the scale follows the target's width (match 0) or height (match 1),
// blended in log space in between.
//
// Images are the RawImage components on the canvas node's subtree, drawn in pre-order
// (later ones on top), each shown only while its node is active in the hierarchy.
//
// Scene fields of "Canvas": "renderMode": "camera" | "overlay" (default overlay),
// "camera": node path of the camera, "referenceResolution": [w, h], "match": 0..1,
// "sortingOrder": 0 (lower drawn first). Main thread only.
#include "engine/core/PictureChanges.h"
#include "engine/core/Component.h"
#include "engine/core/Object.h"
#include "engine/math/Vector.h"

namespace engine {

class Camera;

enum class CanvasRenderMode { ScreenSpaceOverlay, ScreenSpaceCamera };

class Canvas : public Component {
 public:
  CanvasRenderMode renderMode() const { return mode_; }
  void SetRenderMode(CanvasRenderMode mode) { PictureChanges::Set(mode_, mode); }
  Camera* worldCamera() const;
  void SetWorldCamera(Camera* camera);
  Vector2 referenceResolution() const { return reference_; }
  void SetReferenceResolution(Vector2 r) { PictureChanges::Set(reference_, r); }
  float matchWidthOrHeight() const { return match_; }
  void SetMatchWidthOrHeight(float m) { PictureChanges::Set(match_, m); }
  int sortingOrder() const { return sortingOrder_; }
  void SetSortingOrder(int order) { PictureChanges::Set(sortingOrder_, order); }

  // Target pixels per canvas unit for a target of width x height.
  float scaleFactor(int width, int height) const;
  // Draws this canvas's images into the currently bound target of width x height.
  void DrawInto(int width, int height);

  // Called by cameras and the render pipeline.
  static void DrawForCamera(Camera& camera, int width, int height);
  static void DrawOverlays();

  void Awake() override;
  void ReadFields(const SceneFields& fields) override;

 private:
  CanvasRenderMode mode_ = CanvasRenderMode::ScreenSpaceOverlay;
  Weak<Node> cameraNode_;
  Vector2 reference_{};
  float match_ = 0.0f;
  int sortingOrder_ = 0;
};

}  // namespace engine
