#pragma once
// A UI element that shows one texture (or a plain colour without one) on a Canvas.
//
// Layout, in canvas units: the anchor is a point of the canvas given as a fraction of its
// size ((0.5, 0.5) = centre); the element's pivot (fraction of its own size) sits at the
// anchor plus anchoredPosition; size is its width and height (sizeDelta). Parents between
// the canvas and the image do not move it. uvRect (x, y, w, h) selects the part of the
// texture shown, uv (0, 0) = bottom-left. Drawn with alpha blending, no depth test.
//
// Scene fields of "RawImage": "texture" (file under the content folder or Texture2D resource),
// "color", "uvRect": [x, y, w, h], "size": [w, h], "anchoredPosition": [x, y],
// "anchor": [x, y], "pivot": [x, y]. Main thread only.
#include <memory>

#include "engine/core/PictureChanges.h"
#include "engine/core/Component.h"
#include "engine/math/Vector.h"
#include "engine/render/Texture.h"

namespace engine {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class RawImage : public Component {
 public:
  const std::shared_ptr<Texture>& texture() const { return texture_; }
  void SetTexture(std::shared_ptr<Texture> texture) { PictureChanges::Set(texture_, std::move(texture)); }
  Color color() const { return color_; }
  void SetColor(Color c) { PictureChanges::Set(color_, c); }
  Rect uvRect() const { return uvRect_; }
  void SetUvRect(Rect r) { PictureChanges::Set(uvRect_, r); }
  Vector2 size() const { return size_; }
  void SetSize(Vector2 s) { PictureChanges::Set(size_, s); }
  Vector2 anchoredPosition() const { return anchoredPosition_; }
  void SetAnchoredPosition(Vector2 p) { PictureChanges::Set(anchoredPosition_, p); }
  Vector2 anchor() const { return anchor_; }
  void SetAnchor(Vector2 a) { PictureChanges::Set(anchor_, a); }
  Vector2 pivot() const { return pivot_; }
  void SetPivot(Vector2 p) { PictureChanges::Set(pivot_, p); }

  // The element's rectangle (bottom-left corner and size) on a canvas of canvasSize units.
  Rect RectOnCanvas(Vector2 canvasSize) const;

  void ReadFields(const SceneFields& fields) override;

 private:
  std::shared_ptr<Texture> texture_;
  Color color_ = Color::white();
  Rect uvRect_{0, 0, 1, 1};
  Vector2 size_{100, 100};
  Vector2 anchoredPosition_{};
  Vector2 anchor_{0.5f, 0.5f};
  Vector2 pivot_{0.5f, 0.5f};
};

}  // namespace engine
