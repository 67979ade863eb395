// The only translation unit that compiles tinygltf's implementation.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <stb_image.h>
#include <stb_image_write.h>
#include <tiny_gltf.h>

#include "tools/lumo-avatar-gen/AvatarGlb.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tools/lumo-avatar-gen/AvatarParts.h"

namespace avatar {

namespace {

// Collects one glTF model whose binary data all lies in buffer 0. The Add methods append and
// return the new element's index, which stays valid because nothing is removed. References to
// elements do not survive later additions, so callers keep indices.
class ModelBuilder {
 public:
  ModelBuilder() {
    model_.asset.version = "2.0";
    model_.asset.generator = "lumo-avatar-gen";
    // AddView writes to buffers[0] without a check, so the buffer must exist before the first Add
    // call.
    model_.buffers.emplace_back();
  }

  tinygltf::Model& model() { return model_; }

  // Narrows the doubles to packed floats. glTF requires bounds on POSITION accessors, so callers
  // ask for them there and leave them out for normals.
  int AddVec3(const std::vector<Vec3>& values, bool withBounds) {
    std::vector<float> flat;
    flat.reserve(values.size() * 3);
    for (const Vec3& v : values) flat.insert(flat.end(), {float(v.x), float(v.y), float(v.z)});
    const int accessor = AddAccessor(flat.data(), flat.size() * sizeof(float), values.size(),
                                     TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                     TINYGLTF_TARGET_ARRAY_BUFFER);
    if (withBounds) {
      std::vector<double> lo(3, 0.0), hi(3, 0.0);
      // Bounds come from the narrowed floats, so they match the stored values exactly; bounds
      // taken from the doubles could differ by rounding. The first three floats seed x, y and z,
      // so data that is wholly negative does not keep 0 as its maximum.
      for (size_t i = 0; i < flat.size(); ++i) {
        const size_t axis = i % 3;
        if (i < 3 || flat[i] < lo[axis]) lo[axis] = flat[i];
        if (i < 3 || flat[i] > hi[axis]) hi[axis] = flat[i];
      }
      model_.accessors[accessor].minValues = lo;
      model_.accessors[accessor].maxValues = hi;
    }
    return accessor;
  }

  int AddVec2(const std::vector<Vec2>& values) {
    std::vector<float> flat;
    for (const Vec2& v : values) flat.insert(flat.end(), {float(v.x), float(v.y)});
    return AddAccessor(flat.data(), flat.size() * sizeof(float), values.size(),
                       TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT,
                       TINYGLTF_TARGET_ARRAY_BUFFER);
  }

  // A joint slot whose weight is zero names joint 0: a reader must not take an unused slot
  // for an influence (the glTF validator warns about any other index there).
  int AddJoints(std::vector<std::array<uint16_t, 4>> values, const std::vector<std::array<float, 4>>& weights) {
    for (size_t v = 0; v < values.size() && v < weights.size(); ++v)
      for (int k = 0; k < 4; ++k)
        if (weights[v][k] == 0.0f) values[v][k] = 0;
    return AddAccessor(values.data(), values.size() * sizeof(values[0]), values.size(),
                       TINYGLTF_TYPE_VEC4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                       TINYGLTF_TARGET_ARRAY_BUFFER);
  }

  int AddWeights(const std::vector<std::array<float, 4>>& values) {
    return AddAccessor(values.data(), values.size() * sizeof(values[0]), values.size(),
                       TINYGLTF_TYPE_VEC4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                       TINYGLTF_TARGET_ARRAY_BUFFER);
  }

