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
};

struct PackReport {
  std::string output;     // path of the bundle written
  std::string sceneName;  // = the bundle's file stem
  std::vector<std::string> warnings;
  std::vector<std::string> rig;     // how each rig node was found or built
  std::vector<std::string> shapes;  // per mesh: renames, unknown names, duplicates
  std::vector<std::string> driven;          // received names that move something
  std::vector<std::string> zeroOnly;        // received names whose shapes all have zero deltas
  std::vector<std::string> undriven;        // received names no shape answers to
  std::vector<std::string> inertShapes;     // "mesh/shape" whose deltas are all zero
};

std::string Usage();
// False with *error set (and nothing to do) on a malformed command line.
bool ParseArgs(const std::vector<std::string>& args, PackOptions* options, std::string* error);
// False with *error set when the input cannot be read or the bundle cannot be written.
bool Pack(const PackOptions& options, PackReport* report, std::string* error);
std::string FormatReport(const PackReport& report);

}  // namespace lumo::bundle
