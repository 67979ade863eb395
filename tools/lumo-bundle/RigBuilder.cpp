/*
 * Finds or builds the chain of named nodes that the module turns, from BNBip001 through the spine
 * and Neck to Head and the eyes. A Rig object holds the name-to-node map that the steps of
 * BuildRig fill in turn: explicit choices, nodes known from the format, guesses from names, then
 * pivots built around unskinned geometry. The gaps that remain are closed with inserted nodes, and
 * the names are written last. Nodes are added and moved so that geometry keeps its world position,
 * which lets the matrices computed at the start serve all steps.
 */
#include "tools/lumo-bundle/RigBuilder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>

#include "tools/lumo-bundle/Accessors.h"

namespace lumo::bundle {
namespace {

using engine::Matrix4x4;
using engine::Vector3;

// The names --rig accepts; the error text in Choose lists them again and has to be kept in step.
const std::vector<std::string> kRigNames = {"Chest", "Neck", "Head", "Eye_L", "Eye_R",
                                            "BNBip001", "Spine", "Spine1", "Head_T"};

// Usual names of each rig node, in the normalised form of Normalise().
const std::map<std::string, std::vector<std::string>>& Patterns() {
  // Each list runs from the most to the least preferred, because GuessByName searches the whole
  // scene for one pattern before trying the next. A pattern may stand under two rig names, as
  // spine01 does; the name guessed first takes the node.
  static const std::map<std::string, std::vector<std::string>> p = {
      {"BNBip001", {"bnbip001", "hips", "pelvis", "hip", "bip001pelvis", "bip01pelvis", "bip001", "bip01"}},
      {"Spine", {"spine", "spine0", "spine01", "lowerspine"}},
      {"Spine1", {"spine1", "spine01", "spine02", "middlespine"}},
      {"Chest", {"chest", "upperchest", "spine2", "spine3", "spine03", "upperspine", "thorax"}},
      {"Neck", {"neck", "neck1", "neck01", "neckbase"}},
      {"Head", {"head", "head1", "head01", "headjnt"}},
      {"Eye_L", {"eyel", "lefteye", "eyeleft", "leye", "lefteyeball", "eyeballl", "eyeballleft", "leftfaceeye", "eyejointl"}},
      {"Eye_R", {"eyer", "righteye", "eyeright", "reye", "righteyeball", "eyeballr", "eyeballright", "rightfaceeye", "eyejointr"}},
      {"Head_T", {"headt", "headtop", "headtopend", "headend", "headnub", "headtip"}},
  };
  return p;
}

// "mixamorig:LeftEye" -> "lefteye", "J_Adj_L_FaceEye" -> "leftfaceeye", "Bip001 Head" -> "head".
std::string Normalise(const std::string& name) {
  // Drops any namespace before the last colon or bar, keeps only letters and digits in lower case,
  // then replaces one known prefix. The casts to unsigned char are needed because the character
  // functions are undefined for negative values.
  std::string s = name;
  if (const auto c = s.find_last_of(":|"); c != std::string::npos) s = s.substr(c + 1);
  std::string out;
  for (char ch : s)
    if (std::isalnum(static_cast<unsigned char>(ch))) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  // The prefixes that carry a side turn into left or right, so that the side is not lost with
  // them.
  static const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"mixamorig", ""}, {"jbipc", ""}, {"jbipl", "left"}, {"jbipr", "right"}, {"jadjl", "left"},
      {"jadjr", "right"}, {"ccbase", ""}, {"bip001", ""}, {"bip01", ""}, {"def", ""}};
  // Stops at the first prefix that fits. The name must be longer than the prefix, so a node called
  // just Bip001 stays bip001 and can still match BNBip001.
  for (const auto& [prefix, replacement] : prefixes)
    if (out.rfind(prefix, 0) == 0 && out.size() > prefix.size()) {
      out = replacement + out.substr(prefix.size());
      break;
    }
  return out;
}

// Changes case only; punctuation and prefixes stay, unlike in Normalise.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Describe(const tinygltf::Model& model, int node) {
  const std::string& n = model.nodes[node].name;
  return n.empty() ? "node " + std::to_string(node) + " (unnamed)" : "'" + n + "'";
}

