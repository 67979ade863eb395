/*
 * Turns a glTF or VRM file into a bundle with one named scene, and reports what was kept, renamed
 * or lost. ParseArgs fills the options, Pack runs the whole conversion, and the two format
 * functions turn the same PackReport into text or JSON. The model is edited in place from step to
 * step, so the order inside PackModel matters: each step relies on names, nodes and shapes that
 * earlier ones left behind. The output folder is touched only after the other steps have
 * succeeded.
 */
#include "tools/lumo-bundle/BundlePacker.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/lumo-bundle/Accessors.h"
#include "tools/lumo-bundle/BundleChecks.h"
#include "tools/lumo-bundle/GltfFile.h"
#include "tools/lumo-bundle/Placement.h"
#include "tools/lumo-bundle/VrmInput.h"
#include "tools/lumo-bundle/RigBuilder.h"
#include "tools/lumo-bundle/ShapeNames.h"

namespace lumo::bundle {
namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Join(const std::vector<std::string>& items, const std::string& sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// Pairs are added to what *rig already holds, so several --rig options add up and a repeated rig
// name takes its last node.
bool ParseRig(const std::string& text, std::map<std::string, std::string>* rig, std::string* error) {
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // The split is at the first '=', so "Head=a=b" means the node "a=b". A node name with a comma
    // cannot be given this way.
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
      return *error = "--rig: '" + item + "' is not RIGNAME=NODE", false;
    const std::string key = item.substr(0, eq);
    const auto& names = RigNames();
    // A mistyped rig name is refused with the list of valid ones, since it would otherwise name a
    // rig part that does not exist.
    if (std::find(names.begin(), names.end(), key) == names.end())
      return *error = "--rig: unknown rig name '" + key + "' (expected " + Join(names) + ")", false;
    (*rig)[key] = item.substr(eq + 1);
  }
  if (rig->empty()) return *error = "--rig needs RIGNAME=NODE pairs", false;
  return true;
}

// The scene the bundle keeps: the default one, or one made of every root node when the file
// has none.
int ChooseScene(tinygltf::Model& model, std::vector<std::string>* warnings) {
  // A root is a node without a parent, so together these roots reach the whole forest.
  if (model.scenes.empty()) {
    const std::vector<int> parents = ParentsOf(model);
    tinygltf::Scene scene;
    for (std::size_t i = 0; i < parents.size(); ++i)
      if (parents[i] < 0) scene.nodes.push_back(int(i));
    model.scenes.push_back(scene);
    return 0;
  }
  // A default scene that is unset (-1) or out of range falls back to scene 0.
  const int chosen = model.defaultScene >= 0 && model.defaultScene < int(model.scenes.size()) ? model.defaultScene : 0;
  if (model.scenes.size() > 1)
    warnings->push_back("the file has " + std::to_string(model.scenes.size()) + " scenes; only scene " +
                        std::to_string(chosen) + " is kept");
  return chosen;
}

// The packer keeps one scene, always scene 0 by the time nodes are looked at.
std::vector<int> SceneNodes(const tinygltf::Model& model) { return SceneNodeOrder(model, 0); }

// Blend shapes are keyed by their node's name: every mesh node gets a name of its own.
void NameMeshNodes(tinygltf::Model& model, std::vector<std::string>* log) {
  const std::vector<int> nodes = SceneNodes(model);
  // `used` holds the names of all nodes in the scene, so an invented name cannot collide with a
  // node visited later. `taken` holds just the names settled for mesh nodes so far.
  std::set<std::string> used;
  for (int n : nodes) used.insert(model.nodes[n].name);
  std::set<std::string> taken;
  for (int n : nodes) {
    auto& node = model.nodes[n];
    if (node.mesh < 0) continue;
    std::string base = node.name;
    // An unnamed node borrows its mesh's name, or failing that the mesh index, as in "mesh3".
    if (base.empty()) base = node.mesh < int(model.meshes.size()) && !model.meshes[node.mesh].name.empty()
                                 ? model.meshes[node.mesh].name
                                 : "mesh" + std::to_string(node.mesh);
    std::string name = base;
    // A node may keep its own name even if a node without a mesh shares it; just an invented name
    // has to be new to the scene. With two mesh nodes called "Face" the first keeps it and the
    // second becomes "Face_2", or "Face_3" if some node is already called "Face_2".
    for (int k = 2; taken.count(name) || (name != node.name && used.count(name)); ++k) name = base + "_" + std::to_string(k);
    if (name != node.name) {
      log->push_back("mesh node " + (node.name.empty() ? "#" + std::to_string(n) + " (unnamed)" : "'" + node.name + "'") +
                     " named '" + name + "'");
      node.name = name;
    }
    taken.insert(name);
    used.insert(name);
  }
}

// Shape names are not part of core glTF; by convention they sit in the extras as "targetNames".
// The mesh's own extras are tried first, then those of its first primitive.
std::vector<std::string> TargetNames(const tinygltf::Mesh& mesh) {
  auto collect = [](const tinygltf::Value& extras, std::vector<std::string>* out) {
    if (!extras.IsObject() || !extras.Has("targetNames")) return false;
    const auto& list = extras.Get("targetNames");
    if (!list.IsArray()) return false;
    // An entry that is not a string becomes an empty name instead of being dropped, so that name i
    // still belongs to target i.
    for (std::size_t i = 0; i < list.ArrayLen(); ++i)
      out->push_back(list.Get(int(i)).IsString() ? list.Get(int(i)).Get<std::string>() : std::string());
    return true;
  };
  std::vector<std::string> names;
  if (!collect(mesh.extras, &names) && !mesh.primitives.empty()) collect(mesh.primitives[0].extras, &names);
  return names;
}

void SetTargetNames(tinygltf::Mesh& mesh, const std::vector<std::string>& names) {
  tinygltf::Value::Object extras;
  // The other extras are carried over; just "targetNames" is replaced.
  if (mesh.extras.IsObject()) extras = mesh.extras.Get<tinygltf::Value::Object>();
  tinygltf::Value::Array list;
  for (const auto& n : names) list.emplace_back(n);
  extras["targetNames"] = tinygltf::Value(std::move(list));
  mesh.extras = tinygltf::Value(std::move(extras));
}

// True when target `t` moves no vertex and turns no normal in any primitive.
bool TargetIsInert(const tinygltf::Model& model, const tinygltf::Mesh& mesh, std::size_t t) {
  for (const auto& prim : mesh.primitives) {
    if (t >= prim.targets.size()) continue;
    // Every attribute counts, so a shape with zero position deltas that still bends normals is not
    // inert.
    for (const auto& [attribute, accessor] : prim.targets[t]) {
      std::vector<float> values;
      int comps = 0;
      std::string error;
      if (!engine::gltf::ReadFloats(model, accessor, &values, &comps, &error)) return false;  // unreadable: not claimed inert
      for (float v : values)
        if (std::fabs(v) > 1e-7f) return false;
    }
  }
  return true;
}

// Gathered over all meshes, so one name can be in both sets when it moves the face but is all zero
// on the teeth. Summarise lets `moving` win.
struct ShapeUse {
  std::set<std::string> moving;  // avatar names of shapes that move something
  std::set<std::string> inert;   // avatar names of shapes that are all zero
};

void MapShapes(tinygltf::Model& model, PackReport* report, ShapeUse* use) {
  // A mesh shared by several nodes is handled once, under the first of them in scene order. Meshes
  // that the kept scene does not use are left alone.
  std::map<int, int> firstNodeOf;  // mesh -> first node using it
  for (int n : SceneNodes(model))
    if (model.nodes[n].mesh >= 0 && model.nodes[n].mesh < int(model.meshes.size()) && !firstNodeOf.count(model.nodes[n].mesh))
      firstNodeOf[model.nodes[n].mesh] = n;
  for (const auto& [meshIndex, nodeIndex] : firstNodeOf) {
    tinygltf::Mesh& mesh = model.meshes[meshIndex];
    // glTF requires the same number of targets on each primitive of a mesh, so the first one
    // speaks for all.
    const std::size_t count = mesh.primitives.empty() ? 0 : mesh.primitives[0].targets.size();
    if (count == 0) continue;
    MeshShapes line;
    line.node = model.nodes[nodeIndex].name;
    const MeshKind kind = KindFromName(line.node, mesh.name);
    line.kind = kind == MeshKind::Teeth ? "teeth" : kind == MeshKind::Tongue ? "tongue" : "face";
    line.shapes = int(count);
    std::vector<std::string> names = TargetNames(mesh);
    // The list is cut or padded with empty names to match the targets, which makes names[t] valid
    // for each of them.
    names.resize(count);
    // Duplicates matter within one mesh; the same name on another mesh is fine and both are kept.
    std::set<std::string> seen;
    for (std::size_t t = 0; t < count; ++t) {
      std::string& name = names[t];
      if (name.empty()) name = "shape" + std::to_string(t);
      // An empty result means that the table does not know the name; the shape stays in the file
      // under the name it has.
      const std::string mapped = MapShapeName(name, kind);
      if (mapped.empty()) {
        line.unknown.push_back(name);
        continue;
      }
      if (seen.count(mapped)) {
        // Two shapes with one name: the controller would keep only the later one.
        line.duplicates.push_back(name + " (again " + mapped + ")");
        continue;
      }
      seen.insert(mapped);
      if (mapped != name) line.renamed.push_back(name + " -> " + mapped);
      // `name` refers into `names`, so this is the rename itself. All-zero shapes are renamed as
      // well, and differ just in where they are reported.
      name = mapped;
      if (TargetIsInert(model, mesh, t)) {
        use->inert.insert(mapped);
        line.allZero.push_back(mapped);
        report->inertShapes.push_back(line.node + "/" + mapped);
      } else {
        use->moving.insert(mapped);
        line.driven.push_back(mapped);
      }
    }
    // Written back even when nothing was renamed, so placeholders and names found on a primitive
    // end up on the mesh.
    SetTargetNames(mesh, names);
    report->meshes.push_back(std::move(line));
  }
}

// The avatar-side names the meshes answer to before anything is added (VRM expressions are
// baked only for names the avatar has no shape of its own for).
std::set<std::string> OwnShapeNames(const tinygltf::Model& model) {
  std::set<std::string> own;
  for (const auto& mesh : model.meshes) {
    // Only the mesh name is there to tell the kind by, as no node is looked at here.
    const MeshKind kind = KindFromName("", mesh.name);
    for (const std::string& name : TargetNames(mesh))
      if (std::string mapped = MapShapeName(name, kind); !mapped.empty()) own.insert(mapped);
  }
  return own;
}

// Puts each received name in exactly one list: driven if a shape that answers to it moves
// something, zero-only if such shapes exist but are all zero, undriven if there are none.
void Summarise(const ShapeUse& use, PackReport* report) {
  for (const std::string& received : ReceivedNames()) {
    std::vector<std::string> answering = {AvatarNameFor(received)};
    // Teeth and tongue meshes answer to the jaw names under prefixes of their own. A file whose
    // only jaw shape is "teeth_jawOpen" therefore still counts as driving jawOpen.
    if (received == "jawOpen" || received == "jawForward" || received == "jawLeft" || received == "jawRight") {
      answering.push_back("teeth_" + received);
      answering.push_back("tongue_" + received);
    }
    bool moving = false, inert = false;
    for (const auto& a : answering) {
      moving = moving || use.moving.count(a);
      inert = inert || use.inert.count(a);
    }
    if (moving) report->driven.push_back(received);
    else if (inert) report->zeroOnly.push_back(received);
    else report->undriven.push_back(received);
  }
}

// Eyes guessed from geometry take the +x one for the left, as for a face looking along +z. A
// face that looks along -z (turned round by the placement) has them the other way round.
void SwapGuessedEyes(tinygltf::Model& model, std::vector<std::string>* rig) {
  // The guess is recognised by the start of a report line, so rewording that line where it is made
  // would silently switch this swap off.
  const bool guessed = std::any_of(rig->begin(), rig->end(),
                                   [](const std::string& l) { return l.rfind("eyes guessed from geometry", 0) == 0; });
  if (!guessed) return;
  // Both renames happen in one pass with an else, so no node is renamed twice. Two passes, L to R
  // and then R to L, would leave both eyes called Eye_L.
  for (auto& node : model.nodes) {
    if (node.name == "Eye_L") node.name = "Eye_R";
    else if (node.name == "Eye_R") node.name = "Eye_L";
  }
  rig->push_back("Eye_L/Eye_R: swapped, the face looks along -z (the eye on its left is at -x)");
}

// The name becomes a file name inside the output folder, so it must be a single path component and
// not a way to another folder.
bool ValidName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::string Usage() {
  return "usage: lumo-bundle IN.glb|IN.gltf|IN.vrm OUT_DIR --name NAME [options]\n"
         "  writes OUT_DIR/<name lower-cased>.bundle with one scene of that name, placed where the\n"
         "  scenes' camera frames the demo avatar\n"
         "  --rig Head=NODE,Neck=NODE,Eye_L=NODE,Eye_R=NODE,Chest=NODE,BNBip001=NODE,Spine=NODE,Spine1=NODE,Head_T=NODE\n"
         "               take these nodes as the rig instead of guessing\n"
         "  --verbose    list every driven, undriven and renamed name\n"
         "  --json       print the whole report as JSON\n"
         "  -h, --help   this text\n";
}

// Options and paths may be mixed in any order. Parsing stops at the first error, and by then
// *options may be partly filled.
bool ParseArgs(const std::vector<std::string>& args, PackOptions* options, std::string* error) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help returns at once, without asking for the paths or the name, so the caller has to look at
    // `help` before using the rest.
    if (a == "--help" || a == "-h") {
      options->help = true;
      return true;
    }
    if (a == "--name" || a == "--rig") {
      // "--name --json" is a missing name, not a bundle called "--json".
      if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-')) return *error = a + " needs a value", false;
      // The value is consumed here so that it is not parsed again as an argument. One that starts
      // with '-' can still be given in the "=" form, as in "--name=-x".
      const std::string& v = args[++i];
      if (a == "--name") options->name = v;
      else if (!ParseRig(v, &options->rig, error)) return false;
    } else if (a.rfind("--name=", 0) == 0) {
      // 7 is the length of "--name=". With nothing after the sign the name is empty, and the check
      // for a missing name below refuses it.
      options->name = a.substr(7);
    } else if (a.rfind("--rig=", 0) == 0) {
      if (!ParseRig(a.substr(6), &options->rig, error)) return false;
    } else if (a == "--verbose" || a == "-v") {
      options->verbose = true;
    } else if (a == "--json") {
      options->json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // Never a path: "-x" or "--out" here is a mistyped option.
      return *error = "unknown option " + a, false;
    } else {
      positional.push_back(a);
    }
  }
  // Checked after the loop, since paths may stand before, between or after the options.
  if (positional.size() != 2) return *error = "expected IN and OUT_DIR", false;
  if (options->name.empty()) return *error = "--name NAME is required", false;
  if (!ValidName(options->name)) return *error = "--name '" + options->name + "' is not a file name", false;
  options->input = positional[0];
  options->outDir = positional[1];
  return true;
}

