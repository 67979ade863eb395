// The Khronos glTF validator over the tools' outputs: the demo avatar has no error and no
// warning; every fixture lumo-fixtures writes to be valid has no error; every bundle
// lumo-bundle writes has no error and no warning its source did not already have.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/tools/lumo_bundle/SyntheticAvatars.h"
#include "tools/lumo-bundle/BundlePacker.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the validator said about one file. Validate fills it and the test compares a source's
// verdict with its bundle's.
struct Verdict {
  // -1 means no counts arrived. A file the validator could not process keeps it, so a check for 0
  // errors fails instead of passing by default.
  int errors = -1, warnings = -1;
  // Distinct codes without their number, since the test asks which kinds of warning a bundle has,
  // not how many.
  std::set<std::string> warningCodes;
  std::string text;  // the messages, for failure output
};

// Looks for the node command and then the package folder. On a miss it fills `why`, which must not
// be null, and the test is skipped rather than failed.
bool HaveValidator(std::string* why) {
  // The comma expression stores the reason first and then returns its right-hand side, false.
  if (std::system("command -v node > /dev/null 2>&1") != 0) return *why = "node is not installed (scripts/bootstrap installs nodejs)", false;
  if (!fs::exists(fs::path(LUMO_NODE_MODULES) / "gltf-validator" / "package.json"))
    return *why = "gltf-validator is not in " + std::string(LUMO_NODE_MODULES) + " (scripts/bootstrap installs it)", false;
  return true;
}

// One validator run over all files: file -> verdict.
std::map<std::string, Verdict> Validate(const std::vector<std::string>& files) {
  // One node process takes all paths as arguments; the quotes keep a path with spaces in one
  // piece.
  std::string command = "node '" + std::string(LUMO_VALIDATE_SCRIPT) + "' '" + LUMO_NODE_MODULES + "'";
  for (const auto& f : files) command += " '" + f + "'";
  std::map<std::string, Verdict> out;
  // The deleter closes the pipe on every return. The exit status is not looked at; the result
  // rests on the printed lines alone.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  // The empty map makes the caller's size check fail.
  if (!pipe) return out;
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) text.append(buf, n);
  // The script's output is read as one JSON object per line, each ended by a newline.
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // With exceptions off, a line that is not JSON comes back discarded and is skipped.
    const json line = json::parse(text.substr(start, end - start), nullptr, false);
    if (line.is_discarded() || !line.contains("file")) continue;
    Verdict& v = out[line["file"].get<std::string>()];
    // A failed file still gets an entry, so the size check passes and the error check then prints
    // this text.
    if (line.contains("failure")) {
      v.text = line["failure"].get<std::string>();
      continue;
    }
    v.errors = line["errors"];
    v.warnings = line["warnings"];
    for (const auto& m : line["messages"]) {
      // Severity 0 is an error and 1 a warning; the milder levels are left out of the text and the
      // codes.
      if (m["severity"].get<int>() > 1) continue;
      if (m["severity"].get<int>() == 1) v.warningCodes.insert(m["code"].get<std::string>());
      v.text += "  " + m["code"].get<std::string>() + " " + m["pointer"].get<std::string>() + ": " +
                m["message"].get<std::string>() + "\n";
    }
  }
  return out;
}

// Writes or lists the sources, packs each, validates sources and bundles in one run, then judges
// the verdicts.
TEST(GltfValidator, ToolOutputsAreValid) {
  std::string why;
  if (!HaveValidator(&why)) GTEST_SKIP() << "the glTF validator is missing: " << why;
  const fs::path dir = fs::path(LUMO_BINARY_DIR) / "test_output" / "gltf_validator";
  // Files left by an earlier run must not stand in for output this run failed to produce.
  fs::remove_all(dir);
  fs::create_directories(dir);

  // lumo-bundle: each synthetic kind and each valid lumo-fixtures file, packed.
  struct Source {
    std::string name;
    std::string path;
  };
  std::vector<Source> sources;
  // Writes one input and registers it, so every file written here is also packed and validated
  // below.
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes, const char* ext) {
    const std::string path = (dir / (name + ext)).string();
    ASSERT_TRUE(lumo::bundle::testing::WriteFile(path, bytes));
    sources.push_back({name, path});
  };
  write("headscan", lumo::bundle::testing::HeadScanGlb(), ".glb");
  write("fullbody", lumo::bundle::testing::FullBodyGlb(), ".glb");
  write("anime", lumo::bundle::testing::AnimeGlb(), ".glb");
  write("mixamo", lumo::bundle::testing::MixamoGlb(), ".glb");
  write("fullbody_meshopt", lumo::bundle::testing::MeshoptCompressed(lumo::bundle::testing::FullBodyGlb()), ".glb");
  write("vrm0", lumo::bundle::testing::VrmGlb(0), ".vrm");
  write("vrm1", lumo::bundle::testing::VrmGlb(1), ".vrm");
  const std::vector<std::string> validFixtures = {"skinned", "skinned_meshopt", "webp", "sparse", "many_joints", "jpeg"};
  // The prefix keeps these names apart from the written sources, as the name keys bundleOf.
  for (const auto& f : validFixtures) sources.push_back({"fx_" + f, (fs::path(LUMO_FIXTURE_DIR) / (f + ".glb")).string()});

  std::vector<std::string> files = {LUMO_AVATAR_BUNDLE};
  std::map<std::string, std::string> bundleOf;
  for (const Source& s : sources) {
    lumo::bundle::PackReport report;
    std::string error;
    ASSERT_TRUE(lumo::bundle::Pack({s.path, (dir / "out").string(), s.name, {}}, &report, &error)) << s.name << ": " << error;
    bundleOf[s.name] = report.output;
    files.push_back(s.path);
    files.push_back(report.output);
  }
  const auto verdicts = Validate(files);
  // With 7 written sources and 6 fixtures, 13 pairs plus the demo bundle make 27 files. Checking
  // first keeps the at() calls below from throwing on a missing path.
  ASSERT_EQ(verdicts.size(), files.size()) << "the validator did not report on every file";

  const Verdict& demo = verdicts.at(LUMO_AVATAR_BUNDLE);
  EXPECT_EQ(demo.errors, 0) << demo.text;
  EXPECT_EQ(demo.warnings, 0) << demo.text;
  for (const auto& f : validFixtures) {
    const Verdict& v = verdicts.at((fs::path(LUMO_FIXTURE_DIR) / (f + ".glb")).string());
    EXPECT_EQ(v.errors, 0) << "lumo-fixtures " << f << ":\n" << v.text;
  }
  for (const Source& s : sources) {
    const Verdict& in = verdicts.at(s.path);
    const Verdict& out = verdicts.at(bundleOf[s.name]);
    EXPECT_EQ(out.errors, 0) << s.name << " bundle:\n" << out.text;
    // Compares codes, not counts: a code the source has once may occur twice in the bundle, but a
    // code new to the bundle fails.
    for (const std::string& code : out.warningCodes)
      EXPECT_TRUE(in.warningCodes.count(code)) << s.name << ": the bundle adds warning " << code << "\n" << out.text;
  }
}

}  // namespace
