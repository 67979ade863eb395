/*
 * Turns the VRM extension, which tinygltf holds as generic JSON values, into plain glTF data: rig
 * node indices, material settings and morph targets. ReadVrmRig must run first, because it stores
 * the detected version in the VrmReport that BakeVrmExpressions relies on. Baking first gathers
 * the preset expressions as lists of mesh, target and weight, then walks the rows of
 * VrmExpressionTargets and appends one summed target per free name. It ends by erasing the root
 * extension, so nothing can be read from that afterwards. The small JSON readers turn absent or
 * wrongly typed fields into defaults, which leaves range checks to their callers.
 */
#include "tools/lumo-bundle/VrmInput.h"

#include <algorithm>
#include <cstring>

#include "engine/assets/GltfAccessors.h"

namespace lumo::bundle {
namespace {

using tinygltf::Value;

// Returns a shared null value instead of failing, so lookups can be chained: Member(Member(root,
// "humanoid"), "humanBones") is null when either level is missing. The result refers into `v`, so
// it must not outlive it.
const Value& Member(const Value& v, const char* key) {
  static const Value none;
  return v.IsObject() && v.Has(key) ? v.Get(key) : none;
}

double Number(const Value& v, const char* key, double fallback) {
  const Value& m = Member(v, key);
  return m.IsNumber() ? m.GetNumberAsDouble() : fallback;
}

// A missing or non-numeric field gives -1, which callers treat like any other index out of range.
int Index(const Value& v, const char* key) {
  const Value& m = Member(v, key);
  return m.IsNumber() ? static_cast<int>(m.GetNumberAsDouble()) : -1;
}

std::string Text(const Value& v, const char* key) {
  const Value& m = Member(v, key);
  return m.IsString() ? m.Get<std::string>() : std::string();
}

// The pointer refers into model.extensions and dangles once DropRootExtension has run. Every
// version other than V1 looks for "VRM", so None finds nothing in a model where DetectVrm found
// nothing.
const Value* Root(const tinygltf::Model& model, VrmVersion version) {
  const char* name = version == VrmVersion::V1 ? "VRMC_vrm" : "VRM";
  auto it = model.extensions.find(name);
  return it == model.extensions.end() || !it->second.IsObject() ? nullptr : &it->second;
}

// For report and error lines: node 3 reads as its quoted name, or as "node 3" when unnamed. `node`
// must already be in range.
std::string NodeName(const tinygltf::Model& model, int node) {
  const std::string& n = model.nodes[node].name;
  return n.empty() ? "node " + std::to_string(node) : "'" + n + "'";
}

// VRM 0.x preset names in their 1.0 spelling.
std::string PresetName(const std::string& v0) {
  // Keys must stay lower case, since the input is lowered before the lookup: "Blink_L" becomes
  // "blink_l" and gives "blinkLeft". A name without an entry gives "", and ReadExpressions then
  // skips the whole group.
  static const std::map<std::string, std::string> names = {
      {"a", "aa"},       {"i", "ih"},        {"u", "ou"},           {"e", "ee"},
      {"o", "oh"},       {"joy", "happy"},   {"sorrow", "sad"},     {"fun", "relaxed"},
      {"blink_l", "blinkLeft"}, {"blink_r", "blinkRight"}, {"angry", "angry"}, {"blink", "blink"},
      {"neutral", "neutral"}, {"lookup", "lookUp"}, {"lookdown", "lookDown"}, {"lookleft", "lookLeft"},
      {"lookright", "lookRight"}};
  std::string lower = v0;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = names.find(lower);
  return it == names.end() ? std::string() : it->second;
}

// One share of an expression: `target` indexes the morph targets of `mesh`, and `weight` scales
// its deltas in the sum.
struct Bind {
  int mesh = -1;
  int target = -1;
  float weight = 0;  // 0..1
};

// Holds only binds that passed validation, so `binds` can be empty for an expression that exists
// in the file. The two counts serve only the report.
struct Expression {
  std::string name;  // 1.0 preset name
  std::vector<Bind> binds;
  int colourBinds = 0, textureBinds = 0;
};

// Brings both layouts to one form, so that baking need not know the version. The binds are copied
// out of the JSON and stay usable after the extension is erased.
std::vector<Expression> ReadExpressions(const tinygltf::Model& model, VrmVersion version, VrmReport* report) {
  std::vector<Expression> out;
  const Value* root = Root(model, version);
  if (!root) return out;
  // The target index is checked against the first primitive only; BakeTarget skips a bind on any
  // primitive that has fewer targets. A rejected bind is reported and the rest of its expression
  // is kept.
  auto validBind = [&](Bind b, const std::string& expression) {
    if (b.mesh < 0 || b.mesh >= int(model.meshes.size()) || b.target < 0 || model.meshes[b.mesh].primitives.empty() ||
        b.target >= int(model.meshes[b.mesh].primitives[0].targets.size())) {
      report->notCarried.push_back(expression + ": a morph-target bind to a shape that does not exist (skipped)");
      return false;
    }
    return true;
  };
  if (version == VrmVersion::V0) {
    const Value& groups = Member(Member(*root, "blendShapeMaster"), "blendShapeGroups");
    for (std::size_t g = 0; groups.IsArray() && g < groups.ArrayLen(); ++g) {
      const Value& group = groups.Get(int(g));
      Expression e;
      e.name = PresetName(Text(group, "presetName"));
      if (e.name.empty()) continue;
      const Value& binds = Member(group, "binds");
      for (std::size_t b = 0; binds.IsArray() && b < binds.ArrayLen(); ++b) {
        const Value& bind = binds.Get(int(b));
        // VRM 0.x weights run to 100, so 50 becomes 0.5 and a missing weight becomes 1. The bind
        // names its mesh directly here, unlike the 1.0 branch.
        Bind x{Index(bind, "mesh"), Index(bind, "index"), float(Number(bind, "weight", 100) / 100.0)};
        if (validBind(x, e.name)) e.binds.push_back(x);
      }
      const Value& materials = Member(group, "materialValues");
      e.colourBinds = materials.IsArray() ? int(materials.ArrayLen()) : 0;
      out.push_back(e);
    }
    return out;
  }
  const Value& preset = Member(Member(*root, "expressions"), "preset");
  if (!preset.IsObject()) return out;
  for (const std::string& key : preset.Keys()) {
    const Value& expression = preset.Get(key);
    Expression e;
    e.name = key;
    const Value& binds = Member(expression, "morphTargetBinds");
    for (std::size_t b = 0; binds.IsArray() && b < binds.ArrayLen(); ++b) {
      const Value& bind = binds.Get(int(b));
      const int node = Index(bind, "node");
      // A 1.0 bind names a node, so the mesh is looked up through it. A node out of range or
      // without a mesh yields -1, which validBind rejects.
      const int mesh = node >= 0 && node < int(model.nodes.size()) ? model.nodes[node].mesh : -1;
      Bind x{mesh, Index(bind, "index"), float(Number(bind, "weight", 1))};
      if (validBind(x, e.name)) e.binds.push_back(x);
    }
    const Value& colours = Member(expression, "materialColorBinds");
    const Value& textures = Member(expression, "textureTransformBinds");
    e.colourBinds = colours.IsArray() ? int(colours.ArrayLen()) : 0;
    e.textureBinds = textures.IsArray() ? int(textures.ArrayLen()) : 0;
    out.push_back(e);
  }
  return out;
}

// Appends `values` (VEC3 floats) as a new accessor in buffer 0; POSITION deltas carry bounds.
int AddVec3(tinygltf::Model& model, const std::vector<float>& values, bool bounds) {
  // The model must already have a buffer 0. The reference stays valid because only the bytes,
  // views and accessors grow here, not the list of buffers.
  auto& bin = model.buffers[0].data;
  // Rounds the start up to a multiple of 4, as glTF requires for float accessors: 13 bytes are
  // padded to 16, while 16 stay 16.
  bin.resize((bin.size() + 3) & ~std::size_t{3}, 0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = bin.size();
  view.byteLength = values.size() * sizeof(float);
  view.target = TINYGLTF_TARGET_ARRAY_BUFFER;
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
  bin.insert(bin.end(), bytes, bytes + view.byteLength);
  model.bufferViews.push_back(view);
  tinygltf::Accessor accessor;
  accessor.bufferView = int(model.bufferViews.size()) - 1;
  accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  accessor.type = TINYGLTF_TYPE_VEC3;
  accessor.count = values.size() / 3;
  if (bounds) {
    accessor.minValues.assign(3, 0.0);
    accessor.maxValues.assign(3, 0.0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      accessor.minValues[i % 3] = std::min(accessor.minValues[i % 3], double(values[i]));
      accessor.maxValues[i % 3] = std::max(accessor.maxValues[i % 3], double(values[i]));
    }
    if (values.empty()) accessor.minValues.clear(), accessor.maxValues.clear();
  }
  model.accessors.push_back(accessor);
  return int(model.accessors.size()) - 1;
}

// An entry that is not a string becomes an empty name rather than being dropped, so each name
// keeps the index of its target.
std::vector<std::string> TargetNamesOf(const tinygltf::Mesh& mesh) {
  std::vector<std::string> names;
  const Value& list = Member(mesh.extras, "targetNames");
  for (std::size_t i = 0; list.IsArray() && i < list.ArrayLen(); ++i)
    names.push_back(list.Get(int(i)).IsString() ? list.Get(int(i)).Get<std::string>() : std::string());
  return names;
}

// Copies the existing extras object first, so its other keys survive. Extras of another type are
// replaced.
void SetTargetNamesOf(tinygltf::Mesh& mesh, const std::vector<std::string>& names) {
  Value::Object extras;
  if (mesh.extras.IsObject()) extras = mesh.extras.Get<Value::Object>();
  Value::Array list;
  for (const auto& n : names) list.emplace_back(n);
  extras["targetNames"] = Value(std::move(list));
  mesh.extras = Value(std::move(extras));
}

// One new morph target on every primitive of `meshIndex`: the weighted sum of `binds`.
bool BakeTarget(tinygltf::Model& model, int meshIndex, const std::vector<Bind>& binds, const std::string& name,
                std::string* error) {
  // Works in two passes. The first computes the new target for each primitive and can fail; the
  // second changes the mesh and its nodes. A failure therefore leaves targets, names and weights
  // as they were, though accessors already appended remain in the model.
  tinygltf::Mesh& mesh = model.meshes[meshIndex];
  // Primitives should agree on their targets; one that has fewer is padded, none is cut.
  std::size_t before = 0;
  // The largest target count becomes the index of the new target on every primitive. With counts
  // of 3 and 5, the first is padded to 5 and both receive the new one at index 5.
  for (const auto& prim : mesh.primitives) before = std::max(before, prim.targets.size());
  std::vector<std::map<std::string, int>> made;
  for (const auto& prim : mesh.primitives) {
    auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end() || pos->second < 0 || pos->second >= int(model.accessors.size()))
      return *error = "mesh " + std::to_string(meshIndex) + " has a primitive without positions", false;
    const std::size_t count = model.accessors[pos->second].count;
    std::map<std::string, int> target;
    for (const char* attribute : {"POSITION", "NORMAL", "TANGENT"}) {
      std::vector<float> sum(count * 3, 0.0f);
      bool any = false;
      for (const Bind& b : binds) {
        // `binds` covers all meshes of the expression, so those of other meshes are passed over
        // here.
        if (b.mesh != meshIndex || b.target >= int(prim.targets.size())) continue;
        auto it = prim.targets[b.target].find(attribute);
        if (it == prim.targets[b.target].end()) continue;
        std::vector<float> values;
        int comps = 0;
        if (!engine::gltf::ReadFloats(model, it->second, &values, &comps, error)) return false;
        if (comps != 3 || values.size() != sum.size())
          return *error = "a morph target of mesh " + std::to_string(meshIndex) + " does not match its vertices", false;
        // Deltas add up linearly: weights 0.5 and 1 on deltas 2 and 3 give 4.
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += b.weight * values[i];
        any = true;
      }
      // POSITION is written even when no bind reaches this primitive, as zeros, so that each
      // primitive gets a target. NORMAL and TANGENT are written only when some bind supplies them.
      if (any || std::strcmp(attribute, "POSITION") == 0) target[attribute] = AddVec3(model, sum, std::strcmp(attribute, "POSITION") == 0);
    }
    made.push_back(std::move(target));
  }
  tinygltf::Mesh& m = mesh;
  for (std::size_t p = 0; p < m.primitives.size(); ++p) {
    auto& targets = m.primitives[p].targets;
    if (targets.size() < before) {  // a target that moves nothing fills each missing place
      // The lookup with at() cannot throw, because the first pass returned early for a primitive
      // without positions. One zero accessor serves all the places filled on this primitive.
      const std::size_t count = model.accessors[m.primitives[p].attributes.at("POSITION")].count;
      const int still = AddVec3(model, std::vector<float>(count * 3, 0.0f), true);
      while (targets.size() < before) targets.push_back({{"POSITION", still}});
    }
    targets.push_back(made[p]);
  }
  std::vector<std::string> names = TargetNamesOf(m);
  // Padding or cutting the list to the old target count puts the new name at the index of the new
  // target, even when the file listed too few names or none.
  names.resize(before);
  names.push_back(name);
  SetTargetNamesOf(m, names);
  if (!m.weights.empty()) {
    m.weights.resize(before, 0.0);
    m.weights.push_back(0.0);
  }
  // Node weights override the mesh's own in glTF, so their count has to grow too. The new weight
  // is 0, which leaves the rest pose unchanged.
  for (auto& node : model.nodes)
    if (node.mesh == meshIndex && !node.weights.empty()) {
      node.weights.resize(before, 0.0);
      node.weights.push_back(0.0);
    }
  return true;
}

// Only entries whose shader name contains "MToon" change a material. Each setting that is absent
// or malformed leaves the material's own value, except the alpha mode, which is always rewritten.
void ConvertMtoon(tinygltf::Model& model, VrmReport* report) {
  const Value* root = Root(model, VrmVersion::V0);
  if (!root) return;
  const Value& props = Member(*root, "materialProperties");
  for (std::size_t i = 0; props.IsArray() && i < props.ArrayLen(); ++i) {
    const Value& p = props.Get(int(i));
    const std::string name = Text(p, "name");
    int index = -1;
    // The first material with the same name wins. Without a match, the entry's own position is
    // used, so entry 2 falls back to material 2 if there is one.
    for (std::size_t m = 0; m < model.materials.size(); ++m)
      if (!name.empty() && model.materials[m].name == name) { index = int(m); break; }
    if (index < 0 && i < model.materials.size()) index = int(i);
    if (index < 0) continue;
    const std::string shader = Text(p, "shader");
    if (shader.find("MToon") == std::string::npos) continue;
    tinygltf::Material& mat = model.materials[index];
    const Value& colour = Member(Member(p, "vectorProperties"), "_Color");
    if (colour.IsArray() && colour.ArrayLen() == 4) {
      // Cleared first, because the four components are appended and would otherwise follow the
      // existing ones.
      mat.pbrMetallicRoughness.baseColorFactor.clear();
      for (int c = 0; c < 4; ++c)
        mat.pbrMetallicRoughness.baseColorFactor.push_back(colour.Get(c).IsNumber() ? colour.Get(c).GetNumberAsDouble() : 1.0);
    }
    const int texture = Index(Member(p, "textureProperties"), "_MainTex");
    if (texture >= 0 && texture < int(model.textures.size())) mat.pbrMetallicRoughness.baseColorTexture.index = texture;
    const Value& floats = Member(p, "floatProperties");
    // A missing _BlendMode counts as 0 and gives OPAQUE; 1 gives MASK with a cutoff of 0.5 unless
    // _Cutoff is set; 2 and above give BLEND.
    const int blend = static_cast<int>(Number(floats, "_BlendMode", 0));
    if (blend == 1) {
      mat.alphaMode = "MASK";
      mat.alphaCutoff = Number(floats, "_Cutoff", 0.5);
    } else if (blend >= 2) {
      mat.alphaMode = "BLEND";
    } else {
      mat.alphaMode = "OPAQUE";
    }
    report->materials.push_back("'" + mat.name + "': MToon drawn as base colour + texture, " + mat.alphaMode);
  }
}

// The name also leaves the used and required lists, so the model no longer declares an extension
// whose data is gone.
void DropRootExtension(tinygltf::Model& model, const std::string& name) {
  model.extensions.erase(name);
  auto drop = [&](std::vector<std::string>& list) { list.erase(std::remove(list.begin(), list.end(), name), list.end()); };
  drop(model.extensionsUsed);
  drop(model.extensionsRequired);
}

}  // namespace

// The 1.0 extension is tested first, so a model carrying both is handled as V1.
VrmVersion DetectVrm(const tinygltf::Model& model) {
  if (Root(model, VrmVersion::V1)) return VrmVersion::V1;
  if (Root(model, VrmVersion::V0)) return VrmVersion::V0;
  return VrmVersion::None;
}

// Row order sets priority, because BakeVrmExpressions gives each avatar name to the first row that
// can fill it. With blinkLeft and blink but no blinkRight, the left eye comes from blinkLeft and
// the right from blink.
const std::vector<std::pair<std::string, std::vector<std::string>>>& VrmExpressionTargets() {
  // Earlier rows win: a one-eyed blink before the two-eyed one.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"blinkLeft", {"eyeBlinking_Left"}},
      {"blinkRight", {"eyeBlinking_Right"}},
      {"blink", {"eyeBlinking_Left", "eyeBlinking_Right"}},
      {"aa", {"jawOpen"}},
      {"ih", {"mouthStretch_L", "mouthStretch_R"}},
      {"ou", {"mouthPucker"}},
      {"ee", {"mouthLowerDown_L", "mouthLowerDown_R"}},
      {"oh", {"mouthFunnel"}},
      {"happy", {"mouthSmile_L", "mouthSmile_R"}},
      {"angry", {"browDown_Left", "browDown_Right"}},
      {"sad", {"mouthFrown_L", "mouthFrown_R"}},
      {"surprised", {"browInnerUp", "browOuterUp_L", "browOuterUp_R"}},
  };
  return rows;
}

