/*
 * Fits an avatar to the demo avatar's stance without touching its vertices. MeasureHead builds a
 * HeadVertices over scene 0, collects a world-space box and settles which way the face looks;
 * PlaceAvatar turns that box into a scale, an optional half turn and a translation, and hangs the
 * scene's roots under one new node. FaceRigForward is a separate step for a model that was turned:
 * it gives the named rig nodes a half turn of their own and cancels it in their children and in
 * the skins, so the two steps must run in that order.
 */
#include "tools/lumo-bundle/Placement.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/math/Quaternion.h"

namespace lumo::bundle {
namespace {

using engine::Matrix4x4;
using engine::Vector3;

// A unit change (m, cm, mm, inches) is taken as it is when it lands the head this close to
// the demo avatar's size; otherwise the exact ratio is used.
constexpr float kUnitSnap = 0.08f;
// Closer than this (metres, and as a scale ratio) counts as already in place.
constexpr float kInPlace = 0.002f;

// Gives an empty list when the index is negative or the read fails, and drops the error text.
// Callers set *comps to 0 first and test it together with the size to tell usable data from none.
std::vector<float> Floats(const tinygltf::Model& model, int accessor, int* comps) {
  std::vector<float> out;
  std::string error;
  if (accessor < 0 || !engine::gltf::ReadFloats(model, accessor, &out, comps, &error)) out.clear();
  return out;
}

// Computes every node's world matrix once, up front, and keeps a reference to the model, so the
// model must outlive the object and must not change while it is in use.
class HeadVertices {
 public:
  HeadVertices(const tinygltf::Model& model) : m_(model) {
    parents_ = ParentsOf(m_);
    for (std::size_t i = 0; i < m_.nodes.size(); ++i) world_.push_back(WorldMatrix(m_, parents_, int(i)));
    order_ = SceneNodeOrder(m_, 0);
    // The first node called Head in scene order counts; head_ stays -1 when there is none.
    for (int n : order_)
      if (m_.nodes[n].name == "Head") { head_ = n; break; }
    // Holds Head itself and all its descendants in the scene, so a joint such as a jaw or an eye
    // under Head counts as head.
    if (head_ >= 0)
      for (int n : order_)
        if (n == head_ || IsUnder(n, head_)) headBones_.insert(n);
  }

  // Head vertices when there is a head; every vertex otherwise (or when Head carries none).
  void Collect(HeadMeasure* out) {
    if (head_ >= 0) {
      Walk(true, &out->box, &out->vertices);
      out->source = "the vertices carried by Head";
    }
    // Reached both without a Head node and with one that carries no vertices. The box is reset
    // before the second walk so that it starts empty.
    if (out->vertices == 0) {
      out->box = {};
      Walk(false, &out->box, &out->vertices);
      out->source = "the whole model";
    }
  }

  // Eyes in front of the head centre tell which way the face looks.
  bool EyesBehind(const Bounds& box) const {
    // Averages the world z of the eye nodes found. The eyes must lie more than a tenth of the
    // box's depth behind its centre: for a box from z -0.1 to 0.1 the average has to be below
    // -0.02. Without eye nodes the face is taken to look along +z.
    float z = 0;
    int eyes = 0;
    for (int n : order_)
      if (m_.nodes[n].name == "Eye_L" || m_.nodes[n].name == "Eye_R") {
        z += world_[n].at(2, 3);
        ++eyes;
      }
    if (eyes == 0) return false;
    return z / eyes < box.centre().z - 0.1f * box.size().z;
  }

 private:
  bool IsUnder(int node, int ancestor) const {
    // The step limit ends the climb even if the parent links form a loop.
    int steps = 0;
    for (int p = parents_[node]; p >= 0 && steps < 4096; p = parents_[p], ++steps)
      if (p == ancestor) return true;
    return false;
  }

  void Walk(bool headOnly, Bounds* box, std::size_t* count) const {
    for (int n : order_) {
      const tinygltf::Node& node = m_.nodes[n];
      if (node.mesh < 0 || node.mesh >= int(m_.meshes.size())) continue;
      const bool skinned = node.skin >= 0 && node.skin < int(m_.skins.size());
      // Only unskinned meshes are filtered by node here. A skinned mesh may hold head and body
      // together, so AddSkinned decides vertex by vertex.
      if (!skinned && headOnly && !headBones_.count(n)) continue;
      for (const auto& prim : m_.meshes[node.mesh].primitives) {
        // A skinned mesh gets no node matrix: in glTF its vertices follow the joints and the mesh
        // node's own transform is ignored.
        if (skinned) AddSkinned(prim, m_.skins[node.skin], headOnly, box, count);
        else AddRigid(prim, world_[n], box, count);
      }
    }
  }