namespace {
// Declared ahead so that Pack can call it; the definition follows below.
bool PackModel(const PackOptions& options, PackReport* report, std::string* error);
}  // namespace

bool Pack(const PackOptions& options, PackReport* report, std::string* error) {
  // Outside data never ends the program: whatever a malformed file makes a library throw is
  // a refusal with its reason.
  try {
    return PackModel(options, report, error);
  } catch (const std::exception& e) {
    *error = "'" + options.input + "' cannot be packed: " + e.what();
    return false;
  }
}

namespace {

bool PackModel(const PackOptions& options, PackReport* report, std::string* error) {
  // Checked here as well as in ParseArgs, because a caller may fill PackOptions itself.
  if (!ValidName(options.name)) return *error = "the bundle name '" + options.name + "' is not a file name", false;
  report->input = options.input;
  tinygltf::Model model;
  if (!ReadGltf(options.input, &model, &report->warnings, error)) return false;

  // Only required extensions are a reason to refuse: glTF lets a reader ignore one that is merely
  // listed as used.
  for (const std::string& ext : model.extensionsRequired) {
    // Geometry we cannot decode would be written out as garbage: refuse the file instead.
    if (ext == "KHR_draco_mesh_compression" || ext == "KHR_meshopt_compression")
      return *error = "'" + options.input + "' needs " + ext + ", which lumo-bundle cannot decode", false;
  }
  // Has to pass before the steps below, which follow child and parent links and take a forest for
  // granted.
  if (!CheckNodeGraph(model, error)) return *error = "'" + options.input + "': " + *error, false;

  VrmReport vrm;
  if (!ReadVrmRig(model, &vrm, error)) return false;
  report->format = vrm.version == VrmVersion::V1 ? "VRM 1.0" : vrm.version == VrmVersion::V0 ? "VRM 0.x" : "glTF";
  report->materials = vrm.materials;
  // Expressions first: the rig builder may split a face mesh, and the baked shapes go along.
  if (!BakeVrmExpressions(model, OwnShapeNames(model), &vrm, error)) return false;
  report->vrmBaked = vrm.baked;
  report->notCarried = vrm.notCarried;

  const int scene = ChooseScene(model, &report->warnings);
  // Copied out first, as the next line replaces the list it lives in. The other scenes lose their
  // entries, while their nodes stay in the model, out of reach of scene 0.
  tinygltf::Scene kept = model.scenes[scene];
  model.scenes = {kept};
  model.defaultScene = 0;
  report->rig = vrm.rigLines;
  if (!BuildRig(model, 0, options.rig, &report->rig, error, vrm.rig)) return false;
  // Runs after the rig is built, so that mesh nodes added there get names of their own too, and
  // before MapShapes, which reports shapes under these names.
  NameMeshNodes(model, &report->rig);

  ShapeUse use;
  MapShapes(model, report, &use);
  Summarise(use, report);

  // One lower-cased name serves three uses: "Girl01" gives the scene "girl01", the placement name
  // "girl01_placement" and the file "girl01.bundle".
  report->sceneName = Lower(options.name);
  PlacementResult placed;
  HeadMeasure head;
  // VRM fixes which way a model looks, -z in 0.x and +z in 1.0. Plain glTF files are not reliable
  // about it, so there it is guessed.
  const Facing facing = vrm.version == VrmVersion::V0 ? Facing::MinusZ : vrm.version == VrmVersion::V1 ? Facing::PlusZ : Facing::Guess;
  if (!PlaceAvatar(model, facing, report->sceneName + "_placement", &placed, &head, error))
    return *error = "'" + options.input + "': " + *error, false;
  report->placement = placed.summary;
  report->placementScale = placed.scale;
  report->placementTranslation = {placed.translation.x, placed.translation.y, placed.translation.z};
  report->placementTurned = placed.turned;
  // Whether the model had to be turned is known only after the placement, so these corrections to
  // the rig cannot be made while it is being built.
  if (placed.turned) {
    SwapGuessedEyes(model, &report->rig);
    FaceRigForward(model, &report->rig);
  }
  char measure[160];
  // snprintf cuts the text at the buffer's size, so a long source name shortens the line and does
  // not overrun it.
  std::snprintf(measure, sizeof measure, "head measured from %s (%zu vertices): %.3g tall, centre at (%.3g, %.3g, %.3g) in the file's units",
                head.source.c_str(), head.vertices, head.box.size().y, head.box.centre().x, head.box.centre().y,
                head.box.centre().z);
  report->headMeasure = measure;

  // From here on no step adds geometry, so the strides, bounds and joint indices set now still
  // hold when the file is written.
  TidyBufferViews(model);
  RecomputeFloatBounds(model);
  ClearUnweightedJoints(model);
  model.scenes[0].name = report->sceneName;
  model.asset.generator = "lumo-bundle";
  std::error_code ec;
  // Done this late so that a refused input leaves no empty folder behind.
  std::filesystem::create_directories(options.outDir, ec);
  if (ec) return *error = "cannot create '" + options.outDir + "': " + ec.message(), false;
  report->output = (std::filesystem::path(options.outDir) / (report->sceneName + ".bundle")).string();
  return WriteGlb(model, report->output, error);
}

}  // namespace

