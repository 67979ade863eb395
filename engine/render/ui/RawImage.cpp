/*
 * Places an image's rectangle on its canvas and reads its settings from scene fields.
 */
#include "engine/render/ui/RawImage.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/SceneFields.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/Texture2D.h"

namespace engine {


Rect RawImage::RectOnCanvas(Vector2 canvasSize) const {
  // On an 800x600 canvas, a 100x100 image with centred anchor and pivot and position (10, 0) has
  // its pivot at (410, 300) and its corner at (360, 250).
  const float px = anchor_.x * canvasSize.x + anchoredPosition_.x;
  const float py = anchor_.y * canvasSize.y + anchoredPosition_.y;
  return Rect{px - pivot_.x * size_.x, py - pivot_.y * size_.y, size_.x, size_.y};
}

void RawImage::ReadFields(const SceneFields& f) {
  // A missing texture field keeps the current texture.
  if (f.Has("texture")) texture_ = LoadSceneTexture(f.GetString("texture"));
  color_ = f.GetColor("color", Color::white());
  const Vector4 uv = f.GetVector4("uvRect", Vector4{0, 0, 1, 1});
  uvRect_ = Rect{uv.x, uv.y, uv.z, uv.w};
  size_ = f.GetVector2("size", size_);
  anchoredPosition_ = f.GetVector2("anchoredPosition", anchoredPosition_);
  anchor_ = f.GetVector2("anchor", anchor_);
  pivot_ = f.GetVector2("pivot", pivot_);
}

}  // namespace engine