  void AddRigid(const tinygltf::Primitive& prim, const Matrix4x4& world, Bounds* box, std::size_t* count) const {
    auto it = prim.attributes.find("POSITION");
    if (it == prim.attributes.end()) return;
    for (const Vector3& v : ReadPoints(m_, it->second)) {
      box->Add(world.MultiplyPoint3x4(v));
      ++*count;
    }
  }

  // Bind-pose position of each vertex: the weighted sum of its joints' world * inverse bind.
  void AddSkinned(const tinygltf::Primitive& prim, const tinygltf::Skin& skin, bool headOnly, Bounds* box,
                  std::size_t* count) const {
    auto pos = prim.attributes.find("POSITION");
    auto joints = prim.attributes.find("JOINTS_0");
    auto weights = prim.attributes.find("WEIGHTS_0");
    // A primitive without positions, joints or weights adds nothing to the box.
    if (pos == prim.attributes.end() || joints == prim.attributes.end() || weights == prim.attributes.end()) return;
    const std::vector<Vector3> points = ReadPoints(m_, pos->second);
    int jc = 0, wc = 0, mc = 0;
    const std::vector<float> j = Floats(m_, joints->second, &jc);
    const std::vector<float> w = Floats(m_, weights->second, &wc);
    // Both lists must hold four values per vertex, because the loop below indexes them with i * 4
    // + s without further checks.
    if (jc != 4 || wc != 4 || j.size() < points.size() * 4 || w.size() < points.size() * 4) return;
    const std::vector<float> ibm = Floats(m_, skin.inverseBindMatrices, &mc);
    std::vector<Matrix4x4> skinning(skin.joints.size());
    std::vector<bool> isHead(skin.joints.size(), false);
    for (std::size_t k = 0; k < skin.joints.size(); ++k) {
      const int node = skin.joints[k];
      if (node < 0 || node >= int(world_.size())) continue;
      Matrix4x4 inverse;
      // Without a readable matrix for this joint, the default-constructed one is used. glTF stores
      // matrices column by column and the 16 values are copied straight across.
      if (mc == 16 && ibm.size() >= (k + 1) * 16)
        for (int e = 0; e < 16; ++e) inverse.m[e] = ibm[k * 16 + e];
      skinning[k] = world_[node] * inverse;
      isHead[k] = headBones_.count(node) > 0;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
      Vector3 at{};
      float total = 0, head = 0;
      for (int s = 0; s < 4; ++s) {
        const float weight = w[i * 4 + s];
        const auto joint = static_cast<std::size_t>(j[i * 4 + s]);
        // Unused influences have weight 0, and a joint index past the skin's list is skipped
        // instead of read.
        if (weight <= 0 || joint >= skinning.size()) continue;
        at += skinning[joint].MultiplyPoint3x4(points[i]) * weight;
        total += weight;
        if (isHead[joint]) head += weight;
      }
      // A vertex weighted 0.6 to Head and 0.4 to Neck counts as head, and so does one at exactly
      // half. A vertex with no usable weight is left out, which also keeps the division below away
      // from zero.
      if (total <= 0 || (headOnly && head < 0.5f * total)) continue;
      // Dividing by the sum makes up for weights that do not add up to 1, such as 0.5 and 0.3.
      box->Add(at / total);
      ++*count;
    }
  }