bool ReadVrmRig(tinygltf::Model& model, VrmReport* report, std::string* error) {
  report->version = DetectVrm(model);
  const Value* root = Root(model, report->version);
  if (!root) return true;
  std::map<std::string, int> bones;
  const Value& humanBones = Member(Member(*root, "humanoid"), "humanBones");
  if (report->version == VrmVersion::V0) {
    for (std::size_t i = 0; humanBones.IsArray() && i < humanBones.ArrayLen(); ++i)
      bones[Text(humanBones.Get(int(i)), "bone")] = Index(humanBones.Get(int(i)), "node");
  } else if (humanBones.IsObject()) {
    for (const std::string& key : humanBones.Keys()) bones[key] = Index(humanBones.Get(key), "node");
  }
  // With an upperChest bone, chest becomes Spine1 and upperChest becomes Chest. Without one, chest
  // itself becomes Chest, and the row left with an empty bone name is skipped.
  const bool upper = bones.count("upperChest") > 0;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"BNBip001", "hips"}, {"Spine", "spine"}, {upper ? "Spine1" : "Chest", "chest"},
      {"Chest", upper ? "upperChest" : ""}, {"Neck", "neck"}, {"Head", "head"},
      {"Eye_L", "leftEye"}, {"Eye_R", "rightEye"}};
  for (const auto& [rig, bone] : rows) {
    if (bone.empty() || !bones.count(bone)) continue;
    const int node = bones[bone];
    if (node < 0 || node >= int(model.nodes.size()))
      return *error = "the VRM humanoid bone '" + bone + "' " +
                      (node < 0 ? std::string("has no node index") : "names node " + std::to_string(node) + ", which does not exist"),
             false;
    report->rig[rig] = node;
    report->rigLines.push_back(rig + ": " + NodeName(model, node) + " (VRM humanoid " + bone + ")");
  }
  // A missing head is only noted, whereas a mapped bone with an invalid node index ends the call
  // with an error.
  if (!bones.count("head")) report->rigLines.push_back("the VRM humanoid map has no head bone; the rig is guessed");
  if (report->version == VrmVersion::V0) {
    ConvertMtoon(model, report);
  } else {
    // VRM 1.0 keeps MToon's colour, texture and alpha mode in the glTF material itself.
    for (const auto& mat : model.materials)
      if (mat.extensions.count("VRMC_materials_mtoon"))
        report->materials.push_back("'" + mat.name + "': MToon drawn as base colour + texture, " +
                                    (mat.alphaMode.empty() ? std::string("OPAQUE") : mat.alphaMode));
  }
  return true;
}

