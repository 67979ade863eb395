// lumo-assets: builds and shows asset version manifests.
//
//   lumo-assets build-version DIR/   writes DIR/version.dat for every *.bundle under DIR
//   lumo-assets build-update DIR/    writes DIR/version_update.dat with the bundles whose
//                                    digest differs from DIR/version.dat
//   lumo-assets show FILE            prints the generation time and the entries
//   lumo-assets -h | --help          prints this usage
//
// An argument that begins with "-" is an option, never a path; after "--" every argument is a
// path ("lumo-assets show -- -odd.dat").
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "engine/core/Log.h"

namespace {

constexpr const char* kUsage =
    "usage: lumo-assets build-version DIR/ | build-update DIR/ | show FILE\n"
    "       lumo-assets -h | --help\n"
    "  build-version DIR/  write DIR/version.dat listing every *.bundle under DIR\n"
    "  build-update DIR/   write DIR/version_update.dat with the bundles changed since DIR/version.dat\n"
    "  show FILE           print a manifest's generation time and entries\n"
    "  --                  every later argument is a path, even one that begins with \"-\"\n";

// Status 2 marks a wrong command line, while work that fails returns 1. The text goes to stderr
// here; main prints the same text to stdout when help is asked for.
int Usage() {
  std::cerr << kUsage;
  return 2;
}

struct Arguments {
  bool help = false;
  std::vector<std::string> positional;
  // Holds the first unknown option only, so "-x -y" is reported as "-x".
  std::optional<std::string> unknownOption;
};

// Only sorts the arguments, without printing or failing; main decides what takes precedence.
Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument counts as positional, and testing for it first keeps arg[0] meaningful.
    // Once "--" has been seen, a second "--" lands here too.
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      args.positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (!args.unknownOption) {
      args.unknownOption = arg;
    }
  }
  return args;
}

// "out" becomes "out/" and "out/" stays as it is. An empty path stays empty, because adding a
// slash would turn it into the root folder.
std::string AsFolder(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// 0 gives "1970-01-01T00:00:00Z". A time whose year does not fit std::tm gives "?", so the
// manifest is still listed.
std::string UtcText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A null list is reported as a missing file with status 1; exceptions from the read pass through
// to main.
int Show(const std::string& file) {
  std::int64_t time = 0;
  const Loaders::AssetsVersionListPtr list = Loaders::AssetsVersionMgr::ReadAssetsVersion(file, time);
  if (!list) {
    std::cerr << "lumo-assets: no file " << file << "\n";
    return 1;
  }
  std::cout << "time " << time << " (" << UtcText(time) << ")\n";
  std::cout << "entries " << list->size() << "\n";
  for (const Loaders::AssetsVersion& v : *list) std::cout << v.md5 << "  " << v.name << "\n";
  return 0;
}

// Prints the outermost error first and then each cause on its own line. The recursion ends at an
// exception with nothing nested, where rethrow_if_nested does nothing.
void PrintNested(const std::exception& e) {
  std::cerr << "lumo-assets: " << e.what() << "\n";
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    PrintNested(inner);
  }
}

int Run(const std::string& command, const std::string& target) {
  const bool builds = command == "build-version" || command == "build-update";
  // Only the build commands need a folder; "show" takes a file. The error_code overload makes a
  // path that cannot be examined count as no folder instead of throwing.
  if (std::error_code ec; builds && !std::filesystem::is_directory(target, ec)) {
    std::cerr << "lumo-assets: no such folder: " << target << "\n";
    return 1;
  }
  if (command == "build-version") {
    Loaders::AssetsVersionMgr::BuildAssetsVersion(AsFolder(target));
    return 0;
  }
  if (command == "build-update") {
    Loaders::AssetsVersionMgr::BuildUpdateAssetsVersion(AsFolder(target));
    return 0;
  }
  if (command == "show") return Show(target);
  std::cerr << "lumo-assets: unknown command " << command << "\n";
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = ParseArguments(argc, argv);
  // Help comes before the other checks, so "--help" with an unknown option or a missing path still
  // prints the usage and returns 0.
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }
  if (args.unknownOption) {
    std::cerr << "lumo-assets: unknown option " << *args.unknownOption << "\n";
    return Usage();
  }
  // Exactly a command and its target; Run relies on both being there.
  if (args.positional.size() != 2) return Usage();
  try {
    return Run(args.positional[0], args.positional[1]);
  } catch (const std::exception& e) {
    PrintNested(e);
    return 1;
  }
}
