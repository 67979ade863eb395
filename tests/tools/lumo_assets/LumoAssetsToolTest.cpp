// Runs the lumo-assets program on a real folder and reads its files back with the module's reader.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Scrpts/Loaders/AssetsVersionMgr.h"

namespace fs = std::filesystem;
using namespace Loaders;

namespace {

// Runs the command-line tool as a separate process against a temporary folder and judges it by
// exit status, printed text and the manifests it leaves behind. RunTool collects the output and
// the raw wait status, which ExitCode turns into a plain exit code where the exact value matters.
// The fixture gives the tests a fresh folder and deletes it afterwards. Manifests go back through
// AssetsVersionMgr, so the tool's writer is held to the format the module reads.
struct ToolRun {
  int status;
  std::string out;
};

// stdout only, or stdout and stderr together.
ToolRun RunTool(const std::string& args, bool withErrors = false) {
  // The shell splits args at spaces, which is how "show -h" becomes two arguments; a path placed
  // in it must therefore contain no spaces.
  const std::string command = std::string(LUMO_ASSETS_TOOL) + " " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  if (!pipe) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  // Reading to end of file comes first: closing the pipe early could kill a tool that is still
  // printing. The result is a wait status, so 0 means a clean exit but other values need decoding.
  run.status = ::pclose(pipe);
  return run;
}

class LumoAssetsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("lumo_assets_tool_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "nested");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // tool starts. The parent folder must already exist.
  void Write(const fs::path& rel, const std::string& content) { std::ofstream(dir_ / rel, std::ios::binary) << content; }
  fs::path dir_;
};

TEST_F(LumoAssetsTool, BuildsManifestsTheModuleReadsBack) {
  // ".bundle" is 7 characters, so 120 + 7 gives 127, the longest length that fits one 7-bit prefix
  // byte; the next name, at 128, is the first to need two.
  const std::string name127 = std::string(127 - 7, 'n') + ".bundle";
  const std::string name128 = std::string(128 - 7, 'm') + ".bundle";
  Write(name127, "one");
  Write(fs::path("nested") / name128, "two");
  Write("other.bundle", "three");

  ASSERT_EQ(RunTool("build-version " + dir_.string() + "/").status, 0);
  std::int64_t time = 0;
  AssetsVersionListPtr list = AssetsVersionMgr::ReadAssetsVersion((dir_ / "version.dat").string(), time);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_GT(time, 0);

  // Byte layout of the two names: one-byte and two-byte length prefixes.
  std::ifstream in(dir_ / "version.dat", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(raw.find(std::string("\x7F") + name127), std::string::npos);
  // 128 is written as 0x80 (low seven bits 0, continuation bit set) and then 0x01, meaning 0 + 1 *
  // 128. The prefix sits directly before the bare file name, so "nested/" is not part of the
  // stored name.
  EXPECT_NE(raw.find(std::string("\x80\x01") + name128), std::string::npos);

  const ToolRun shown = RunTool("show " + (dir_ / "version.dat").string());
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("time " + std::to_string(time)), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find(name128), std::string::npos);
  EXPECT_NE(shown.out.find(AssetsVersionMgr::GetFileMD5Hash((dir_ / "other.bundle").string())), std::string::npos);

  // Only this bundle changes after version.dat was built, so the update manifest must list one
  // entry out of three. The MD5 check above has to run before this rewrite.
  Write("other.bundle", "changed");
  ASSERT_EQ(RunTool("build-update " + dir_.string()).status, 0);  // trailing '/' is optional
  list = AssetsVersionMgr::ReadAssetsVersion((dir_ / "version_update.dat").string(), time);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "other.bundle");
}

TEST_F(LumoAssetsTool, RejectsBadUsageAndMissingFiles) {
  EXPECT_NE(RunTool("").status, 0);
  EXPECT_NE(RunTool("explode x").status, 0);
  EXPECT_NE(RunTool("show " + (dir_ / "absent.dat").string()).status, 0);
  EXPECT_NE(RunTool("build-version " + (dir_ / "absent").string()).status, 0);
  EXPECT_NE(RunTool("build-update " + (dir_ / "absent").string()).status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "absent")) << "nothing is made for a folder that is not there";
  // The explicit length 13 keeps the zero bytes; without it the string would end at the first one.
  Write("broken.dat", std::string("\1\0\0\0\0\0\0\0\5\0\0\0\xFF", 13));
  EXPECT_NE(RunTool("show " + (dir_ / "broken.dat").string()).status, 0);
}