// The short form gives counts and the verbose one adds the names behind them. Warnings, placement
// and rig lines are printed in both.
std::string FormatReport(const PackReport& r, bool verbose) {
  std::ostringstream out;
  out << "wrote " << r.output << " (scene '" << r.sceneName << "', from " << r.format << ")\n";
  for (const auto& w : r.warnings) out << "warning: " << w << "\n";
  out << "placed: " << r.placement << "\n";
  if (verbose) out << "  " << r.headMeasure << "\n";
  out << "rig:\n";
  for (const auto& l : r.rig) out << "  " << l << "\n";
  out << "blend shapes:\n";
  if (r.meshes.empty()) out << "  none\n";
  for (const auto& m : r.meshes) {
    // Driven, all-zero, unknown and duplicate shapes add up to the total, for example 6 + 1 + 2 +
    // 1 = 10. Renamed ones are not a further group: they are counted among the driven and the
    // all-zero.
    out << "  '" << m.node << "'" << (m.kind == "face" ? "" : " (" + m.kind + ")") << ": " << m.shapes << " shapes, "
        << m.driven.size() << " driven, " << m.renamed.size() << " renamed, " << m.allZero.size() << " all-zero";
    if (!m.unknown.empty()) out << ", " << m.unknown.size() << " not in the name table";
    if (!m.duplicates.empty()) out << ", " << m.duplicates.size() << " duplicates left undriven";
    out << "\n";
    if (!verbose) continue;
    if (!m.renamed.empty()) out << "    renamed: " << Join(m.renamed) << "\n";
    if (!m.unknown.empty()) out << "    not in the name table, kept as they are: " << Join(m.unknown) << "\n";
    if (!m.duplicates.empty()) out << "    duplicates left undriven: " << Join(m.duplicates) << "\n";
    if (!m.allZero.empty()) out << "    all-zero: " << Join(m.allZero) << "\n";
  }
  if (!r.vrmBaked.empty()) {
    out << "VRM expressions baked as blend shapes: " << r.vrmBaked.size() << "\n";
    for (const auto& l : r.vrmBaked) out << "  " << l << "\n";
  }
  if (!r.notCarried.empty()) {
    out << "not carried into the bundle:\n";
    for (const auto& l : r.notCarried) out << "  " << l << "\n";
  }
  for (const auto& l : r.materials) out << "material " << l << "\n";
  // The 60 is fixed text, not a count, so it has to be kept in step with the list from
  // ReceivedNames().
  out << "drives " << r.driven.size() << " of 60 received names";
  out << (verbose ? ": " + Join(r.driven) : std::string()) << "\n";
  if (!r.zeroOnly.empty())
    out << "present but moving nothing (all-zero deltas), " << r.zeroOnly.size() << ": " << Join(r.zeroOnly) << "\n";
  out << "cannot drive " << r.undriven.size() << (verbose ? ": " + Join(r.undriven) : std::string()) << "\n";
  if (!verbose) out << "(--verbose lists every name, --json gives the whole report)\n";
  return out.str();
}

