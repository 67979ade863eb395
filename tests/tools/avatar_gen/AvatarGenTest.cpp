// Checks the generated demo avatar bundle: a GLB that tinygltf reads, the rig the avatar
// controller and the body pose look for, every avatar-side blend-shape name on its mesh,
// visible and tear-free shapes, sound skin weights, and byte-identical output across runs.

// POSIX headers come before tiny_gltf.h: it includes its JSON library under hidden
// visibility, and libc functions first declared there fail to link.
#include <sys/wait.h>
#include <unistd.h>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#include <stb_image.h>
#include <stb_image_write.h>
#include <tiny_gltf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Scrpts/BlendShapeNamesMapper.h"

namespace fs = std::filesystem;

namespace {

// Avatar-side names of the module's blend-shape name table.
std::vector<std::string> AvatarShapeNames() {
  BlendShapeNamesMapper::Initialization();
  std::vector<std::string> names;
  // Each row pairs a received name with the avatar's name for it; only the second is kept, so the
  // expectations follow the module's own table.
  for (const auto& [received, avatar] : BlendShapeNamesMapper::dict2.rows) names.push_back(avatar);
  return names;
}

// The prefix picks the mesh but stays part of the shape's name: "teeth_jawOpen" is looked for on
// Teeth, plain "jawOpen" on Face.
std::string MeshNodeFor(const std::string& shape) {
  if (shape.starts_with("teeth_")) return "Teeth";
  if (shape.starts_with("tongue_")) return "Tongue";
  return "Face";
}

struct V3 {
  float x, y, z;
};

float Distance(const V3& a, const V3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

std::vector<unsigned char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the exit code, or -1 when the command did not exit normally. The shell splits `args` at
// spaces, so "one two" arrives as two arguments and a folder path must hold no spaces or shell
// characters.
int RunGenerator(const std::string& args) {
  const std::string command = std::string(LUMO_AVATAR_GEN) + " " + args + " > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Clears what an earlier run left but does not create the folder; that is up to the generator or
// the caller. The pid keeps parallel processes apart, `name` the folders within one process.
fs::path ScratchDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() /
                       ("lumo_avatar_gen_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

// Reads a float or unsigned-integer accessor into floats, `components` per element.
std::vector<float> ReadAccessor(const tinygltf::Model& model, int index) {
  // An absent reference is -1 in tinygltf, and at() turns it into an exception instead of a stray
  // read.
  const tinygltf::Accessor& accessor = model.accessors.at(index);
  const tinygltf::BufferView& view = model.bufferViews.at(accessor.bufferView);
  const unsigned char* data = model.buffers.at(view.buffer).data.data() + view.byteOffset +
                              accessor.byteOffset;
  const int components = tinygltf::GetNumComponentsInType(accessor.type);
  const int size = tinygltf::GetComponentSizeInBytes(accessor.componentType);
  // A byteStride of 0 means tightly packed: a float VEC3 then advances 3 * 4 = 12 bytes, and
  // component 1 of element 2 lies at byte 2 * 12 + 4 = 28.
  const size_t stride = view.byteStride ? view.byteStride : size_t(components) * size;
  std::vector<float> out;
  out.reserve(accessor.count * components);
  for (size_t i = 0; i < accessor.count; ++i) {
    for (int c = 0; c < components; ++c) {
      const unsigned char* p = data + i * stride + size_t(c) * size;
      // Integers are converted as they are, without scaling normalised ones: a byte of 255 becomes
      // 255.0, not 1.0. Vertex indices stay exact as floats up to 2^24.
      switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: out.push_back(*reinterpret_cast<const float*>(p)); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: out.push_back(*reinterpret_cast<const uint16_t*>(p)); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: out.push_back(float(*reinterpret_cast<const uint32_t*>(p))); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out.push_back(*p); break;
        // Nothing is appended here, so the result comes out shorter than count * components as
        // well as failing the test.
        default: ADD_FAILURE() << "unexpected component type " << accessor.componentType;
      }
    }
  }
  return out;
}

// Expects a three-component accessor, as positions and position deltas are; values left over after
// the last full triple are dropped.
std::vector<V3> ReadVec3(const tinygltf::Model& model, int index) {
  const std::vector<float> flat = ReadAccessor(model, index);
  std::vector<V3> out(flat.size() / 3);
  for (size_t i = 0; i < out.size(); ++i) out[i] = {flat[3 * i], flat[3 * i + 1], flat[3 * i + 2]};
  return out;
}

// Generates and parses the bundle once for the whole suite. The tests share the one model, so they
// must only read it.
class AvatarBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the generator runs, so the teardown can remove the folder even when the assertion
    // below ends the set-up early; the pointers still null by then are harmless to delete.
    dir_ = new fs::path(ScratchDir("bundle"));
    ASSERT_EQ(RunGenerator(dir_->string()), 0);
    model_ = new tinygltf::Model();
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    // The result is stored rather than asserted, so that each test can check it and print the
    // loader's messages itself.
    loaded_ = loader.LoadBinaryFromFile(model_, &error, &warning,
                                        (*dir_ / "girl01.bundle").string());
    loadMessages_ = new std::string(error + warning);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete model_;
    delete loadMessages_;
  }

  static const tinygltf::Model& model() { return *model_; }

  // Returns -1 when no node has the name. The search goes on after a match so that a second node
  // of the same name fails the test, since lookups by name would be ambiguous.
  static int NodeNamed(const std::string& name) {
    int found = -1;
    for (size_t i = 0; i < model_->nodes.size(); ++i) {
      if (model_->nodes[i].name == name) {
        EXPECT_EQ(found, -1) << "node name " << name << " is not unique";
        found = static_cast<int>(i);
      }
    }
    return found;
  }

  // Direct children only, in file order; a caller that does not care about the order has to sort.
  static std::vector<std::string> ChildNames(int node) {
    std::vector<std::string> names;
    for (int child : model_->nodes.at(node).children) names.push_back(model_->nodes[child].name);
    return names;
  }

  // glTF has no name field for morph targets, so by convention the names sit in the mesh's extras,
  // with entry i naming target i. A mesh without them gives an empty list.
  static std::vector<std::string> TargetNames(const tinygltf::Mesh& mesh) {
    std::vector<std::string> names;
    if (!mesh.extras.Has("targetNames")) return names;
    const tinygltf::Value& list = mesh.extras.Get("targetNames");
    for (size_t i = 0; i < list.ArrayLen(); ++i) names.push_back(list.Get(int(i)).Get<std::string>());
    return names;
  }

  static fs::path* dir_;
  static tinygltf::Model* model_;
  static bool loaded_;
  static std::string* loadMessages_;
};

fs::path* AvatarBundle::dir_ = nullptr;
tinygltf::Model* AvatarBundle::model_ = nullptr;
bool AvatarBundle::loaded_ = false;
std::string* AvatarBundle::loadMessages_ = nullptr;

TEST_F(AvatarBundle, ParsesAsGlbWithOneSceneNamedAfterTheBundle) {
  ASSERT_TRUE(loaded_) << *loadMessages_;
  // Warnings are part of the messages, so a bundle that loads with a warning fails here too.
  EXPECT_TRUE(loadMessages_->empty()) << *loadMessages_;
  const std::vector<unsigned char> bytes = ReadBytes(*dir_ / "girl01.bundle");
  // A GLB starts with a 12-byte header whose first four bytes are the magic; the size has to be
  // checked before those bytes are taken.
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "glTF");
  ASSERT_EQ(model().scenes.size(), 1u);
  EXPECT_EQ(model().scenes[0].name, "girl01");
  EXPECT_EQ(model().asset.version, "2.0");
  // Every texture decodes (tinygltf decodes embedded images while loading), and none has
  // alpha, so each is a JPEG: a PNG's inflate would dominate loading the bundle.
  ASSERT_FALSE(model().images.empty());
  for (const tinygltf::Image& image : model().images) {
    EXPECT_GT(image.width, 0) << image.name;
    EXPECT_EQ(image.mimeType, "image/jpeg") << image.name;
    // The decoded pixels take one byte per channel: a 4 x 4 image with three components holds 48
    // bytes.
    EXPECT_EQ(image.image.size(), size_t(image.width) * image.height * image.component);
  }
}

