#pragma once
// A render target: an RGBA8 colour texture (sampled like any texture) with an optional depth
// or depth-stencil renderbuffer, behind one framebuffer.
//
// The GL objects are made lazily: Create() makes them now; binding as the active target,
// sampling, Graphics::Blit or a compute SetTexture make them on first use. Changing size,
// depth or random-write access releases the GL objects; they are made again on next use.
//
// depth argument (bits): 0 = no depth buffer, 1..16 = DEPTH16, 17..24 = DEPTH24,
// above 24 = DEPTH24_STENCIL8 (so 32 and 128 give a depth-stencil buffer).
//
// enableRandomWrite: the colour texture is immutable RGBA8 storage (glTexStorage2D) that a
// compute shader can bind as an image (ComputeShader::SetTexture). All colour textures use
// immutable storage, so any render texture can in fact be written by compute.
//
// Ownership: hold in std::shared_ptr. Temporary targets belong to the pool while free and to
// the caller between GetTemporary and ReleaseTemporary. Main thread only.
#include <memory>

#include "engine/render/GlHandles.h"
#include "engine/render/Texture.h"

namespace engine {

// Colour formats; every format is stored as RGBA8 on GLES 3 (the names follow what callers ask
// for: 8-bit RGBA, "32-bit ARGB").
enum class RenderTextureFormat { Default, ARGB32, RGBA32 };

struct RenderTextureDescriptor {
  int width = 1;
  int height = 1;
  int depthBits = 0;
  RenderTextureFormat format = RenderTextureFormat::Default;
  bool enableRandomWrite = false;
  bool operator==(const RenderTextureDescriptor&) const = default;
};

class RenderTexture : public Texture {
 public:
  // width/height are clamped to at least 1. No GL object is made here.
  RenderTexture(int width, int height, int depthBits = 0,
                RenderTextureFormat format = RenderTextureFormat::Default);
  explicit RenderTexture(const RenderTextureDescriptor& desc);
  ~RenderTexture() override;  // also clears active() if this is it

  const RenderTextureDescriptor& descriptor() const { return desc_; }
  int depth() const { return desc_.depthBits; }
  RenderTextureFormat format() const { return desc_.format; }
  bool enableRandomWrite() const { return desc_.enableRandomWrite; }

  // Setters release the GL objects when the value changes (recreated on next use).
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);
  void SetDepth(int depthBits);
  void SetEnableRandomWrite(bool enable);
  void SetFormat(RenderTextureFormat format);

  // Makes the GL objects now. Returns false (logged) when there is no context or the
  // framebuffer is incomplete. Does nothing when already created.
  bool Create();
  // Frees the GL objects ("release its contents"); the object stays usable and is created
  // again on next use.
  void Release();
  bool IsCreated() const;

  // Framebuffer name (creating it if needed); 0 when it cannot be made.
  GLuint framebuffer();
  GLuint nativeTexture() override;
  // Binds this target for drawing (creating it if needed) and sets the viewport to its size.
  bool BindForDrawing();

  // The active render target: ReadPixels reads from it, and null means the screen. Setting it
  // binds the target's framebuffer (the screen's for null) as the draw and read framebuffer.
  // Cleared automatically when the active texture is destroyed.
  static RenderTexture* active();
  static void SetActive(RenderTexture* target);

  // The pool of temporary targets, keyed by descriptor. GetTemporary hands out a free target
  // of the same descriptor when there is one (no GL object is made once warm), else makes one.
  // The returned target is created. ReleaseTemporary puts it back under its descriptor at
  // that moment (callers may have re-sized it); releasing a target the pool did not hand out,
  // or twice, is logged and ignored.
  static std::shared_ptr<RenderTexture> GetTemporary(int width, int height, int depthBits = 0,
                                                     RenderTextureFormat format = RenderTextureFormat::Default);
  static std::shared_ptr<RenderTexture> GetTemporary(const RenderTextureDescriptor& desc);
  static void ReleaseTemporary(const std::shared_ptr<RenderTexture>& target);
  // Frame tick (the pool's frame hook on GlContext::BeginFrame): free targets unused for
  // kTemporaryIdleFrames ticks are dropped.
  static void TickTemporaryPool();
  static constexpr int kTemporaryIdleFrames = 15;
  // Pool figures for tests.
  static int temporaryCount();      // targets the pool knows (free + handed out)
  static int freeTemporaryCount();  // targets waiting for reuse
  // Drops every free target (the pool's hooks on context shutdown and reclaim, tests).
  static void ClearTemporaryPool();
  // Test-only hook: empties the pool, handed-out targets included, so a case that kept one
  // leaves nothing for the next case of the same process.
  static void ResetTemporaryPoolForTests();

 protected:
  bool hasMipmapsOnGpu() const override { return false; }

 private:
  void ChangeDescriptor(const RenderTextureDescriptor& desc);

  RenderTextureDescriptor desc_;
  GlTexture color_;
  GlRenderbuffer depth_;
  GlFramebuffer fbo_;
};

}  // namespace engine