std::string FormatReportJson(const PackReport& r) {
  // Created as an array so that a file without shapes gives [] and not null.
  nlohmann::json meshes = nlohmann::json::array();
  for (const auto& m : r.meshes)
    meshes.push_back({{"node", m.node}, {"kind", m.kind}, {"shapes", m.shapes}, {"driven", m.driven},
                      {"renamed", m.renamed}, {"unknown", m.unknown}, {"duplicates", m.duplicates},
                      {"allZero", m.allZero}});
  // Braces holding pairs that start with a string become JSON objects. Scripts may read these
  // keys, so a renamed field in PackReport need not rename its key.
  const nlohmann::json j = {{"input", r.input},         {"output", r.output},         {"scene", r.sceneName},
                            {"format", r.format},       {"warnings", r.warnings},     {"rig", r.rig},
                            {"placement", r.placement}, {"headMeasure", r.headMeasure},
                            {"placementTransform", {{"scale", r.placementScale}, {"translation", r.placementTranslation},
                                                    {"turned", r.placementTurned}}}, {"meshes", meshes},
                            {"vrmBaked", r.vrmBaked},   {"notCarried", r.notCarried}, {"materials", r.materials},
                            {"driven", r.driven},       {"zeroOnly", r.zeroOnly},     {"undriven", r.undriven},
                            {"inertShapes", r.inertShapes}};
  // Indented by two spaces, with a final newline so that it can go straight to a terminal or a
  // file.
  return j.dump(2) + "\n";
}

}  // namespace lumo::bundle