TEST_F(AvatarBundle, RigNamesAndParentingAreExact) {
  ASSERT_TRUE(loaded_) << *loadMessages_;
  const int hips = NodeNamed("BNBip001");
  ASSERT_GE(hips, 0);
  const std::vector<int>& roots = model().scenes[0].nodes;
  // The top of the chain must be listed by the scene itself, not hang below some wrapper node.
  EXPECT_NE(std::find(roots.begin(), roots.end(), hips), roots.end());
  const char* chain[] = {"BNBip001", "Spine", "Spine1", "Chest", "Neck", "Head"};
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    const int node = NodeNamed(chain[i]);
    ASSERT_GE(node, 0) << chain[i];
    // Comparing with a one-element list demands exactly one child per link, so an extra bone
    // beside the spine fails as well as a missing one. The loop stops short of Head, whose three
    // children are checked next.
    EXPECT_EQ(ChildNames(node), std::vector<std::string>{chain[i + 1]}) << chain[i];
  }
  std::vector<std::string> headChildren = ChildNames(NodeNamed("Head"));
  std::sort(headChildren.begin(), headChildren.end());
  EXPECT_EQ(headChildren, (std::vector<std::string>{"Eye_L", "Eye_R", "Head_T"}));
  // Each eye carries its white, iris and pupil, so turning the eye node turns them.
  for (const char* eye : {"Eye_L", "Eye_R"}) {
    const int node = NodeNamed(eye);
    ASSERT_GE(node, 0);
    EXPECT_EQ(model().nodes[node].children.size(), 3u) << eye;
    for (int child : model().nodes[node].children) EXPECT_GE(model().nodes[child].mesh, 0);
  }
  // The left eye sits on the character's left (+x) and the face looks toward +z.
  const auto& left = model().nodes[NodeNamed("Eye_L")].translation;
  const auto& right = model().nodes[NodeNamed("Eye_R")].translation;
  ASSERT_EQ(left.size(), 3u);
  ASSERT_EQ(right.size(), 3u);
  EXPECT_GT(left[0], 0.01);
  EXPECT_LT(right[0], -0.01);
  EXPECT_GT(left[2], 0.03);
}