// On Linux an exit code of 2 arrives as wait status 512, hence the macros. A run ended by a
// signal, or one that never started, gives -1.
int ExitCode(const ToolRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

TEST_F(LumoAssetsTool, HelpPrintsUsageAndOptionsAreNeverPaths) {
  for (const char* help : {"-h", "--help", "show -h", "build-version --help"}) {
    const ToolRun run = RunTool(help);
    EXPECT_EQ(ExitCode(run), 0) << help;
    EXPECT_NE(run.out.find("usage: lumo-assets"), std::string::npos) << help << ": " << run.out;
  }
  // A folder named like an option exists, and is still not taken for the target.
  fs::create_directories(dir_ / "-v");
  Write("-v/a.bundle", "a");
  // Running inside dir_ makes a relative "-v" match the folder just created, so a refusal can't be
  // put down to a missing path.
  const std::string cwd = "cd " + dir_.string() + " && ";
  for (const char* args : {"build-version -v", "-v build-version .", "show --verbose", "build-update -x"}) {
    const std::string command = cwd + LUMO_ASSETS_TOOL + " " + args + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::string out;
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    const int status = ::pclose(pipe);
    // Usage errors exit with 2, while a build that fails on its input exits with 1.
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    EXPECT_NE(out.find("unknown option"), std::string::npos) << args << ": " << out;
  }
  // These are the two folders a misread option could have led to. The check must come before the
  // "--" run, which does write a manifest into "-v".
  EXPECT_FALSE(fs::exists(dir_ / "-v" / "version.dat"));
  EXPECT_FALSE(fs::exists(dir_ / "version.dat"));
  // After "--" it is a path.
  EXPECT_EQ(ExitCode(RunTool("build-version -- " + (dir_ / "-v").string())), 0);
  EXPECT_TRUE(fs::exists(dir_ / "-v" / "version.dat"));
}

// A bundle or folder the tool cannot read fails the build with its name: a manifest that
// silently lacks bundles would ship.
TEST_F(LumoAssetsTool, UnreadableEntriesFailTheBuildWithTheirName) {
  Write("good.bundle", "g");
  fs::create_symlink(dir_ / "nowhere.bundle", dir_ / "nested" / "ghost.bundle");  // dangling
  for (const char* command : {"build-version", "build-update"}) {
    const ToolRun run = RunTool(std::string(command) + " " + dir_.string(), true);
    EXPECT_EQ(ExitCode(run), 1) << command;
    EXPECT_NE(run.out.find((dir_ / "nested" / "ghost.bundle").string()), std::string::npos) << run.out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "version.dat"));
  EXPECT_FALSE(fs::exists(dir_ / "version_update.dat"));

  // Links that are not named like bundles are not bundles: dangling ones are passed over, and a
  // link back up the tree lists its folder once instead of looping.
  fs::remove(dir_ / "nested" / "ghost.bundle");
  fs::create_symlink(dir_ / "nowhere", dir_ / "nested" / "ghost");
  fs::create_symlink(dir_, dir_ / "nested" / "up");
  Write("nested/inner.bundle", "i");
  ASSERT_EQ(ExitCode(RunTool("build-version " + dir_.string())), 0);
  std::int64_t time = 0;
  const AssetsVersionListPtr list = AssetsVersionMgr::ReadAssetsVersion((dir_ / "version.dat").string(), time);
  ASSERT_NE(list, nullptr);
  // good.bundle and nested/inner.bundle; following "up" would list good.bundle a second time.
  EXPECT_EQ(list->size(), 2u);
}

TEST_F(LumoAssetsTool, FolderWithoutReadPermissionFailsTheBuild) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads folders without read permission; the dangling-bundle case covers root";
  Write("good.bundle", "g");
  fs::create_directories(dir_ / "nested" / "locked");
  fs::permissions(dir_ / "nested" / "locked", fs::perms::none);
  const ToolRun run = RunTool("build-version " + dir_.string(), true);
  // Permissions come back before any check, because TearDown has to open this folder to delete it.
  fs::permissions(dir_ / "nested" / "locked", fs::perms::owner_all);
  EXPECT_EQ(ExitCode(run), 1);
  EXPECT_NE(run.out.find((dir_ / "nested" / "locked").string()), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(dir_ / "version.dat"));
}

}  // namespace