  // Picks the index width from the vertex count. With 65535 vertices the highest index is 65534
  // and 16 bits do. With 65536 it would be 65535, which glTF reserves as the primitive restart
  // value, so 32 bits are used.
  int AddIndices(const std::vector<uint32_t>& indices, size_t vertexCount) {
    if (vertexCount < 65536) {
      std::vector<uint16_t> narrow(indices.begin(), indices.end());
      return AddAccessor(narrow.data(), narrow.size() * 2, narrow.size(), TINYGLTF_TYPE_SCALAR,
                         TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                         TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    }
    return AddAccessor(indices.data(), indices.size() * 4, indices.size(), TINYGLTF_TYPE_SCALAR,
                       TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                       TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  }

  // Target 0 leaves the view without a buffer target, since matrices are neither vertex attributes
  // nor indices.
  int AddMatrices(const std::vector<std::array<float, 16>>& values) {
    return AddAccessor(values.data(), values.size() * sizeof(values[0]), values.size(),
                       TINYGLTF_TYPE_MAT4, TINYGLTF_COMPONENT_TYPE_FLOAT, 0);
  }

  // Colour textures carry no alpha, so they are written as JPEG: a loader decodes a
  // baseline JPEG several times faster than a deflated PNG of the same size, and the face
  // texture's decode dominated loading the bundle. Quality 94 keeps the lash lines and the
  // brow hairs free of visible ringing.
  int AddJpeg(const std::string& name, const Image& img) {
    constexpr int kQuality = 94;
    std::vector<unsigned char> jpeg;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
          auto* out = static_cast<std::vector<unsigned char>*>(context);
          const auto* bytes = static_cast<const unsigned char*>(data);
          out->insert(out->end(), bytes, bytes + size);
        },
        &jpeg, img.width, img.height, 3, img.rgb.data(), kQuality);
    tinygltf::Image image;
    image.name = name;
    image.mimeType = "image/jpeg";
    // The encoded bytes sit in buffer 0 beside the geometry, so the image needs no URI or separate
    // file.
    image.bufferView = AddView(jpeg.data(), jpeg.size(), 0);
    model_.images.push_back(std::move(image));
    tinygltf::Texture texture;
    texture.name = name;
    texture.source = static_cast<int>(model_.images.size()) - 1;
    texture.sampler = Sampler();
    model_.textures.push_back(std::move(texture));
    return static_cast<int>(model_.textures.size()) - 1;
  }

  // One glTF mesh; each primitive gets the vertices (and their morph deltas) of its own
  // index range. A loader takes every primitive's attributes as vertices of their own, so
  // primitives sharing one set would have it read, and each morph target scanned, once per
  // primitive.
  int AddMesh(const MeshData& mesh) {
    tinygltf::Mesh out;
    out.name = mesh.name;
    tinygltf::Value::Array names;
    for (const MorphTarget& target : mesh.targets) {
      names.emplace_back(target.name);
      // Every shape starts at weight 0, so the mesh rests in its neutral form.
      out.weights.push_back(0.0);
    }
    for (const Primitive& prim : mesh.primitives) {
      // Takes the span from the lowest to the highest index used; the primitive needs at least one
      // index. Indices {10, 12, 11} give first 10 and count 3, so vertices 10 to 12 are copied.
      // Unused vertices inside the span are copied too, so primitives should use compact ranges.
      const auto [lo, hi] = std::minmax_element(prim.indices.begin(), prim.indices.end());
      const size_t first = *lo, count = size_t(*hi) - first + 1;
      auto range = [&](const auto& values) {
        using Vector = std::decay_t<decltype(values)>;
        return Vector(values.begin() + first, values.begin() + first + count);
      };
      tinygltf::Primitive p;
      p.attributes["POSITION"] = AddVec3(range(mesh.positions), true);
      p.attributes["NORMAL"] = AddVec3(range(mesh.normals), false);
      p.attributes["TEXCOORD_0"] = AddVec2(range(mesh.uvs));
      if (!mesh.joints.empty()) {
        p.attributes["JOINTS_0"] = AddJoints(range(mesh.joints), range(mesh.weights));
        p.attributes["WEIGHTS_0"] = AddWeights(range(mesh.weights));
      }
      // Each primitive gets all targets in the mesh's order, even those that do not move it, since
      // glTF wants the same number of targets in every primitive and one weight list serves them
      // all.
      for (const MorphTarget& target : mesh.targets) {
        std::map<std::string, int> t;
        t["POSITION"] = AddVec3(range(target.positionDeltas), true);
        t["NORMAL"] = AddVec3(range(target.normalDeltas), false);
        p.targets.push_back(std::move(t));
      }
      // Shifts the indices to the copied range: {10, 12, 11} with first 10 becomes {0, 2, 1}.
      // Without it they would point past the primitive's own vertices.
      std::vector<uint32_t> local(prim.indices);
      for (uint32_t& i : local) i -= static_cast<uint32_t>(first);
      p.indices = AddIndices(local, count);
      p.material = prim.material;
      p.mode = TINYGLTF_MODE_TRIANGLES;
      out.primitives.push_back(std::move(p));
    }
    if (!names.empty()) {
      // glTF has no field for shape names; extras.targetNames is the usual convention. Name i
      // belongs to target i, so both lists must keep the same order.
      tinygltf::Value::Object extras;
      extras["targetNames"] = tinygltf::Value(names);
      out.extras = tinygltf::Value(extras);
    }
    model_.meshes.push_back(std::move(out));
    return static_cast<int>(model_.meshes.size()) - 1;
  }