TEST_F(AvatarBundle, EveryTableNameIsABlendShapeOfItsMesh) {
  ASSERT_TRUE(loaded_) << *loadMessages_;
  std::map<std::string, std::set<std::string>> expected;
  // Groups the table's names by mesh, so each mesh is compared with just the names that belong to
  // it.
  for (const std::string& name : AvatarShapeNames()) expected[MeshNodeFor(name)].insert(name);
  for (const auto& [nodeName, names] : expected) {
    const int node = NodeNamed(nodeName);
    ASSERT_GE(node, 0) << nodeName;
    // The controller indexes skinned meshes only.
    EXPECT_GE(model().nodes[node].skin, 0) << nodeName;
    const tinygltf::Mesh& mesh = model().meshes.at(model().nodes[node].mesh);
    const std::vector<std::string> targetNames = TargetNames(mesh);
    // Set equality catches missing and surplus names alike but hides repeats; the size comparison
    // after it finds those.
    EXPECT_EQ(std::set<std::string>(targetNames.begin(), targetNames.end()), names) << nodeName;
    EXPECT_EQ(targetNames.size(), names.size()) << nodeName << ": duplicate names";
    for (const tinygltf::Primitive& prim : mesh.primitives) {
      // A target index has to mean the same shape in every primitive, so each one carries the full
      // list.
      EXPECT_EQ(prim.targets.size(), targetNames.size()) << nodeName;
    }
  }
  size_t total = 0;
  for (const auto& [nodeName, names] : expected) total += names.size();
  // Pins the size of the table rather than the bundle. The sets drop repeats, so a name listed
  // twice brings the sum below 60.
  EXPECT_EQ(total, 60u);
}

// Third-party avatars are placed and framed against the demo avatar's head, so its size and
// height are a reference: a new look must keep them (skin and hair, at rest, in model space).
TEST_F(AvatarBundle, TheHeadKeepsTheSizeAndHeightOtherAvatarsAreFramedBy) {
  ASSERT_TRUE(loaded_) << *loadMessages_;
  // Starts inverted, so the first vertex sets both ends.
  float low = 1e9f, high = -1e9f;
  for (const char* nodeName : {"Face", "Hair"}) {
    const int node = NodeNamed(nodeName);
    ASSERT_GE(node, 0) << nodeName;
    for (const tinygltf::Primitive& prim : model().meshes.at(model().nodes[node].mesh).primitives) {
      // Positions are taken as stored, with no node transform, skinning or blend shape applied.
      for (const V3& p : ReadVec3(model(), prim.attributes.at("POSITION"))) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
      }
    }
  }
  // Both checks are needed: a head scaled about its centre passes the second, and one moved up or
  // down passes the first. The reference values put the chin end at 1.6315 - 0.1071 = 1.5244 and
  // the top of the hair at 1.7386.
  EXPECT_NEAR(high - low, 0.2142f, 0.007f) << "head height";
  EXPECT_NEAR((high + low) / 2, 1.6315f, 0.006f) << "head centre height";
}