// A piece of geometry the eye guess looks at: one primitive of a mesh node, in world space.
struct Piece {
  int node = -1;
  // Index in the mesh as it was when the piece was collected; BuildEye corrects it after a split.
  int primitive = -1;
  int primitiveCount = 0;
  Bounds bounds;
  float roundness = 1;  // spread of the distances to the centre / their mean (0 = a sphere)
  std::size_t vertices = 0;
};

// Carries the model and its derived tables through the steps. parents_ and world_ hold one entry
// per model node, so code that appends a node must extend both, and order_ as well if later
// searches are to see it.
class Rig {
 public:
  Rig(tinygltf::Model& model, int scene, std::vector<std::string>* log) : m_(model), scene_(scene), log_(*log) {
    // World matrices are computed once here. They stay valid because Reparent and InsertAbove
    // preserve world transforms and new nodes bring their own entry.
    parents_ = ParentsOf(m_);
    for (std::size_t i = 0; i < m_.nodes.size(); ++i) world_.push_back(WorldMatrix(m_, parents_, int(i)));
    for (const auto& skin : m_.skins) joints_.insert(skin.joints.begin(), skin.joints.end());
    order_ = SceneNodeOrder(m_, scene_);
  }

  // Rig nodes a format names outright (the VRM humanoid map), by node index; what --rig
  // chose already stays.
  void ChooseNodes(const std::map<std::string, int>& nodes) {
    // Entries are skipped when the rig name is taken, the index is out of range, the node is not
    // in this scene or it already serves another rig name. Nothing is logged for these.
    for (const auto& [rigName, node] : nodes) {
      if (rig_.count(rigName) || node < 0 || node >= int(m_.nodes.size()) ||
          std::find(order_.begin(), order_.end(), node) == order_.end())
        continue;
      bool used = false;
      for (const auto& [other, n] : rig_) used = used || n == node;
      if (!used) rig_[rigName] = node;
    }
  }

  // An explicit choice is not put through IsRigCandidate, so a mesh node can be chosen. A node
  // given for two rig names goes to the first in map order, and the second is logged by Assign
  // without failing the call.
  bool Choose(const std::map<std::string, std::string>& chosen, std::string* error) {
    for (const auto& [rigName, nodeName] : chosen) {
      if (std::find(kRigNames.begin(), kRigNames.end(), rigName) == kRigNames.end())
        return *error = "--rig: unknown rig name '" + rigName + "' (expected Chest, Neck, Head, Eye_L, Eye_R, BNBip001, Spine, Spine1 or Head_T)", false;
      int found = -1;
      for (int n : order_)
        if (m_.nodes[n].name == nodeName) { found = n; break; }
      // Case is ignored only when no exact match exists, so scenes with both head and Head can be
      // told apart.
      if (found < 0)
        for (int n : order_)
          if (Lower(m_.nodes[n].name) == Lower(nodeName)) { found = n; break; }
      if (found < 0) return *error = "--rig " + rigName + "=" + nodeName + ": the scene has no node named '" + nodeName + "'", false;
      Assign(rigName, found, "given by --rig");
    }
    return true;
  }

  void GuessByName() {
    // The order matters, since a claimed node is no longer a candidate. With spine_01, spine_02
    // and spine_03, Chest takes spine_03, Spine takes spine_01, and Spine1 finds spine01 used and
    // goes on to spine_02.
    for (const char* rig : {"Head", "Neck", "Eye_L", "Eye_R", "Chest", "BNBip001", "Spine", "Spine1", "Head_T"}) {
      if (rig_.count(rig)) continue;
      // A joint or empty node that already carries the name is taken as it is (a mesh node
      // called "Head" is geometry, not a pivot: it is renamed when the real one is built).
      if (int n = FirstNamed(rig); n >= 0 && IsRigCandidate(n)) { Assign(rig, n, "already named so"); continue; }
      const auto& patterns = Patterns().at(rig);
      for (const std::string& pattern : patterns) {
        int found = -1;
        for (int n : order_)
          if (IsRigCandidate(n) && Normalise(m_.nodes[n].name) == pattern) { found = n; break; }
        if (found >= 0) { Assign(rig, found, "guessed from the name " + Describe(m_, found)); break; }
      }
    }
    // The rig nodes that are searched under Chest or BNBip001 must lie under them.
    DropIfNotAbove("Chest", {"Head", "Neck"});
    // A name dropped here is free again, so CompleteChain can insert a node for it in the right
    // place.
    DropIfNotAbove("BNBip001", {"Spine", "Spine1", "Chest"});
    if (Has("Spine1") && Has("Spine") && rig_["Spine1"] == rig_["Spine"]) rig_.erase("Spine1");
  }