  // The translation is relative to the parent set later through Parent. A zero offset is left out,
  // which glTF reads as no movement. No rotation or scale is set, and InverseBindAt depends on
  // that.
  int AddNode(const std::string& name, const Vec3& translation = {}) {
    tinygltf::Node node;
    node.name = name;
    if (translation.x != 0 || translation.y != 0 || translation.z != 0) {
      node.translation = {float(translation.x), float(translation.y), float(translation.z)};
    }
    model_.nodes.push_back(std::move(node));
    return static_cast<int>(model_.nodes.size()) - 1;
  }

  // Only appends, so call it once for each child: a glTF node may have one parent at most.
  void Parent(int parent, int child) { model_.nodes[parent].children.push_back(child); }

 private:
  // Pads with zeros to a multiple of 4 before appending, because accessor data must be aligned to
  // its component size. Three 16-bit indices take 6 bytes, so if they start at 0 the next view
  // starts at 8. The padding is not part of any view's length.
  int AddView(const void* data, size_t bytes, int target) {
    std::vector<unsigned char>& buffer = model_.buffers[0].data;
    while (buffer.size() % 4 != 0) buffer.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer.size();
    view.byteLength = bytes;
    view.target = target;
    const auto* begin = static_cast<const unsigned char*>(data);
    buffer.insert(buffer.end(), begin, begin + bytes);
    model_.bufferViews.push_back(std::move(view));
    return static_cast<int>(model_.bufferViews.size()) - 1;
  }

  // Gives every accessor a view of its own, so its offset is 0 and its elements are tightly
  // packed. `bytes` must equal `count` times the element size.
  int AddAccessor(const void* data, size_t bytes, size_t count, int type, int componentType,
                  int target) {
    tinygltf::Accessor accessor;
    accessor.bufferView = AddView(data, bytes, target);
    accessor.byteOffset = 0;
    accessor.count = count;
    accessor.type = type;
    accessor.componentType = componentType;
    model_.accessors.push_back(std::move(accessor));
    return static_cast<int>(model_.accessors.size()) - 1;
  }

  // Created on first use and then shared by every texture, so the index is always 0.
  int Sampler() {
    if (model_.samplers.empty()) {
      tinygltf::Sampler sampler;
      sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
      sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
      sampler.wrapS = TINYGLTF_TEXTURE_WRAP_REPEAT;
      sampler.wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
      model_.samplers.push_back(sampler);
    }
    return 0;
  }