TEST_F(AvatarBundle, EveryShapeMovesVisiblyAndSmoothly) {
  ASSERT_TRUE(loaded_) << *loadMessages_;
  for (const char* nodeName : {"Face", "Teeth", "Tongue"}) {
    const tinygltf::Mesh& mesh = model().meshes.at(model().nodes.at(NodeNamed(nodeName)).mesh);
    const std::vector<std::string> names = TargetNames(mesh);
    for (size_t t = 0; t < names.size(); ++t) {
      // Taken over all primitives of the mesh, since a shape may move one of them and leave the
      // others still.
      float largest = 0;
      for (const tinygltf::Primitive& prim : mesh.primitives) {
        ASSERT_EQ(prim.targets.size(), names.size()) << nodeName;
        for (const V3& d : ReadVec3(model(), prim.targets[t].at("POSITION"))) {
          // Without this a NaN would go unnoticed: std::max(largest, NaN) compares false and keeps
          // `largest`. Target positions are offsets from rest, so their length is the distance
          // moved at full weight.
          ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << names[t];
          largest = std::max(largest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
        }
      }
      EXPECT_GT(largest, 0.001f) << nodeName << " " << names[t] << " barely moves";
      EXPECT_LT(largest, 0.06f) << nodeName << " " << names[t] << " moves implausibly far";
      // Neighbouring vertices move together: no edge changes length by more than 12 mm.
      for (const tinygltf::Primitive& prim : mesh.primitives) {
        const std::vector<V3> deltas = ReadVec3(model(), prim.targets[t].at("POSITION"));
        const std::vector<float> indices = ReadAccessor(model(), prim.indices);
        float worst = 0;
        for (size_t i = 0; i + 2 < indices.size(); i += 3) {
          // Walks the edges 0-1, 1-2 and 2-0 of each triangle.
          for (int e = 0; e < 3; ++e) {
            const V3& a = deltas[size_t(indices[i + e])];
            const V3& b = deltas[size_t(indices[i + (e + 1) % 3])];
            // The difference of two offsets is at least as large as the change in the edge's
            // length, so this also catches an edge that turns without stretching. One end still
            // and the other moved 13 mm gives 0.013 and fails.
            worst = std::max(worst, Distance(a, b));
          }
        }
        EXPECT_LT(worst, 0.012f) << nodeName << " " << names[t];
      }
    }
  }
}

TEST_F(AvatarBundle, FaceOnlyOpensBetweenTheLips) {
  // Vertices that coincide at rest are seams; the only seam allowed to open is the lip line.
  ASSERT_TRUE(loaded_) << *loadMessages_;
  const tinygltf::Mesh& mesh = model().meshes.at(model().nodes.at(NodeNamed("Face")).mesh);
  const tinygltf::Primitive& skin = mesh.primitives.at(0);
  const std::vector<V3> rest = ReadVec3(model(), skin.attributes.at("POSITION"));
  std::map<std::array<float, 3>, std::vector<size_t>> byPosition;
  // The keys are compared exactly, so vertices count as a seam only when their stored coordinates
  // are equal.
  for (size_t i = 0; i < rest.size(); ++i) byPosition[{rest[i].x, rest[i].y, rest[i].z}].push_back(i);
  std::vector<std::pair<size_t, size_t>> pairs;
  for (const auto& [position, group] : byPosition) {
    // Ties each vertex of a group to the first: {4, 9, 12} gives (4, 9) and (4, 12), and a clear
    // gap between 9 and 12 shows in at least one of these.
    for (size_t k = 1; k < group.size(); ++k) pairs.emplace_back(group[0], group[k]);
  }
  // With no pairs the checks below would pass without testing anything.
  ASSERT_FALSE(pairs.empty());
  const std::vector<std::string> names = TargetNames(mesh);
  // Returns the indices into `pairs` of the seams that a target pulls apart, which happens when
  // two coinciding vertices get different offsets. The tolerance is a micrometre.
  auto opened = [&](size_t target) {
    const std::vector<V3> deltas = ReadVec3(model(), skin.targets[target].at("POSITION"));
    std::vector<size_t> out;
    for (size_t p = 0; p < pairs.size(); ++p) {
      if (Distance(deltas[pairs[p].first], deltas[pairs[p].second]) > 1e-6f) out.push_back(p);
    }
    return out;
  };
  const size_t jawOpen = std::find(names.begin(), names.end(), "jawOpen") - names.begin();
  // When the name is missing, std::find returns the end and the index equals the size.
  ASSERT_LT(jawOpen, names.size());
  const std::vector<size_t> lips = opened(jawOpen);
  ASSERT_FALSE(lips.empty()) << "jawOpen does not part the lips";
  // jawOpen defines where the lip line is: a box around the rest positions of the seams it opens.
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (size_t p : lips) {
    const V3& v = rest[pairs[p].first];
    minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
    minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
  }
  // Keeps the reference honest: if jawOpen also tore the face elsewhere, the box would grow and
  // excuse the same tear in other shapes.
  EXPECT_LT(maxX - minX, 0.07f);
  EXPECT_LT(maxY - minY, 0.005f) << "the lip line is not a line";
  for (size_t t = 0; t < names.size(); ++t) {
    for (size_t p : opened(t)) {
      const V3& v = rest[pairs[p].first];
      // Each shape may open seams only inside that box, widened by 0.1 mm; depth is not limited.
      EXPECT_TRUE(v.x >= minX - 1e-4f && v.x <= maxX + 1e-4f && v.y >= minY - 1e-4f &&
                  v.y <= maxY + 1e-4f)
          << names[t] << " tears the face at (" << v.x << ", " << v.y << ", " << v.z << ")";
    }
  }
}

TEST_F(AvatarBundle, SkinWeightsSumToOneOverTheRigJoints) {
  ASSERT_TRUE(loaded_) << *loadMessages_;
  ASSERT_EQ(model().skins.size(), 1u);
  const tinygltf::Skin& skin = model().skins[0];
  std::vector<std::string> joints;
  for (int j : skin.joints) joints.push_back(model().nodes.at(j).name);
  // The order counts, because JOINTS_0 holds positions in this list: 2 is Neck and 3 is Head.
  EXPECT_EQ(joints, (std::vector<std::string>{"Spine1", "Chest", "Neck", "Head"}));
  EXPECT_EQ(model().accessors.at(skin.inverseBindMatrices).count, joints.size());
  bool neckBlendsIntoHead = false;
  for (const tinygltf::Node& node : model().nodes) {
    // Nodes without a skin, such as rigid parts, have no weights to check.
    if (node.skin < 0) continue;
    for (const tinygltf::Primitive& prim : model().meshes.at(node.mesh).primitives) {
      const std::vector<float> weights = ReadAccessor(model(), prim.attributes.at("WEIGHTS_0"));
      const std::vector<float> indices = ReadAccessor(model(), prim.attributes.at("JOINTS_0"));
      ASSERT_EQ(weights.size(), indices.size());
      // Each vertex has four weights and four joint indices, so v steps by 4 and v / 4 is the
      // vertex number. ReadAccessor does not rescale integers, so a sum of one calls for weights
      // stored as floats.
      for (size_t v = 0; v < weights.size(); v += 4) {
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
          ASSERT_GE(weights[v + k], 0.0f);
          ASSERT_LT(indices[v + k], float(joints.size()));
          sum += weights[v + k];
        }
        ASSERT_NEAR(sum, 1.0f, 1e-6f) << node.name << " vertex " << v / 4;
        // Reads slots 2 and 3 as the Neck and Head weights, which relies on slot k carrying joint
        // k. One vertex with more than 0.2 on both is enough to show a blend instead of a hard
        // break at the neck.
        if (node.name == "Body" && weights[v + 2] > 0.2f && weights[v + 3] > 0.2f) {
          neckBlendsIntoHead = true;
        }
      }
    }
  }
  EXPECT_TRUE(neckBlendsIntoHead) << "no vertex of the neck is shared by Neck and Head";
}

