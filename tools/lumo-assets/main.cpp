// lumo-assets: builds and shows asset version manifests.
//
//   lumo-assets build-version DIR/   writes DIR/version.dat for every *.bundle under DIR
//   lumo-assets build-update DIR/    writes DIR/version_update.dat with the bundles whose
//                                    digest differs from DIR/version.dat
//   lumo-assets show FILE            prints the generation time and the entries
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "engine/core/Log.h"

namespace {

int Usage() {
  std::cerr << "usage: lumo-assets build-version DIR/ | build-update DIR/ | show FILE\n";
  return 2;
}

std::string AsFolder(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string UtcText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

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

void PrintNested(const std::exception& e) {
  std::cerr << "lumo-assets: " << e.what() << "\n";
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    PrintNested(inner);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string command = argv[1];
  const std::string target = argv[2];
  const bool builds = command == "build-version" || command == "build-update";
  if (std::error_code ec; builds && !std::filesystem::is_directory(target, ec)) {
    std::cerr << "lumo-assets: no such folder: " << target << "\n";
    return 1;
  }
  try {
    if (command == "build-version") {
      Loaders::AssetsVersionMgr::BuildAssetsVersion(AsFolder(target));
      return 0;
    }
    if (command == "build-update") {
      Loaders::AssetsVersionMgr::BuildUpdateAssetsVersion(AsFolder(target));
      return 0;
    }
    if (command == "show") return Show(target);
  } catch (const std::exception& e) {
    PrintNested(e);
    return 1;
  }
  return Usage();
}