  // Head and eye pivots for meshes that are not skinned.
  void BuildFromGeometry() {
    // With Head and both eyes known there is nothing to build, and the meshes are not read at all.
    if (Has("Head") && Has("Eye_L") && Has("Eye_R")) return;
    // Pieces hold copies in world space, so they stay correct while BuildHead moves the nodes they
    // came from.
    std::vector<Piece> pieces = CollectPieces();
    if (pieces.empty()) {
      if (!Has("Head")) log_.push_back("Head: not found, and no unskinned mesh to build it around");
      return;
    }
    std::optional<std::pair<Piece, Piece>> eyes;
    if (!Has("Eye_L") || !Has("Eye_R")) eyes = GuessEyes(pieces);
    // Has to come before the eyes, because BuildEye hangs its pivots under Head.
    if (!Has("Head")) BuildHead(pieces);
    // The pair is used only when both eyes are missing; a single named eye is not completed from
    // geometry.
    if (eyes && !Has("Eye_L") && !Has("Eye_R")) {
      BuildEye("Eye_L", eyes->first);
      BuildEye("Eye_R", eyes->second);
    } else if (!Has("Eye_L") || !Has("Eye_R")) {
      log_.push_back("Eye_L/Eye_R: no eye joints by name and no pair of small round unskinned meshes left and right of the "
                     "centre; the eyes will not turn (name them with --rig Eye_L=NODE,Eye_R=NODE)");
    }
  }

  // Closes gaps with inserted parents that change no world transform, and moves eyes under
  // the head when they are elsewhere.
  void CompleteChain() {
    // The chain is built upwards from Head, so without it there is nothing to attach to.
    if (!Has("Head")) return;
    for (const char* eye : {"Eye_L", "Eye_R"})
      if (Has(eye) && !IsAncestor(rig_["Head"], rig_[eye])) {
        Reparent(rig_[eye], rig_["Head"]);
        log_.push_back(std::string(eye) + ": moved under Head so that it turns with the head");
      }
    // The order is fixed, as each insertion goes directly above the node settled just before. With
    // only Head and Neck known, the result is BNBip001, Spine, Spine1, Chest, Neck, Head from top
    // to bottom.
    if (!Has("Neck")) InsertAbove("Neck", rig_["Head"]);
    if (!Has("Chest")) InsertAbove("Chest", rig_["Neck"]);
    if (!Has("Spine1")) InsertAbove("Spine1", rig_["Chest"]);
    if (!Has("Spine")) InsertAbove("Spine", rig_["Spine1"]);
    if (!Has("BNBip001")) InsertAbove("BNBip001", rig_["Spine"]);
    if (!Has("Head_T")) log_.push_back("Head_T: none (optional: only the spine is turned by the body pose)");
    // Unskinned geometry outside the head's subtree stays put when the head turns.
    int outside = 0;
    for (int n : order_)
      if (m_.nodes[n].mesh >= 0 && m_.nodes[n].skin < 0 && n != rig_["Head"] && !IsAncestor(rig_["Head"], n)) ++outside;
    if (outside > 0)
      log_.push_back("note: " + std::to_string(outside) + " unskinned mesh node(s) lie outside Head and do not turn with it");
  }

  void ApplyNames() {
    // Runs last, since the searches and log lines before it rely on the source names. Another
    // scene node that holds a rig name is renamed first, so that a lookup by name finds the chosen
    // node.
    for (const auto& [rig, node] : rig_) {
      for (int n : order_)
        if (n != node && m_.nodes[n].name == rig) {
          m_.nodes[n].name = rig + "_orig";
          log_.push_back("renamed " + rig + " -> " + rig + "_orig (its name is " + Describe(m_, node) + "'s now)");
        }
      m_.nodes[node].name = rig;
    }
  }