TEST(AvatarGenerator, WritesIdenticalBytesEveryRun) {
  const fs::path a = ScratchDir("a"), b = ScratchDir("b");
  ASSERT_EQ(RunGenerator(a.string()), 0);
  ASSERT_EQ(RunGenerator(b.string()), 0);
  const std::vector<unsigned char> first = ReadBytes(a / "girl01.bundle");
  // Also rules out a false match: ReadBytes gives an empty vector for a file it cannot open, and
  // two empty vectors are equal.
  EXPECT_GT(first.size(), 100000u);
  EXPECT_TRUE(first == ReadBytes(b / "girl01.bundle"));
  // No temporary file may stay behind next to the finished bundle.
  EXPECT_FALSE(fs::exists(a / "girl01.bundle.tmp"));
  fs::remove_all(a);
  fs::remove_all(b);
}

TEST(AvatarGenerator, RejectsBadArgumentsAndUnwritableFolders) {
  // Exit code 2 stands for wrong usage, here no argument and then one too many.
  EXPECT_EQ(RunGenerator(""), 2);
  EXPECT_EQ(RunGenerator("one two"), 2);
  const fs::path dir = ScratchDir("blocked");
  fs::create_directories(dir);
  // A plain file where the folder should be blocks the output even for root, whom folder
  // permissions would not stop. The temporary stream closes at the end of the statement, before
  // the generator starts.
  std::ofstream(dir / "file") << "not a folder";
  EXPECT_NE(RunGenerator((dir / "file").string()), 0);
  fs::remove_all(dir);
}

}  // namespace
