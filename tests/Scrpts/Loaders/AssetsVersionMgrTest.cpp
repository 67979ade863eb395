// The manifests held by the running app: loading, the path lookup and saving.
#include <gtest/gtest.h>

#include <fstream>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "tests/Scrpts/Loaders/LoaderTestEnv.h"

using namespace Loaders;

namespace {

// Adds to the shared environment the two places a manifest can live, under the same relative
// folder in the streaming root and in the persistent root, and a reset of the manager. No test
// relies on state left by another.
class AssetsVersionMgrTest : public loadertest::LoaderEnv {
 protected:
  void TearDown() override {
    // The manager is reached through static calls, so lists and times loaded by one test would
    // still be there for the next without this reset.
    AssetsVersionMgr::ResetForTests();
    LoaderEnv::TearDown();
  }
  std::string PackageManifest() const { return Streaming() + "/DigitalHumans/android/version.dat"; }
  std::string LocalManifest() const { return Persistent() + "/DigitalHumans/android/version.dat"; }
  void WriteManifest(const std::string& path, std::int64_t time, const AssetsVersionList& list) {
    // The environment makes only the bare persistent and streaming roots, so the folders below
    // them have to exist before a manifest is written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    AssetsVersionMgr::WriteAssetsVersion(path, time, list);
  }
  int LoadPackage() {
    std::optional<int> code;
    AssetsVersionMgr::LoadLocalAssetsVersions([&](int c) { code = c; });
    EXPECT_FALSE(code.has_value()) << "completes in a later frame";
    EXPECT_TRUE(RunUntil([&] { return code.has_value(); }));
    // -99 stands for a callback that did not come within the time limit, so a timeout cannot be
    // taken for the success code 0 or the failure code -1.
    return code.value_or(-99);
  }
};

TEST_F(AssetsVersionMgrTest, PathLookupPrefersDownloadedBundles) {
  EXPECT_EQ(AssetsVersionMgr::GetAssetLocalPath("a.bundle"), Streaming() + "/DigitalHumans/android/a.bundle");
  // No bundle file is written in this test, so it is the manifest entry alone that moves the
  // answer from the streaming to the persistent folder.
  WriteManifest(LocalManifest(), 100, {{"a.bundle", std::string(32, 'a')}});
  AssetsVersionMgr::LoadUpdateAssetsVersions();
  EXPECT_EQ(AssetsVersionMgr::GetAssetLocalPath("a.bundle"), Persistent() + "/DigitalHumans/android/a.bundle");
  // The lookup is case-sensitive: only "a.bundle" is listed, so "A.bundle" still resolves to the
  // package.
  EXPECT_EQ(AssetsVersionMgr::GetAssetLocalPath("A.bundle"), Streaming() + "/DigitalHumans/android/A.bundle");
}

TEST_F(AssetsVersionMgrTest, PackageManifestLoadsThroughTheRequestPool) {
  StartPool();
  WriteManifest(PackageManifest(), 5000, {{"x.bundle", "1"}, {"y.bundle", "2"}});
  EXPECT_EQ(LoadPackage(), 0);
  ASSERT_NE(AssetsVersionMgr::GetLocalAssetsVersions(), nullptr);
  EXPECT_EQ(AssetsVersionMgr::GetLocalAssetsVersions()->size(), 2u);
  EXPECT_EQ(AssetsVersionMgr::GetLocalAssetsVersionsGenTime(), 5000);

  // A missing or damaged package manifest reports -1 and keeps what was read before.
  std::filesystem::remove(PackageManifest());
  EXPECT_EQ(LoadPackage(), -1);
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "获取版本文件失败"));
  // The length of 12 is given because the text holds zero bytes, and a plain C string would end at
  // the first of them.
  std::ofstream(PackageManifest(), std::ios::binary) << std::string("\x01\0\0\0\0\0\0\0\x09\0\0\0", 12);
  EXPECT_EQ(LoadPackage(), -1);
  EXPECT_EQ(AssetsVersionMgr::GetLocalAssetsVersionsGenTime(), 5000);
  EXPECT_EQ(AssetsVersionMgr::GetLocalAssetsVersions()->size(), 2u);
}

TEST_F(AssetsVersionMgrTest, LocalUpdateManifestOlderThanThePackageIsIgnored) {
  StartPool();
  // The package time of 5000 is the mark that each update manifest below is compared with; an
  // equal time still counts as current.
  WriteManifest(PackageManifest(), 5000, {{"x.bundle", "1"}});
  ASSERT_EQ(LoadPackage(), 0);

  struct Case {
    const char* name;
    std::int64_t time;
    AssetsVersionList list;
    std::size_t expected;
  } cases[] = {
      {"older", 4999, {{"x.bundle", "2"}}, 0},
      {"same time", 5000, {{"x.bundle", "2"}}, 1},
      {"newer", 6000, {{"x.bundle", "2"}, {"z.bundle", "3"}}, 2},
      // Age is weighed only for a manifest with entries: an empty one reads as an empty list
      // whatever its time, so what this row shows is that it replaces the two entries above.
      {"empty and old replaces the list read before", 1, {}, 0},
  };
  // The rows share the manager's state and must run in this order: the last one needs the two
  // entries loaded by the row before it.
  for (const Case& c : cases) {
    WriteManifest(LocalManifest(), c.time, c.list);
    AssetsVersionMgr::LoadUpdateAssetsVersions();
    ASSERT_NE(AssetsVersionMgr::GetUpdateAssetsVersions(), nullptr) << c.name;
    EXPECT_EQ(AssetsVersionMgr::GetUpdateAssetsVersions()->size(), c.expected) << c.name;
  }

  std::filesystem::remove(LocalManifest());
  AssetsVersionMgr::LoadUpdateAssetsVersions();
  EXPECT_TRUE(AssetsVersionMgr::GetUpdateAssetsVersions()->empty());
  EXPECT_TRUE(HasLocal(engine::LogType::Warning, "文件不存在：" + LocalManifest()));

  std::ofstream(LocalManifest(), std::ios::binary) << "garbage";  // damaged: treated as none
  AssetsVersionMgr::LoadUpdateAssetsVersions();
  EXPECT_TRUE(AssetsVersionMgr::GetUpdateAssetsVersions()->empty());
}

TEST_F(AssetsVersionMgrTest, SavedLocalManifestKeepsEntriesInOrderWithANewTime) {
  // The names are out of alphabetical order on purpose, so a save that sorted them would fail the
  // comparison with the first read.
  WriteManifest(LocalManifest(), 7, {{"b.bundle", "2"}, {"a.bundle", "1"}});
  std::int64_t time = 0;
  const AssetsVersionListPtr read = AssetsVersionMgr::ReadAssetsVersion(LocalManifest(), time);
  ASSERT_NE(read, nullptr);
  // Taken before saving, so a time at or above it must have been stamped by the save; the old
  // value 7 could not pass.
  const std::int64_t before = AssetsVersionMgr::GetUtcTimestamp();
  AssetsVersionMgr::SaveUpdateAssetsVersions(*read);
  const AssetsVersionListPtr again = AssetsVersionMgr::ReadAssetsVersion(LocalManifest(), time);
  EXPECT_EQ(*again, *read);
  EXPECT_GE(time, before);
  EXPECT_TRUE(HasLocal(engine::LogType::Log, "保存远程版本文件到本地完成---》"));

  std::filesystem::remove_all(Persistent() + "/DigitalHumans");  // saving does not make the folder
  EXPECT_ANY_THROW(AssetsVersionMgr::SaveUpdateAssetsVersions(*read));
}

}  // namespace
