#pragma once
// lumo-bundle's work: reads a third-party glTF/GLB, gives it the rig and blend-shape names
// the module drives, and writes OUT_DIR/<name>.bundle (lower-cased) with one scene of that
// name. The report says which of the 60 received face-tracking names the result drives.
#include <map>
#include <string>
#include <vector>

namespace lumo::bundle {

struct PackOptions {
  std::string input;
  std::string outDir;
  std::string name;
  std::map<std::string, std::string> rig;  // rig name -> node name in the input
  bool verbose = false;  // the long lists in the printed report
  bool json = false;     // the whole report as JSON instead
  bool help = false;     // --help / -h: print the usage, do nothing else
};

// One mesh with blend shapes, as the report shows it.
struct MeshShapes {
  std::string node;  // the mesh node's name (blend shapes are keyed by it)
  std::string kind;  // "face", "teeth", "tongue"
  int shapes = 0;
  std::vector<std::string> driven;      // avatar-side names the module drives that move something
  std::vector<std::string> renamed;     // "EyeBlinkLeft -> eyeBlinking_Left"
  std::vector<std::string> unknown;     // kept as they are, driven by nothing
  std::vector<std::string> duplicates;  // a second shape with a name already taken
  std::vector<std::string> allZero;     // driven names whose deltas are all zero
};

struct PackReport {
  std::string input;
  std::string output;     // path of the bundle written
  std::string sceneName;  // = the bundle's file stem
  std::string format;     // "glTF", "VRM 0.x", "VRM 1.0"
  std::vector<std::string> warnings;
  std::vector<std::string> rig;     // how each rig node was found or built
  std::string placement;            // "scaled 0.01, raised 1.52 m, turned 180°"
  double placementScale = 1;        // the placement root's uniform scale
  std::vector<double> placementTranslation = {0, 0, 0};  // its translation (glTF, metres)
  bool placementTurned = false;     // its half turn about y
  std::string headMeasure;          // how the head was measured, its size before placement
  std::vector<MeshShapes> meshes;
  std::vector<std::string> vrmBaked;       // expressions written as morph targets
  std::vector<std::string> notCarried;     // what the source has that the bundle does not
  std::vector<std::string> materials;      // material conversions
  std::vector<std::string> driven;          // received names that move something
  std::vector<std::string> zeroOnly;        // received names whose shapes all have zero deltas
  std::vector<std::string> undriven;        // received names no shape answers to
  std::vector<std::string> inertShapes;     // "mesh/shape" whose deltas are all zero
};

std::string Usage();
// False with *error set (and nothing to do) on a malformed command line; options->help is set
// by --help / -h, and then nothing else is required.
bool ParseArgs(const std::vector<std::string>& args, PackOptions* options, std::string* error);
// False with *error set when the input cannot be read, would give an invalid bundle, or the
// bundle cannot be written. Nothing is written on failure.
bool Pack(const PackOptions& options, PackReport* report, std::string* error);
// The short summary (rig, placement, one line per mesh); `verbose` adds the long lists.
std::string FormatReport(const PackReport& report, bool verbose = false);
std::string FormatReportJson(const PackReport& report);

}  // namespace lumo::bundle
