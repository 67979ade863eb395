// Writes the full-body fixture the end-to-end bench shows besides the demo avatar: the
// synthetic full-body avatar of the packer's tests (about 70 joints; head, eyes and teeth with
// 78 blend shapes in all), packed by lumo-bundle's packer as "fullbody.bundle".
//   usage: bench_e2e_fullbody OUT_DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/tools/lumo_bundle/SyntheticAvatars.h"
#include "tools/lumo-bundle/BundlePacker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_e2e_fullbody OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const std::filesystem::path source = out / "fullbody-source.glb";
  if (!lumo::bundle::testing::WriteFile(source.string(), lumo::bundle::testing::FullBodyGlb())) {
    std::fprintf(stderr, "bench_e2e_fullbody: cannot write %s\n", source.c_str());
    return 1;
  }
  lumo::bundle::PackReport report;
  std::string error;
  const bool packed = lumo::bundle::Pack({source.string(), out.string(), "fullbody", {}}, &report, &error);
  std::filesystem::remove(source);
  if (!packed) {
    std::fprintf(stderr, "bench_e2e_fullbody: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s", lumo::bundle::FormatReport(report).c_str());
  return 0;
}
