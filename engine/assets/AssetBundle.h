#pragma once
// Asset bundles: a bundle is a binary glTF 2.0 file (GLB). Each glTF scene is a template
// (prefab) named after the scene (an unnamed scene of a one-scene file takes the bundle's
// name); Instantiate(template) builds its node tree with renderers, materials and skins.
//
// Loading: LoadFromFile / LoadFromMemory work at once; the Async forms parse the GLB and
// decode its images on a worker thread and finish the GL work (textures, materials) on the
// main thread (MainThread::Post), completing on a later frame; a frame never waits for file
// I/O or parsing. Within a parse, a file's PNG, JPEG and WebP images decode side by side on
// short-lived threads while its meshes are built; what comes out, errors included, is what
// decoding them one by one in file order gives. A file that is not a valid GLB, or holds more
// than the caps of ImportLimits.h allow, gives no bundle and one logged error.
// Textures that cannot be decoded (KTX2/Basis, broken PNG, 0x0) leave their materials with
// the base colour and are reported in one warning; the model still loads.
//
// Conversion from glTF (right-handed, +z towards the viewer) to the engine (left-handed):
// z is negated for positions, normals, morph deltas and translations; rotations become
// (-x, -y, z, w) (the same rotation as (x, y, -z, -w)); bind matrices are mirrored (M·B·M
// with M = diag(1, 1, -1)); the triangle order is kept: negating z and reading the result in
// a left-handed frame are two mirrorings, so a face that is counter-clockwise for its glTF
// viewer is counter-clockwise on our screen too (our front faces are counter-clockwise, GL's
// default, because the projection maps the left-handed view to clip space without a flip);
// v of texture coordinates becomes 1 - v (engine textures start at the bottom row). A model that faces +z in glTF faces -z in the engine, towards a camera at
// negative z looking along +z.
//
// Unload(true) destroys the node trees made from the bundle; Unload(false) keeps them intact
// and drawable (they share the meshes, materials and textures). Either way the bundle can no
// longer give templates. Main thread only, except where stated.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/AsyncOperation.h"
#include "engine/core/Object.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vector.h"

namespace engine {

class Node;
class AssetBundle;
struct BundleContent;

// A loadable scene of a bundle.
class AssetTemplate {
 public:
  AssetTemplate(std::string name, int sceneIndex, std::shared_ptr<const BundleContent> content,
                std::weak_ptr<AssetBundle> bundle);
  const std::string& name() const { return name_; }
  // The root of an instance sits at the origin, unrotated, at scale 1.
  Vector3 localPosition() const { return {}; }
  Vector3 localEulerAngles() const { return {}; }
  Vector3 localScale() const { return {1, 1, 1}; }

 private:
  friend std::shared_ptr<Node> Instantiate(const AssetTemplate&, Node*);
  std::string name_;
  int sceneIndex_;
  std::shared_ptr<const BundleContent> content_;
  std::weak_ptr<AssetBundle> bundle_;
};

// Builds a copy of the template: a root node named like the template holding the scene's
// glTF root nodes. Under `parent`, or a root of the active scene.
std::shared_ptr<Node> Instantiate(const AssetTemplate& tmpl, Node* parent = nullptr);

class AssetBundleCreateRequest;
using AssetTemplateRequest = AsyncResult<std::shared_ptr<AssetTemplate>>;

class AssetBundle : public std::enable_shared_from_this<AssetBundle> {
 public:
  ~AssetBundle();
  AssetBundle(const AssetBundle&) = delete;
  AssetBundle& operator=(const AssetBundle&) = delete;

  // nullptr with a logged reason when the file is missing or not a valid GLB.
  static std::shared_ptr<AssetBundle> LoadFromFile(const std::string& path);
  // `name` names the bundle (a path or URL is reduced to its file stem).
  static std::shared_ptr<AssetBundle> LoadFromMemory(std::vector<std::uint8_t> bytes, std::string name = {});
  // The same over bytes the caller keeps: read where they lie, never copied.
  static std::shared_ptr<AssetBundle> LoadFromMemory(std::span<const std::uint8_t> bytes, std::string name = {});
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromFileAsync(const std::string& path);
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromMemoryAsync(std::vector<std::uint8_t> bytes,
                                                                      std::string name = {});

  const std::string& name() const { return name_; }
  bool isLoaded() const { return loaded_; }
  std::vector<std::string> GetAllTemplateNames() const;
  bool Contains(std::string_view templateName) const;
  // nullptr (logged) when unloaded or no such template.
  std::shared_ptr<AssetTemplate> LoadTemplate(std::string_view templateName);
  // Completes on a later frame; result() is nullptr when unloaded or no such template.
  std::shared_ptr<AssetTemplateRequest> LoadTemplateAsync(std::string_view templateName);
  // destroyCreated: destroy (deferred, as Node::Destroy) every node tree instantiated from
  // this bundle that still exists; otherwise leave them as they are.
  void Unload(bool destroyCreated);

  // Bundles loaded and not yet unloaded in this process (leak tests).
  static int LoadedCount();
  // Number of node trees made from this bundle that still exist.
  int liveInstanceCount() const;

  // Used by Instantiate.
  void RegisterInstance(Node* root);

 private:
  struct PrivateTag {};

 public:
  AssetBundle(PrivateTag, std::string name, std::shared_ptr<BundleContent> content);
  // Used by the loader.
  static std::shared_ptr<AssetBundle> Make(std::string name, std::shared_ptr<BundleContent> content);

 private:
  int FindScene(std::string_view templateName) const;

  std::string name_;
  std::shared_ptr<BundleContent> content_;
  bool loaded_ = true;
  std::vector<Weak<Node>> instances_;
};

// The operation of LoadFromFileAsync / LoadFromMemoryAsync.
class AssetBundleCreateRequest : public AsyncOperation {
 public:
  // The bundle, or nullptr when loading failed (see error()).
  const std::shared_ptr<AssetBundle>& assetBundle() const { return bundle_; }
  const std::string& error() const { return error_; }

  // Used by the loader.
  void FinishInternal(std::shared_ptr<AssetBundle> bundle, std::string error);

 private:
  std::shared_ptr<AssetBundle> bundle_;
  std::string error_;
};

}  // namespace engine
