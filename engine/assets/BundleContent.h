#pragma once
// What a parsed bundle holds: CPU data made on the loading thread (meshes, decoded images,
// node and skin descriptions) and the GL-side assets made from it on the main thread
// (textures, materials). Internal to engine/assets.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/assets/ImportLimits.h"
#include "engine/math/Matrix4x4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vector.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"
#include "engine/render/Texture.h"
#include "engine/render/Texture2D.h"
#include "engine/render/ktx2/Ktx2Decode.h"

namespace engine {

struct NodeDesc {
  std::string name;
  Vector3 position;
  Quaternion rotation;
  Vector3 scale{1, 1, 1};
  std::vector<int> children;
  int mesh = -1;  // index into BundleContent::meshes (already paired with the node's skin)
  int skin = -1;
  std::vector<float> weights;  // initial blend-shape weights 0..100 (empty = the mesh's)
};

struct SkinDesc {
  std::vector<int> joints;  // node indices, one per bind pose
  int skeleton = -1;
};

struct MeshDesc {
  std::shared_ptr<Mesh> mesh;
  std::vector<int> materials;  // per sub-mesh; -1 = default material
  std::vector<float> weights;  // default blend-shape weights 0..100
  bool skinned = false;
};

struct TextureDesc {
  int image = -1;
  FilterMode filter = FilterMode::Trilinear;
  TextureWrapMode wrap = TextureWrapMode::Repeat;
};

struct MaterialDesc {
  std::string name;
  Color baseColor = Color::white();
  int texture = -1;  // index into textures
  bool blend = false;
  bool mask = false;
  float cutoff = 0.5f;
  bool doubleSided = false;
  bool unlit = false;
};

struct SceneDesc {
  std::string name;
  std::vector<int> roots;
};

struct BundleContent {
  std::vector<NodeDesc> nodes;
  std::vector<SkinDesc> skins;
  std::vector<MeshDesc> meshes;
  std::vector<MaterialDesc> materialDescs;
  std::vector<TextureDesc> textureDescs;
  std::vector<DecodedImage> images;  // released once the textures are made
  // Per image: GPU-compressed levels of a KTX2 image (its DecodedImage then holds only the
  // size), else null. Released with the images.
  std::vector<std::shared_ptr<const ktx2::CompressedTexture>> compressedImages;
  std::vector<SceneDesc> scenes;

  // Made on the main thread by CreateGpuAssets.
  std::vector<std::shared_ptr<Texture2D>> textures;  // per TextureDesc; null when undecodable
  std::vector<std::shared_ptr<Material>> materials;  // per MaterialDesc
  std::shared_ptr<Material> defaultMaterial;
};

// Parses a GLB (meshopt decoding, tinygltf, conversion to engine space, image decoding).
// Any thread. nullptr with *error set on a fatal problem, a file past the caps of
// ImportLimits.h included (`decodedBytes` is the file's budget of decoded data); *warnings
// gets the rest.
std::shared_ptr<BundleContent> ParseGlb(std::span<const std::uint8_t> bytes, std::string* error,
                                        std::vector<std::string>* warnings,
                                        std::vector<std::string>* imageErrors,
                                        std::size_t decodedBytes = import::kMaxBundleDecodedBytes);
// Main thread: textures (uploaded when a GL context exists) and materials.
void CreateGpuAssets(BundleContent& content);

}  // namespace engine