bool BakeVrmExpressions(tinygltf::Model& model, const std::set<std::string>& own, VrmReport* report,
                        std::string* error) {
  if (report->version == VrmVersion::None) return true;
  const std::vector<Expression> expressions = ReadExpressions(model, report->version, report);
  // Starts from the shapes the avatar already has, so these are never baked over.
  std::set<std::string> done = own;
  for (const auto& [name, targets] : VrmExpressionTargets()) {
    auto e = std::find_if(expressions.begin(), expressions.end(), [&](const Expression& x) { return x.name == name; });
    // An expression without valid binds claims no name, so a later row may still fill it: an empty
    // blinkLeft leaves eyeBlinking_Left to blink.
    if (e == expressions.end() || e->binds.empty()) continue;
    std::set<int> meshes;
    for (const Bind& b : e->binds) meshes.insert(b.mesh);
    for (const std::string& target : targets) {
      if (done.count(target)) continue;
      std::string where;
      for (int mesh : meshes) {
        // Each target name gets its own copy of the full sum. New targets go after the existing
        // ones, so the bind indices read earlier stay valid for the next rows.
        if (!BakeTarget(model, mesh, e->binds, target, error)) return false;
        where += (where.empty() ? "" : ", ") + (model.meshes[mesh].name.empty() ? "mesh " + std::to_string(mesh) : "'" + model.meshes[mesh].name + "'");
      }
      done.insert(target);
      report->baked.push_back(target + " <- " + name + " (" + std::to_string(e->binds.size()) + " bind(s) on " + where + ")");
    }
  }
  for (const Expression& e : expressions) {
    if (e.colourBinds) report->notCarried.push_back(e.name + ": " + std::to_string(e.colourBinds) + " material-colour bind(s)");
    if (e.textureBinds) report->notCarried.push_back(e.name + ": " + std::to_string(e.textureBinds) + " texture-transform bind(s)");
    // Tests for a row in the table, not for an actual bake, so an expression whose names the
    // avatar already had is not reported here.
    const bool used = std::any_of(VrmExpressionTargets().begin(), VrmExpressionTargets().end(),
                                  [&](const auto& row) { return row.first == e.name; });
    if (!used && !e.binds.empty() && e.name != "neutral")
      report->notCarried.push_back(e.name + ": no face-tracking name is close to it (not baked)");
  }
  DropRootExtension(model, report->version == VrmVersion::V1 ? "VRMC_vrm" : "VRM");
  return true;
}

}  // namespace lumo::bundle
