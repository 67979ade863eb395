// lumo-avatar-gen OUT_DIR: writes the demo avatar bundle OUT_DIR/girl01.bundle.

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/lumo-avatar-gen/AvatarGlb.h"

namespace {
constexpr const char* kUsage =
    "usage: lumo-avatar-gen OUT_DIR\n"
    "  writes the demo avatar bundle OUT_DIR/girl01.bundle (binary glTF, generated, no download)\n"
    "  -h, --help   this text\n";
}  // namespace

// Exit codes: 0 after help or a written bundle, 1 when the folder or the bundle cannot be written,
// 2 for a bad command line. Help that was asked for goes to stdout, usage after a mistake to
// stderr.
int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option-looking argument is never taken for the folder ("--help" would become one).
  if (argc != 2 || argv[1][0] == '-') {
    // With no argument or several there is no single one to blame, so just the usage text is
    // printed.
    if (argc == 2) std::fprintf(stderr, "lumo-avatar-gen: unknown option %s\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::filesystem::path outDir = argv[1];
  std::error_code ec;
  // Missing parent folders are made too, and a folder that is already there is no error.
  std::filesystem::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "lumo-avatar-gen: cannot create %s: %s\n", outDir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  const std::string path = (outDir / (std::string(avatar::kAvatarName) + ".bundle")).string();
  std::string error;
  if (!avatar::WriteAvatarBundle(path, error)) {
    std::fprintf(stderr, "lumo-avatar-gen: %s\n", error.c_str());
    return 1;
  }
  std::printf("lumo-avatar-gen: wrote %s\n", path.c_str());
  return 0;
}