 private:
  bool Has(const std::string& rig) const { return rig_.count(rig) > 0; }

  // Keeps the map one-to-one: a node that already has a rig name is refused and the first claim
  // stands.
  void Assign(const std::string& rig, int node, const std::string& why) {
    for (const auto& [other, n] : rig_)
      if (n == node) {
        log_.push_back(rig + ": " + Describe(m_, node) + " is already " + other + "; not used twice");
        return;
      }
    rig_[rig] = node;
    log_.push_back(rig + ": " + Describe(m_, node) + " (" + why + ")");
  }

  int FirstNamed(const std::string& name) const {
    for (int n : order_)
      if (m_.nodes[n].name == name) return n;
    return -1;
  }

  // Joints and empty nodes can be rig nodes; a mesh node turned about its own origin would
  // swing its geometry around the wrong point.
  bool IsRigCandidate(int node) const {
    for (const auto& [rig, n] : rig_)
      if (n == node) return false;
    // A joint qualifies even if it also carries a mesh.
    return joints_.count(node) || m_.nodes[node].mesh < 0;
  }

  // Strict: a node is not its own ancestor. The step limit ends the climb if the parent links form
  // a loop.
  bool IsAncestor(int ancestor, int node) const {
    int steps = 0;
    for (int p = parents_[node]; p >= 0 && steps < 4096; p = parents_[p], ++steps)
      if (p == ancestor) return true;
    return false;
  }

  // Checks only the names that are known so far, and applies to nodes given by --rig as well as to
  // guesses.
  void DropIfNotAbove(const std::string& rig, std::initializer_list<const char*> below) {
    if (!Has(rig)) return;
    for (const char* b : below)
      if (Has(b) && !IsAncestor(rig_[rig], rig_[b])) {
        log_.push_back(rig + ": " + Describe(m_, rig_[rig]) + " is not above " + b + "; not used");
        rig_.erase(rig);
        return;
      }
  }