  tinygltf::Model model_;
};

// The colour multiplies the texture, so textured materials pass white to leave it unchanged.
// Texture -1 means none.
tinygltf::Material MakeMaterial(const std::string& name, std::array<double, 3> colour,
                                double roughness, int texture = -1, bool doubleSided = false) {
  tinygltf::Material m;
  m.name = name;
  m.pbrMetallicRoughness.baseColorFactor = {colour[0], colour[1], colour[2], 1.0};
  // Must be set, as glTF's default is 1, fully metallic.
  m.pbrMetallicRoughness.metallicFactor = 0.0;
  m.pbrMetallicRoughness.roughnessFactor = roughness;
  m.pbrMetallicRoughness.baseColorTexture.index = texture;
  m.doubleSided = doubleSided;
  return m;
}

// Takes the joint's position in model space, not its offset from the parent. For a joint at (0,
// 1.5, 0) the last column is (0, -1.5, 0, 1), which moves a vertex at the joint to the origin. The
// joint's own transform then puts it back, so the rest pose leaves the mesh unchanged.
std::array<float, 16> InverseBindAt(const Vec3& jointPosition) {
  // Column-major translation by -jointPosition (joints carry no rotation at rest).
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
          float(-jointPosition.x), float(-jointPosition.y), float(-jointPosition.z), 1};
}

// Fills the builder in dependency order: geometry, textures, the materials that name them, nodes,
// then the skin and the scene that refer to nodes.
void BuildModel(ModelBuilder& builder) {
  const FaceModel face;
  const RigLayout rig;
  // The same grid goes to BuildFace and PaintFaceTexture, so the mesh and its picture follow one
  // layout.
  const FaceGrid grid = MakeFaceGrid(face);
  std::vector<double> bodyRowY;
  // Also fills bodyRowY, which PaintBodyTexture needs below, so the body must be built before its
  // texture is painted.
  MeshData body = BuildBody(rig, bodyRowY);
  MeshData faceMesh = BuildFace(face, grid);
  MeshData teeth = BuildTeeth(face);
  MeshData tongue = BuildTongue(face);
  MeshData hair = BuildHair(face);
  // The body is left out, as it is not bound to the head alone. The eyes are left out too: they
  // get no skin and follow their nodes.
  for (MeshData* m : {&faceMesh, &teeth, &tongue, &hair}) BindToHead(*m, rig);

  tinygltf::Model& model = builder.model();
  const int faceTexture = builder.AddJpeg("FaceSkin", PaintFaceTexture(face, grid));
  const int irisTexture = builder.AddJpeg("Iris", PaintIrisTexture());
  const int eyeWhiteTexture = builder.AddJpeg("EyeWhite", PaintEyeWhiteTexture());
  const int hairTexture = builder.AddJpeg("Hair", PaintHairTexture());
  const int bodyTexture = builder.AddJpeg("Body", PaintBodyTexture(bodyRowY));
  // The constants are the material indices the primitives carry, so each slot is filled by
  // constant and not by order of appending.
  model.materials.resize(kMaterialCount);
  model.materials[kSkinFace] = MakeMaterial("Skin", {1, 1, 1}, 0.55, faceTexture);
  model.materials[kMouthInside] = MakeMaterial("MouthInside", {0.30, 0.06, 0.07}, 0.8, -1, true);
  model.materials[kTeeth] = MakeMaterial("Teeth", {0.95, 0.94, 0.90}, 0.35);
  model.materials[kTongue] = MakeMaterial("Tongue", {0.62, 0.20, 0.22}, 0.45);
  model.materials[kEyeWhite] = MakeMaterial("EyeWhite", {1, 1, 1}, 0.3, eyeWhiteTexture);
  model.materials[kIris] = MakeMaterial("Iris", {1, 1, 1}, 0.2, irisTexture);
  model.materials[kPupil] = MakeMaterial("Pupil", {0.005, 0.005, 0.006}, 0.2);
  model.materials[kHair] = MakeMaterial("Hair", {1, 1, 1}, 0.5, hairTexture);
  model.materials[kBody] = MakeMaterial("Body", {1, 1, 1}, 0.8, bodyTexture);

  // Rig: BNBip001 > Spine > Spine1 > Chest > Neck > Head > {Eye_L, Eye_R, Head_T}.
  const int hips = builder.AddNode("BNBip001", rig.hips);
  const int spine = builder.AddNode("Spine", rig.spine - rig.hips);
  const int spine1 = builder.AddNode("Spine1", rig.spine1 - rig.spine);
  const int chest = builder.AddNode("Chest", rig.chest - rig.spine1);
  const int neck = builder.AddNode("Neck", rig.neck - rig.chest);
  const int head = builder.AddNode("Head", rig.head - rig.neck);
  // Used as they are, without subtracting the head, so these are offsets from the Head joint; the
  // same holds for headTopOffset.
  const int eyeL = builder.AddNode("Eye_L", face.eye[0]);
  const int eyeR = builder.AddNode("Eye_R", face.eye[1]);
  const int headTop = builder.AddNode("Head_T", rig.headTopOffset);
  builder.Parent(hips, spine);
  builder.Parent(spine, spine1);
  builder.Parent(spine1, chest);
  builder.Parent(chest, neck);
  builder.Parent(neck, head);
  builder.Parent(head, eyeL);
  builder.Parent(head, eyeR);
  builder.Parent(head, headTop);

  // Each eye mesh is added once and used by both eyes, so it must be modelled around the eye's
  // centre.
  const int whiteMesh = builder.AddMesh(BuildEyeWhite(face));
  const int irisMesh = builder.AddMesh(BuildIris(face));
  const int pupilMesh = builder.AddMesh(BuildPupil(face));
  // Hangs the three parts under each eye joint as plain nodes, so turning Eye_L or Eye_R turns
  // white, iris and pupil together.
  for (const auto& [eyeNode, suffix] : {std::pair{eyeL, "_L"}, std::pair{eyeR, "_R"}}) {
    for (const auto& [mesh, name] : {std::pair{whiteMesh, "EyeWhite"},
                                     std::pair{irisMesh, "EyeIris"},
                                     std::pair{pupilMesh, "EyePupil"}}) {
      const int node = builder.AddNode(std::string(name) + suffix);
      model.nodes[node].mesh = mesh;
      builder.Parent(eyeNode, node);
    }
  }

  tinygltf::Skin skin;
  skin.name = "girl01_skin";
  // The order defines the numbers in JOINTS_0: 0 is Spine1, 1 Chest, 2 Neck and 3 Head. The bound
  // meshes must use these numbers, and the matrices below must keep the same order. A change to
  // one needs a change to all.
  skin.joints = {spine1, chest, neck, head};
  // The hips are not a joint of the skin, but they are the common root of all four.
  skin.skeleton = hips;
  skin.inverseBindMatrices = builder.AddMatrices(
      {InverseBindAt(rig.spine1), InverseBindAt(rig.chest), InverseBindAt(rig.neck),
       InverseBindAt(rig.head)});
  model.skins.push_back(skin);

  tinygltf::Scene scene;
  scene.name = kAvatarName;
  // Only the top of the rig is listed; its descendants come along through the child lists.
  scene.nodes.push_back(hips);
  // Skinned nodes stand at the scene root, because glTF ignores a skinned mesh node's own
  // transform and places the vertices by the joints.
  for (MeshData* m : {&body, &faceMesh, &teeth, &tongue, &hair}) {
    const int node = builder.AddNode(m->name);
    model.nodes[node].mesh = builder.AddMesh(*m);
    // The skin pushed above is the model's only one, hence 0.
    model.nodes[node].skin = 0;
    scene.nodes.push_back(node);
  }
  model.scenes.push_back(scene);
  model.defaultScene = 0;
}

}  // namespace

// Writes beside the target and renames at the end, so a write that fails leaves an existing bundle
// at `path` as it was. On failure it returns false with the reason in `error`; on success `error`
// is not touched.
bool WriteAvatarBundle(const std::string& path, std::string& error) {
  ModelBuilder builder;
  BuildModel(builder);
  const std::string temporary = path + ".tmp";
  tinygltf::TinyGLTF writer;
  // The binary form is asked for by flag, so the ".tmp" ending does not matter. Images already lie
  // in buffer views and need no embedding.
  if (!writer.WriteGltfSceneToFile(&builder.model(), temporary, /*embedImages=*/false,
                                   /*embedBuffers=*/true, /*prettyPrint=*/false,
                                   /*writeBinary=*/true)) {
    error = "cannot write " + temporary;
    return false;
  }
  std::error_code ec;
  // Both names are in one folder, so this replaces an existing file without copying data. The
  // error_code overload reports a failure instead of throwing.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    error = "cannot move " + temporary + " to " + path + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace avatar
