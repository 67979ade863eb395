// lumo-bundle IN.glb|IN.gltf|IN.vrm OUT_DIR --name NAME [--rig ...] [--verbose] [--json]
#include <iostream>

#include "tools/lumo-bundle/BundlePacker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  lumo::bundle::PackOptions options;
  std::string error;
  // Exit status 2 means bad arguments, with the usage on stderr; 1 means packing failed; 0 covers
  // success and help.
  if (!lumo::bundle::ParseArgs(args, &options, &error)) {
    std::cerr << "lumo-bundle: " << error << "\n" << lumo::bundle::Usage();
    return 2;
  }
  // Tested before Pack, so a help request prints to stdout and ends with 0 without packing
  // anything.
  if (options.help) {
    std::cout << lumo::bundle::Usage();
    return 0;
  }
  lumo::bundle::PackReport report;
  if (!lumo::bundle::Pack(options, &report, &error)) {
    std::cerr << "lumo-bundle: error: " << error << "\n";
    return 1;
  }
  std::cout << (options.json ? lumo::bundle::FormatReportJson(report) : lumo::bundle::FormatReport(report, options.verbose));
  return 0;
}