  // Makes one piece per primitive, not per mesh, so that an eye that is part of a larger face mesh
  // can be found. Skinned meshes are left out because their vertices follow joints and not their
  // node.
  std::vector<Piece> CollectPieces() const {
    std::vector<Piece> pieces;
    for (int n : order_) {
      const auto& node = m_.nodes[n];
      if (node.mesh < 0 || node.mesh >= int(m_.meshes.size()) || node.skin >= 0) continue;
      const auto& mesh = m_.meshes[node.mesh];
      for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
        auto it = mesh.primitives[p].attributes.find("POSITION");
        if (it == mesh.primitives[p].attributes.end()) continue;
        std::vector<Vector3> pts = ReadPoints(m_, it->second);
        if (pts.empty()) continue;
        Piece piece{n, int(p), int(mesh.primitives.size()), {}, 1, pts.size()};
        for (Vector3& v : pts) {
          v = world_[n].MultiplyPoint3x4(v);
          piece.bounds.Add(v);
        }
        // The centre is that of the bounding box, so uneven vertex density does not shift it.
        const Vector3 c = piece.bounds.centre();
        double sum = 0, sum2 = 0;
        for (const Vector3& v : pts) {
          const double d = std::sqrt(double((v - c).x) * (v - c).x + double((v - c).y) * (v - c).y + double((v - c).z) * (v - c).z);
          sum += d;
          sum2 += d * d;
        }
        const double mean = sum / pts.size();
        // Variance as the mean of squares minus the square of the mean: distances 1 and 3 give 5 -
        // 4 = 1, and a roundness of 1 / 2 = 0.5. Rounding can push a tiny variance below zero,
        // which the square root must not see.
        const double var = std::max(0.0, sum2 / pts.size() - mean * mean);
        // If all points coincide the mean is 0, and the piece is rated 1, not round.
        piece.roundness = mean > 0 ? float(std::sqrt(var) / mean) : 1.0f;
        pieces.push_back(piece);
      }
    }
    return pieces;
  }

  static float MaxOf(Vector3 v) { return std::max({v.x, v.y, v.z}); }
  static float MinOf(Vector3 v) { return std::min({v.x, v.y, v.z}); }

  // Two small, round pieces of about the same size, at the same height and depth, one on
  // each side of the middle of everything else. First = the model's left (+x: glTF models
  // face +z).
  std::optional<std::pair<Piece, Piece>> GuessEyes(const std::vector<Piece>& pieces) const {
    Bounds all;
    for (const Piece& p : pieces) all.Add(p.bounds);
    const float extent = MaxOf(all.size());
    const float middle = all.centre().x;
    std::vector<const Piece*> round;
    for (const Piece& p : pieces) {
      const Vector3 s = p.bounds.size();
      // The flatness test comes first because it guards the division. A piece of 0.03 x 0.03 x
      // 0.02 passes with a ratio of 1.5, one of 0.03 x 0.03 x 0.015 fails with 2, and nothing
      // larger than 30% of the whole model's longest side is kept.
      if (MinOf(s) <= 0 || MaxOf(s) / MinOf(s) > 1.6f || MaxOf(s) > 0.3f * extent || p.roundness > 0.25f) continue;
      round.push_back(&p);
    }
    std::optional<std::pair<Piece, Piece>> best;
    float bestScore = 1e30f;
    for (std::size_t i = 0; i < round.size(); ++i)
      for (std::size_t j = i + 1; j < round.size(); ++j) {
        const Piece& a = *round[i];
        const Piece& b = *round[j];
        // The limits below are multiples of the eyes' own size, so they work in any unit. For eyes
        // of size 0.03 the centres must be at least 0.03 apart in x and at most 0.009 in height
        // and 0.015 in depth.
        const float size = (MaxOf(a.bounds.size()) + MaxOf(b.bounds.size())) / 2;
        const Vector3 ca = a.bounds.centre(), cb = b.bounds.centre();
        const float apart = std::fabs(ca.x - cb.x);
        const float ratio = MaxOf(a.bounds.size()) / MaxOf(b.bounds.size());
        if (apart < size || std::fabs(ca.y - cb.y) > 0.3f * size || std::fabs(ca.z - cb.z) > 0.5f * size) continue;
        if (ratio > 1.3f || ratio < 1 / 1.3f) continue;
        if ((ca.x - middle) * (cb.x - middle) >= 0) continue;  // both on one side
        // With the middle at 0 and centres at 0.035 and -0.030 this is 0.005 / 0.065, about 0.08,
        // well inside the limit. The divisor is not zero, since apart is at least the size of a
        // solid piece.
        const float asymmetry = std::fabs(ca.x + cb.x - 2 * middle) / apart;
        if (asymmetry > 0.3f) continue;
        // Lower is better: the pair that is most evenly placed and most level wins, and the
        // earlier pair wins a tie.
        const float score = asymmetry + std::fabs(ca.y - cb.y) / size;
        if (score < bestScore) {
          bestScore = score;
          best = ca.x > cb.x ? std::make_pair(a, b) : std::make_pair(b, a);
        }
      }
    if (best)
      log_.push_back("eyes guessed from geometry: two small round meshes at the same height, " +
                     PieceName(best->first) + " on the left and " + PieceName(best->second) + " on the right");
    return best;
  }

  std::string PieceName(const Piece& p) const {
    std::string s = Describe(m_, p.node);
    if (p.primitiveCount > 1) s += " primitive " + std::to_string(p.primitive);
    return s;
  }

  // A new node named `name` under `parent` (-1: a scene root) at world position `at` (only
  // translated: its world matrix is a translation).
  int NewNode(const std::string& name, int parent, Vector3 at) {
    tinygltf::Node node;
    node.name = name;
    // Multiplying by the parent's inverse cancels its rotation and scale, so the new pivot's axes
    // line up with the world's.
    const Matrix4x4 local = (parent >= 0 ? world_[parent].Inverse() : Matrix4x4::identity()) * Matrix4x4::Translate(at);
    if (IsTranslation(local)) {
      const Vector3 t{local.at(0, 3), local.at(1, 3), local.at(2, 3)};
      // A zero translation is left unset, which glTF reads as none.
      if (t.x != 0 || t.y != 0 || t.z != 0) node.translation = {t.x, t.y, t.z};
    } else {
      SetMatrix(node, local);
    }
    m_.nodes.push_back(node);
    const int index = int(m_.nodes.size()) - 1;
    // These entries must be appended in step with m_.nodes so that the new index finds its own
    // parent and matrix.
    parents_.push_back(parent);
    world_.push_back(Matrix4x4::Translate(at));
    if (parent >= 0) m_.nodes[parent].children.push_back(index);
    else m_.scenes[scene_].nodes.push_back(index);
    order_.push_back(index);
    return index;
  }

  // Looks at the upper 3x3 part alone and allows 1e-5 of rounding from the inverse.
  static bool IsTranslation(const Matrix4x4& m) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        if (std::fabs(m.at(r, c) - (r == c ? 1.0f : 0.0f)) > 1e-5f) return false;
    return true;
  }

  // Leaves parents_ as it is; the caller has to set the new parent.
  void Detach(int node) {
    auto drop = [node](std::vector<int>& list) { list.erase(std::remove(list.begin(), list.end(), node), list.end()); };
    if (parents_[node] >= 0) drop(m_.nodes[parents_[node]].children);
    else drop(m_.scenes[scene_].nodes);
  }

  // Nodes the packer writes carry translation, rotation and scale, never a matrix that a
  // reader could not take apart; a shear inherited from the source is kept and reported.
  void SetMatrix(tinygltf::Node& node, const Matrix4x4& m) {
    if (!SetLocalTransform(node, m))
      log_.push_back("note: " + (node.name.empty() ? std::string("a node") : "'" + node.name + "'") +
                     " keeps a sheared matrix from its new parent's scale; its placement is exact, but it has no TRS form");
  }

  // Moves `node` under `parent`, keeping where it is in the world.
  void Reparent(int node, int parent) {
    // Must run before parents_ changes, because Detach finds the old list through it. world_ needs
    // no update: the new local matrix gives the same world matrix, and the descendants follow.
    Detach(node);
    const Matrix4x4 local = world_[parent].Inverse() * world_[node];
    SetMatrix(m_.nodes[node], local);
    m_.nodes[parent].children.push_back(node);
    parents_[node] = parent;
  }

  // Inserts an identity node `name` between `node` and its parent (same place in the list).
  void InsertAbove(const std::string& name, int node) {
    tinygltf::Node inserted;
    inserted.name = name;
    inserted.children = {node};
    // Appended before the list below is looked up, since growing m_.nodes can move its elements
    // and leave a reference into them dangling.
    m_.nodes.push_back(inserted);
    const int index = int(m_.nodes.size()) - 1;
    const int parent = parents_[node];
    std::vector<int>& list = parent >= 0 ? m_.nodes[parent].children : m_.scenes[scene_].nodes;
    // Replacing in place keeps the order of the siblings.
    std::replace(list.begin(), list.end(), node, index);
    parents_.push_back(parent);
    parents_[node] = index;
    // The inserted node has no transform of its own, so its world matrix is its parent's, or the
    // identity at the root.
    world_.push_back(parent >= 0 ? world_[parent] : Matrix4x4::identity());
    order_.push_back(index);
    rig_[name] = index;
    log_.push_back(name + ": inserted above " + Describe(m_, node));
  }

  void BuildHead(const std::vector<Piece>& pieces) {
    Bounds head;
    std::set<int> nodes;
    for (const Piece& p : pieces) {
      head.Add(p.bounds);
      nodes.insert(p.node);
    }
    // Only the topmost mesh nodes move; their children come with them.
    std::vector<int> tops;
    // If a hair mesh hangs under a face mesh and a hat stands alone, only the face and the hat are
    // moved; moving the hair as well would take it out of the face's subtree.
    for (int n : nodes) {
      bool underAnother = false;
      for (int other : nodes)
        if (other != n && IsAncestor(other, n)) underAnother = true;
      if (!underAnother) tops.push_back(n);
    }
    const Vector3 c = head.centre();
    const Vector3 neckAt{c.x, head.min.y, c.z};
    // The neck pivot sits at the bottom of the box and the head pivot a tenth of the height above
    // it: for a box from 1.5 to 1.75 that is 1.525.
    const Vector3 headAt{c.x, head.min.y + 0.1f * head.size().y, c.z};
    // Built from the top down, as NewNode needs the parent's index. Chest becomes a scene root at
    // the origin.
    const int chest = NewNode("Chest", -1, {});
    const int neck = NewNode("Neck", chest, neckAt);
    const int headNode = NewNode("Head", neck, headAt);
    rig_["Chest"] = chest;
    rig_["Neck"] = neck;
    rig_["Head"] = headNode;
    for (int n : tops) Reparent(n, headNode);
    log_.push_back("Head: built around " + std::to_string(tops.size()) + " mesh node(s), pivot at the bottom centre of the head (" +
                   Format(headAt) + "); Neck and Chest built above it");
  }

  void BuildEye(const std::string& rig, const Piece& eye) {
    const int head = rig_["Head"];
    // With the pivot at the centre of the eye's box, turning it spins the eye in place.
    const Vector3 at = eye.bounds.centre();
    const int pivot = NewNode(rig, head, at);
    rig_[rig] = pivot;
    // A copy, not a reference: m_.meshes grows below and may move its elements.
    const tinygltf::Mesh mesh = m_.meshes[m_.nodes[eye.node].mesh];
    // An earlier split of this node's mesh removed primitives before this one.
    int primitive = eye.primitive;
    // If primitives 2 and 4 are the eyes, taking out 2 moves the other from index 4 to 3.
    for (int removed : removed_[eye.node])
      if (removed < eye.primitive) --primitive;
    // Also true for the second eye when the first split left its mesh with one primitive; the node
    // then moves whole.
    if (mesh.primitives.size() == 1) {
      Reparent(eye.node, pivot);
      if (m_.nodes[eye.node].name.empty()) m_.nodes[eye.node].name = rig + "_mesh";
      log_.push_back(rig + ": built as the pivot of " + PieceName(eye) + " at its centre (" + Format(at) + ")");
      return;
    }
    // The eye is one primitive of a larger mesh: it moves to a mesh of its own on a node
    // under the pivot, placed where the old node was.
    tinygltf::Mesh own = mesh;
    own.name = (mesh.name.empty() ? std::string("mesh") : mesh.name) + "_" + rig;
    own.primitives = {mesh.primitives[primitive]};
    const int dropped = DropStillTargets(own);
    m_.meshes.push_back(own);
    const int ownIndex = int(m_.meshes.size()) - 1;
    // Other nodes may share the mesh: this node gets its own copy without the eye.
    tinygltf::Mesh rest = mesh;
    rest.primitives.erase(rest.primitives.begin() + primitive);
    m_.meshes.push_back(rest);
    const int restIndex = int(m_.meshes.size()) - 1;
    tinygltf::Node eyeNode;
    eyeNode.name = (m_.nodes[eye.node].name.empty() ? std::string("mesh") : m_.nodes[eye.node].name) + "_" + rig;
    eyeNode.mesh = ownIndex;
    eyeNode.weights = m_.nodes[eye.node].weights;
    // Works out the local matrix that puts the new node exactly where the old one is, so the
    // vertices need no change.
    SetMatrix(eyeNode, world_[pivot].Inverse() * world_[eye.node]);
    m_.nodes.push_back(eyeNode);
    const int eyeIndex = int(m_.nodes.size()) - 1;
    m_.nodes[pivot].children.push_back(eyeIndex);
    parents_.push_back(pivot);
    world_.push_back(world_[eye.node]);
    order_.push_back(eyeIndex);
    // Stores the index from before any split, because the correction above compares original
    // indices.
    removed_[eye.node].push_back(eye.primitive);
    m_.nodes[eye.node].mesh = restIndex;
    log_.push_back(rig + ": built as the pivot of " + PieceName(eye) + " at its centre (" + Format(at) +
                   "), the primitive moved to its own mesh" +
                   (dropped ? " (its " + std::to_string(dropped) + " shapes that do not move it dropped)" : ""));
  }

  // Removes the morph targets that move nothing in this (one-primitive) mesh, with their
  // names and weights; an eye split off a face mesh keeps only the shapes that move the eye.
  int DropStillTargets(tinygltf::Mesh& mesh) const {
    // Meant for the mesh just split off; a mesh with more primitives is left alone, as its targets
    // would have to match across them.
    if (mesh.primitives.size() != 1) return 0;
    auto& targets = mesh.primitives[0].targets;
    std::vector<std::string> names;
    if (mesh.extras.IsObject() && mesh.extras.Has("targetNames") && mesh.extras.Get("targetNames").IsArray()) {
      const auto& list = mesh.extras.Get("targetNames");
      for (std::size_t i = 0; i < list.ArrayLen(); ++i)
        names.push_back(list.Get(int(i)).IsString() ? list.Get(int(i)).Get<std::string>() : std::string());
    }
    const bool hadNames = !names.empty();
    // Lines the names up with the targets, filling missing ones with empty strings, so that both
    // can be filtered by the same index.
    names.resize(targets.size());
    std::vector<std::map<std::string, int>> keptTargets;
    std::vector<std::string> keptNames;
    std::vector<double> keptWeights;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      bool moves = false;
      // A target counts as moving if one value of one attribute exceeds 1e-7, so a shape that
      // changes only normals is kept as well.
      for (const auto& [attribute, accessor] : targets[t]) {
        std::vector<float> values;
        int comps = 0;
        std::string error;
        if (!engine::gltf::ReadFloats(m_, accessor, &values, &comps, &error)) moves = true;  // unreadable: keep it
        for (float v : values) moves = moves || std::fabs(v) > 1e-7f;
      }
      if (!moves) continue;
      keptTargets.push_back(targets[t]);
      keptNames.push_back(names[t]);
      if (t < mesh.weights.size()) keptWeights.push_back(mesh.weights[t]);
    }
    const int dropped = int(targets.size() - keptTargets.size());
    if (dropped == 0) return 0;
    targets = keptTargets;
    // Weights are kept only if each remaining target has one; otherwise the list is cleared and
    // glTF's default of zero applies.
    mesh.weights = keptWeights.size() == keptTargets.size() ? keptWeights : std::vector<double>{};
    if (hadNames) {
      // Works on a copy of the extras, so that other keys stored there survive.
      tinygltf::Value::Object extras = mesh.extras.Get<tinygltf::Value::Object>();
      tinygltf::Value::Array list;
      for (const auto& n : keptNames) list.emplace_back(n);
      extras["targetNames"] = tinygltf::Value(std::move(list));
      mesh.extras = tinygltf::Value(std::move(extras));
    }
    return dropped;
  }

  static std::string Format(Vector3 v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.3g, %.3g, %.3g", v.x, v.y, v.z);
    return buf;
  }

  tinygltf::Model& m_;
  int scene_;
  std::vector<std::string>& log_;
  // Parent index per node, -1 for a root.
  std::vector<int> parents_;
  std::vector<Matrix4x4> world_;
  // Nodes used as a joint by any skin of the model, not just by those in this scene.
  std::set<int> joints_;
  std::vector<int> order_;  // scene nodes, pre-order
  // Rig name to node index; Assign and ChooseNodes refuse a node that is already in it.
  std::map<std::string, int> rig_;
  std::map<int, std::vector<int>> removed_;  // node -> original primitive indices split off
};

}  // namespace

const std::vector<std::string>& RigNames() { return kRigNames; }

bool BuildRig(tinygltf::Model& model, int scene, const std::map<std::string, std::string>& chosen,
              std::vector<std::string>* log, std::string* error, const std::map<std::string, int>& known) {
  if (scene < 0 || scene >= int(model.scenes.size())) return *error = "the file has no scene", false;
  Rig rig(model, scene, log);
  // Choose can fail, and it runs before any step that changes the model, so a wrong --rig leaves
  // the model as it was. The later steps log what they could not find instead of failing.
  if (!rig.Choose(chosen, error)) return false;
  // Comes after the explicit choices and before the guesses, since each step leaves names alone
  // that are already settled.
  rig.ChooseNodes(known);
  rig.GuessByName();
  rig.BuildFromGeometry();
  rig.CompleteChain();
  rig.ApplyNames();
  return true;
}

}  // namespace lumo::bundle
