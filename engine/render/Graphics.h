#pragma once
// Drawing helpers that are not tied to a mesh: full-target blits and clears. Main thread only.
#include "engine/math/Vector.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Texture.h"
#include "engine/render/Texture2D.h"

namespace engine {

class Graphics {
 public:
  // Draws a quad covering the whole of `target` (null = the screen) that samples `source` as
  // _MainTex (uv 0,0 = bottom-left of the source, 1,1 = top-right), so the source is scaled to
  // the target's size. Without a material the built-in "Lumo/Blit" copy is used; with one,
  // the material's own shader and properties are used and its _MainTex is set to `source` for
  // this draw only (the material keeps its own texture). Blending, depth and culling are off.
  // Makes `target` the active render target, as callers of a blit expect.
  // Returns false (logged) when there is no context or no usable shader.
  static bool Blit(Texture& source, RenderTexture* target);
  static bool Blit(Texture& source, RenderTexture* target, const Material& material);
  // The same draw into a Texture2D's GL texture (RGBA32), with no render texture and no copy
  // in between; the texture's CPU pixels are left as they were. Leaves the screen active.
  static bool BlitInto(Texture& source, Texture2D& target);
  static bool BlitInto(Texture& source, Texture2D& target, const Material& material);

  // Clears the active render target (RenderTexture::active(), null = screen).
  static void Clear(bool clearDepth, bool clearColor, Color color, float depth = 1.0f);

  // Draws the full-target quad with whatever program is current (positions in clip space at
  // location 0, uv at location 2). For passes that set up their own program.
  static void DrawFullTargetQuad();

  // Frees the cached quad (GlContext::Shutdown).
  static void ReleaseCachedObjects();
};

}  // namespace engine