  const tinygltf::Model& m_;
  std::vector<int> parents_;
  std::vector<Matrix4x4> world_;
  std::vector<int> order_;
  int head_ = -1;
  std::set<int> headBones_;
};

// The unit change nearest to `ratio` when it is close enough, else `ratio` itself.
float ChooseScale(float ratio) {
  // A head 22 units tall gives 0.2142 / 22 = 0.00974, within 8% of 0.01, so the scale is exactly
  // 0.01. A head of 0.25 gives 0.857, which is near no unit and is kept. The 8% bands do not
  // overlap, so the order of the list does not change the result.
  for (float unit : {1.0f, 0.01f, 0.001f, 0.0254f, 0.1f, 10.0f, 100.0f})
    if (std::fabs(ratio / unit - 1.0f) <= kUnitSnap) return unit;
  return ratio;
}

// Uses the same thresholds as PlaceAvatar's test for moved, so a moved result has at least one
// part to report.
std::string Describe(const PlacementResult& r) {
  if (!r.moved) return "already in place (head at the demo avatar's height and size, facing the camera)";
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  char buf[96];
  if (std::fabs(r.scale - 1) > kInPlace) {
    std::snprintf(buf, sizeof buf, "scaled %.3g", r.scale);
    add(buf);
  }
  if (std::fabs(r.translation.y) > kInPlace) {
    std::snprintf(buf, sizeof buf, "%s %.3g m", r.translation.y > 0 ? "raised" : "lowered", std::fabs(r.translation.y));
    add(buf);
  }
  if (std::fabs(r.translation.x) > kInPlace) {
    // The corrected avatar faces +z, so +x is its own left.
    std::snprintf(buf, sizeof buf, "moved %.3g m %s", std::fabs(r.translation.x), r.translation.x > 0 ? "left" : "right");
    add(buf);
  }
  if (std::fabs(r.translation.z) > kInPlace) {
    // glTF +z is towards the camera.
    std::snprintf(buf, sizeof buf, "moved %.3g m %s", std::fabs(r.translation.z), r.translation.z > 0 ? "forward" : "back");
    add(buf);
  }
  if (r.turned) add("turned 180° to face the camera");
  return out;
}

}  // namespace

const HeadTarget& DemoHead() {
  static const HeadTarget target;
  return target;
}

// On failure the comma expression sets *error and then yields false.
bool MeasureHead(const tinygltf::Model& model, Facing facing, HeadMeasure* out, std::string* error) {
  *out = {};
  if (model.scenes.empty()) return *error = "the file has no scene", false;
  HeadVertices head(model);
  head.Collect(out);
  if (out->vertices == 0 || out->box.empty())
    return *error = "the scene has no geometry to place (no mesh with readable positions)", false;
  const Vector3 size = out->box.size();
  // The sum is not finite as soon as one axis is not. A positive height is needed because
  // PlaceAvatar divides by it.
  if (!std::isfinite(size.x + size.y + size.z) || size.y <= 0)
    return *error = "the head has no height (all its vertices lie in one plane); it cannot be framed", false;
  // An explicit PlusZ or MinusZ wins; the eyes are consulted only for Guess.
  out->facesMinusZ = facing == Facing::MinusZ || (facing == Facing::Guess && head.EyesBehind(out->box));
  return true;
}

bool PlaceAvatar(tinygltf::Model& model, Facing facing, const std::string& rootName, PlacementResult* result,
                 HeadMeasure* measure, std::string* error) {
  if (!MeasureHead(model, facing, measure, error)) return false;
  const HeadTarget& target = DemoHead();
  PlacementResult r;
  r.scale = ChooseScale(target.height / measure->box.size().y);
  r.turned = measure->facesMinusZ;
  // A glTF node applies scale, then rotation, then translation, so the head centre is taken
  // through the first two before the translation is worked out. With a centre of (0, 160, 2) in
  // centimetres and scale 0.01 it becomes (0, 1.6, 0.02), and the unturned model needs a
  // translation of (0, 0.0315, -0.0148).
  const Vector3 c = measure->box.centre() * r.scale;
  // A half turn about y negates x and z and leaves the height alone.
  const Vector3 turnedCentre = r.turned ? Vector3{-c.x, c.y, -c.z} : c;
  r.translation = target.centre - turnedCentre;
  r.moved = r.turned || std::fabs(r.scale - 1) > kInPlace || std::fabs(r.translation.x) > kInPlace ||
            std::fabs(r.translation.y) > kInPlace || std::fabs(r.translation.z) > kInPlace;
  r.summary = Describe(r);
  if (r.moved) {
    tinygltf::Node root;
    root.name = rootName;
    std::vector<int> stay;
    for (int n : model.scenes[0].nodes) {
      const tinygltf::Node& node = model.nodes[n];
      // A skinned mesh node with children goes under the new root, since those children need the
      // correction too.
      if (node.skin >= 0 && node.mesh >= 0 && node.children.empty()) stay.push_back(n);
      else root.children.push_back(n);
    }
    root.translation = {r.translation.x, r.translation.y, r.translation.z};
    // As x, y, z, w this quaternion is 180 degrees about y.
    if (r.turned) root.rotation = {0, 1, 0, 0};
    if (r.scale != 1) root.scale = {r.scale, r.scale, r.scale};
    // Appending keeps the existing node indices valid for skins, animations and child lists.
    model.nodes.push_back(root);
    stay.insert(stay.begin(), int(model.nodes.size()) - 1);
    model.scenes[0].nodes = stay;
  }
  *result = r;
  return true;
}

namespace {

// Half a turn about y, as a matrix (glTF space).
Matrix4x4 HalfTurn() { return Matrix4x4::Rotate(engine::Quaternion{0, 1, 0, 0}); }

// A new accessor (buffer 0) holding `matrices`, for one skin's inverse bind matrices.
int AddMatrices(tinygltf::Model& model, const std::vector<float>& matrices) {
  // The model must already have a buffer 0. Its data is padded to a multiple of 4 before the
  // offset is taken, as float data requires: 10 bytes become 12.
  auto& bin = model.buffers[0].data;
  bin.resize((bin.size() + 3) & ~std::size_t{3}, 0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = bin.size();
  view.byteLength = matrices.size() * sizeof(float);
  const auto* bytes = reinterpret_cast<const unsigned char*>(matrices.data());
  bin.insert(bin.end(), bytes, bytes + view.byteLength);
  model.bufferViews.push_back(view);
  tinygltf::Accessor accessor;
  accessor.bufferView = int(model.bufferViews.size()) - 1;
  accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  accessor.type = TINYGLTF_TYPE_MAT4;
  accessor.count = matrices.size() / 16;
  model.accessors.push_back(accessor);
  return int(model.accessors.size()) - 1;
}

}  // namespace

void FaceRigForward(tinygltf::Model& model, std::vector<std::string>* log) {
  // The turn and its inverse cancel: a node's local L becomes L * turn and a child's C becomes
  // back * C, so the child's world matrix still contains L * C.
  const Matrix4x4 turn = HalfTurn();
  const Matrix4x4 back = turn.Inverse();
  std::vector<int> order;
  for (int n : SceneNodeOrder(model, 0))
    for (const char* rig : {"Spine", "Neck", "Head", "Eye_L", "Eye_R"})
      if (model.nodes[n].name == rig) order.push_back(n);  // parents before children
  std::vector<std::string> done;
  for (int n : order) {
    tinygltf::Node& node = model.nodes[n];
    // Turning this node would turn its own mesh with it, and no child is there to take the
    // opposite turn.
    if (node.mesh >= 0) {
      log->push_back(node.name + ": carries a mesh, left with the turned axes (a nod on it goes the other way)");
      continue;
    }
    SetLocalTransform(node, LocalMatrix(node) * turn);
    for (int c : model.nodes[n].children) SetLocalTransform(model.nodes[c], back * LocalMatrix(model.nodes[c]));
    // The joint's world matrix now ends in turn, so its inverse bind matrix has to begin with
    // back; their product, and with it each skinned vertex, stays the same.
    for (auto& skin : model.skins) {
      for (std::size_t k = 0; k < skin.joints.size(); ++k) {
        if (skin.joints[k] != n) continue;
        std::vector<float> ibm;
        int comps = 0;
        std::string error;
        if (skin.inverseBindMatrices < 0 ||
            !engine::gltf::ReadFloats(model, skin.inverseBindMatrices, &ibm, &comps, &error) || comps != 16) {
          // A skin without readable matrices gets an identity for each joint, so that there is a
          // matrix to put the opposite turn into.
          ibm.clear();
          for (std::size_t j = 0; j < skin.joints.size(); ++j) {
            const Matrix4x4 identity;
            ibm.insert(ibm.end(), identity.m, identity.m + 16);
          }
        }
        if (ibm.size() < (k + 1) * 16) continue;
        Matrix4x4 m;
        std::memcpy(m.m, &ibm[k * 16], sizeof m.m);
        const Matrix4x4 turned = back * m;
        std::memcpy(&ibm[k * 16], turned.m, sizeof turned.m);
        // A skin's matrices may be shared with another skin: this one gets its own copy.
        skin.inverseBindMatrices = AddMatrices(model, ibm);
      }
    }
    done.push_back(node.name);
  }
  if (!done.empty()) {
    std::string names;
    for (const auto& d : done) names += (names.empty() ? "" : ", ") + d;
    log->push_back(names + ": given a half turn of their own, so that the angles the module adds turn them as on the demo avatar");
  }
}

}  // namespace lumo::bundle
