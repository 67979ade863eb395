// The manifest file format, the build-time writers and the readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "engine/core/Log.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using namespace Loaders;

namespace {

// Pins down the manifest format byte by byte, then the functions that write and read manifests in
// a folder. Tests of the format build their input with Header, which gives the fixed 12 bytes
// before the entries, and append the entries by hand. Tests of the writers use ManifestTest, which
// gives each test a folder of its own to fill with small bundles. LogCapture records messages for
// as long as it lives, so it has to be created before the call whose messages are checked.
class LogCapture {
 public:
  LogCapture() {
    token_ = engine::Log::Subscribe([this](const std::string& m, const std::string&, engine::LogType t) {
      lines.push_back({t, m});
    });
  }
  // The subscribed lambda holds this, so the subscription must end with the object, or the next
  // message would be written into a destroyed one.
  ~LogCapture() { engine::Log::Unsubscribe(token_); }
  // Both the type and the whole text must match; a part of a message is not enough.
  bool Has(engine::LogType type, const std::string& text) const {
    for (const auto& l : lines)
      if (l.first == type && l.second == text) return true;
    return false;
  }
  std::vector<std::pair<engine::LogType, std::string>> lines;

 private:
  engine::Log::Token token_{};
};

class ManifestTest : public ::testing::Test {
 protected:
  // Ends in a slash because the tests append file names to it directly.
  std::string Dir() const { return folder_.path().string() + "/"; }
  // Creates missing parent folders and replaces an existing file, which is how a test turns "v1"
  // into "v2". The stream is a temporary, so the file is closed when the statement ends.
  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories((folder_.path() / rel).parent_path());
    std::ofstream(folder_.path() / rel, std::ios::binary) << content;
  }

  testsupport::TestFolder folder_{"lumo_manifest_"};
};

// Eight bytes of time and four of count, lowest byte first: Header(1, 2) is 01, seven zeros, 02,
// three zeros. The casts to unsigned give negative values their two's complement bytes, so a count
// of -1 becomes FF FF FF FF.
Bytes Header(std::int64_t time, std::int32_t count) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(time) >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i)));
  return b;
}

TEST(ManifestFormat, EncodesByteExactly) {
  const Bytes data = AssetsVersionMgr::EncodeAssetsVersion(0x0102030405060708LL, {{"a.bundle", "0123"}});
  // Eight different bytes in the time make its order visible. After it come the count 1 in four
  // bytes, then each string as its length followed by its text, name before digest.
  Bytes expected = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 1, 0, 0, 0, 8};
  for (char c : std::string("a.bundle")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(4);
  for (char c : std::string("0123")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(data, expected);
}

TEST(ManifestFormat, StringLengthPrefixGrowsAt128Bytes) {
  struct Case {
    std::size_t length;
    // The length is stored seven bits to a byte, low bits first, with the top bit set while more
    // follow. 300 is 2 * 128 + 44, so it becomes 44 + 0x80 = 0xAC and then 0x02; 16384 is 2^14 and
    // needs a third byte.
    Bytes prefix;
  } cases[] = {{0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}}, {16384, {0x80, 0x80, 0x01}}};
  for (const Case& c : cases) {
    // Multi-byte UTF-8 counts in bytes: a 3-byte character repeated, padded with ASCII.
    std::string name;
    while (name.size() + 3 <= c.length) name += "头";
    // Fills the last 0 to 2 bytes: for 127 that is 42 characters of three bytes and one "x", for
    // 128 two of them.
    name.append(c.length - name.size(), 'x');
    const Bytes data = AssetsVersionMgr::EncodeAssetsVersion(5, {{name, "d"}});
    // The prefix sits right after the 12 header bytes; stopping here if the data is shorter keeps
    // the range below inside it.
    ASSERT_GE(data.size(), 12 + c.prefix.size());
    EXPECT_EQ(Bytes(data.begin() + 12, data.begin() + 12 + static_cast<long>(c.prefix.size())), c.prefix)
        << c.length;
    std::int64_t time = 0;
    const AssetsVersionList back = AssetsVersionMgr::ReadAssetsVersion(data, time);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, name);
    EXPECT_EQ(back[0].md5, "d");
    EXPECT_EQ(time, 5);
  }
}

TEST(ManifestFormat, CountZeroOrNegativeIsAnEmptyListWithItsTime) {
  // The last value is the smallest 32-bit integer, written as a subtraction because 2147483648
  // does not fit an int. No entries follow the header, so trying to read one would throw.
  for (std::int32_t count : {0, -1, -2147483647 - 1}) {
    std::int64_t time = 0;
    EXPECT_TRUE(AssetsVersionMgr::ReadAssetsVersion(Header(1700000000, count), time).empty());
    EXPECT_EQ(time, 1700000000);
  }
}

TEST(ManifestFormat, MalformedDataIsAReaderErrorNotAnAllocation) {
  Bytes hugeString = Header(1, 1);
  // Four groups of seven set bits and a 7 on top make the largest 31-bit length, while a single
  // byte of text follows.
  for (std::uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0x07}) hugeString.push_back(b);  // 2^31 - 1 bytes
  hugeString.push_back('x');
  // Promises 2147483647 entries and holds one, so the count cannot be taken as the size of the
  // list.
  Bytes hugeCount = Header(1, 0x7FFFFFFF);
  hugeCount.insert(hugeCount.end(), {1, 'a', 1, 'b'});
  Bytes sixByteLength = Header(1, 1);
  // Five bytes already carry 35 bits, so a length that goes on to a sixth is refused whatever its
  // value.
  sixByteLength.insert(sixByteLength.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  Bytes truncatedEntry = Header(1, 2);
  // Two entries are announced; the second has its name "c" but no digest.
  truncatedEntry.insert(truncatedEntry.end(), {1, 'a', 1, 'b', 1, 'c'});
  Bytes lengthCutOff = Header(1, 1);
  // The top bit says another byte follows, and none does.
  lengthCutOff.push_back(0x80);
  // Five-byte lengths whose value needs more than 31 bits: 2^32 + 3 must not read as 3.
  Bytes lengthAbove32Bits = Header(1, 1);
  // The low bits give 3 and 0x10 shifted by 28 gives 2^32. Cut to 32 bits the length would be 3,
  // and "abc" with an empty digest would pass as a valid entry.
  lengthAbove32Bits.insert(lengthAbove32Bits.end(), {0x83, 0x80, 0x80, 0x80, 0x10, 'a', 'b', 'c', 0});
  Bytes length2Pow31 = Header(1, 1);
  // 0x08 shifted by 28 is 2^31, one more than a signed 32-bit length can hold.
  length2Pow31.insert(length2Pow31.end(), {0x80, 0x80, 0x80, 0x80, 0x08, 'x', 0});

  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"short time", {1, 2, 3}},
      {"no count", Header(1, 0) = Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"string longer than the data", hugeString},
      {"count beyond the data", hugeCount},
      {"length of six bytes", sixByteLength},
      {"entry cut off", truncatedEntry},
      {"length cut off", lengthCutOff},
      {"length of 2^32 + 3", lengthAbove32Bits},
      {"length of 2^31", length2Pow31},
  };
  for (const auto& [name, data] : cases) {
    std::int64_t time = -1;
    EXPECT_THROW(AssetsVersionMgr::ReadAssetsVersion(data, time), AssetsVersionFormatError) << name;
  }
}

TEST_F(ManifestTest, FileReaderReportsAMissingFile) {
  LogCapture log;
  // Starts at 99 so that the reset to 0 for a missing file can be seen.
  std::int64_t time = 99;
  EXPECT_EQ(AssetsVersionMgr::ReadAssetsVersion(Dir() + "nothing.dat", time), nullptr);
  EXPECT_EQ(time, 0);
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "文件不存在：" + Dir() + "nothing.dat"));
}

TEST_F(ManifestTest, WrittenFileReadsBackInOrderWithItsTime) {
  // Not in alphabetical order, so a writer or reader that sorted the list would be caught.
  const AssetsVersionList list = {{"b.bundle", std::string(32, 'b')}, {"a.bundle", std::string(32, 'a')}};
  AssetsVersionMgr::WriteAssetsVersion(Dir() + "v.dat", 1234, list);
  std::int64_t time = 0;
  const AssetsVersionListPtr back = AssetsVersionMgr::ReadAssetsVersion(Dir() + "v.dat", time);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, list);
  EXPECT_EQ(time, 1234);
  // No ".part" file may remain beside the finished manifest.
  EXPECT_FALSE(fs::exists(Dir() + "v.dat.part"));
  // The writer does not create missing folders; it throws.
  EXPECT_ANY_THROW(AssetsVersionMgr::WriteAssetsVersion(Dir() + "no/such/folder/v.dat", 1, list));
}

TEST_F(ManifestTest, BuildWithoutBundlesDeletesTheOldManifestAndWritesNothing) {
  Write("version.dat", "old");
  // Gives the folder a file that must not count as a bundle.
  Write("readme.txt", "not a bundle");
  LogCapture log;
  AssetsVersionMgr::BuildAssetsVersion(Dir());
  EXPECT_FALSE(fs::exists(Dir() + "version.dat"));
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "资源目录中不包含资源文件，启动时将会重服务器下载---》"));
}

TEST_F(ManifestTest, BuildListsBundlesOfSubfoldersByFileName) {
  Write("b.bundle", "bee");
  Write("sub/deeper/c.bundle", "sea");
  Write("a.bundle", "ay");
  Write("a.bundle.txt", "ignored");
  // The build stamps the current time, so the test takes the clock before and after and expects
  // the stamp to lie between the two.
  const std::int64_t before = AssetsVersionMgr::GetUtcTimestamp();
  AssetsVersionMgr::BuildAssetsVersion(Dir());
  std::int64_t time = 0;
  const AssetsVersionListPtr list = AssetsVersionMgr::ReadAssetsVersion(Dir() + "version.dat", time);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 3u);
  // The list is ordered by name, although b.bundle was written first, and c.bundle appears without
  // its "sub/deeper" folders.
  EXPECT_EQ((*list)[0].name, "a.bundle");
  EXPECT_EQ((*list)[1].name, "b.bundle");
  EXPECT_EQ((*list)[2].name, "c.bundle");
  EXPECT_EQ((*list)[2].md5, FileUtil::GetFileMD5Hash(Bytes{'s', 'e', 'a'}));
  EXPECT_GE(time, before);
  EXPECT_LE(time, AssetsVersionMgr::GetUtcTimestamp());
}

TEST_F(ManifestTest, BuildUpdateKeepsOnlyChangedBundlesOfTheBuildManifest) {
  Write("changed.bundle", "v1");
  Write("same.bundle", "same");
  // Records the digest of "v1", which the update below compares with the files then on disk.
  AssetsVersionMgr::BuildAssetsVersion(Dir());
  Write("changed.bundle", "v2");
  Write("added.bundle", "new");
  LogCapture log;
  AssetsVersionMgr::BuildUpdateAssetsVersion(Dir());
  std::int64_t time = 0;
  const AssetsVersionListPtr update = AssetsVersionMgr::ReadAssetsVersion(Dir() + "version_update.dat", time);
  ASSERT_NE(update, nullptr);
  // Added.bundle is new on disk but not in the build manifest, so it is left out along with the
  // unchanged one.
  ASSERT_EQ(update->size(), 1u);
  EXPECT_EQ((*update)[0], (AssetsVersion{"changed.bundle", FileUtil::GetFileMD5Hash(Bytes{'v', '2'})}));
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "上传更新文件：changed.bundle"));

  // Nothing changed any more: the old update manifest goes and none is written.
  AssetsVersionMgr::BuildAssetsVersion(Dir());
  // The build manifest has just been rebuilt from the files on disk, so no digest differs any
  // more.
  AssetsVersionMgr::BuildUpdateAssetsVersion(Dir());
  EXPECT_FALSE(fs::exists(Dir() + "version_update.dat"));
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "没有检测到有文件更新"));
}

TEST_F(ManifestTest, BuildUpdateWithoutBuildManifestTakesEveryBundle) {
  Write("x.bundle", "x");
  Write("y/y.bundle", "y");
  // With no version.dat there is nothing to compare with, so both bundles are listed, the one in
  // the subfolder too.
  AssetsVersionMgr::BuildUpdateAssetsVersion(Dir());
  std::int64_t time = 0;
  const AssetsVersionListPtr update = AssetsVersionMgr::ReadAssetsVersion(Dir() + "version_update.dat", time);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->size(), 2u);
}

TEST_F(ManifestTest, DigestOfAMissingFileNamesThePath) {
  // Caught by hand rather than with EXPECT_THROW because the message is what is being checked.
  try {
    AssetsVersionMgr::GetFileMD5Hash(Dir() + "gone.bundle");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Error computing MD5 hash for file " + Dir() + "gone.bundle");
  }
}

TEST(ManifestLists, UpdateLocalAssetsVersionsReplacesInPlaceOrAppends) {
  AssetsVersionList list = {{"a", "1"}, {"b", "2"}};
  AssetsVersionMgr::UpdateLocalAssetsVersions(list, "a", "9");
  AssetsVersionMgr::UpdateLocalAssetsVersions(list, "c", "3");
  // "a" is found by name and keeps its place with the new digest; "c" is unknown and goes to the
  // end.
  EXPECT_EQ(list, (AssetsVersionList{{"a", "9"}, {"b", "2"}, {"c", "3"}}));
}

// Inputs that once broke the reader, one per file. A file named "refused-..." must be refused;
// every other one must read as a list or be refused, and nothing else may happen.
TEST(ManifestFormat, RegressionInputsReadOrAreRefused) {
  const fs::path folder = fs::path(LUMO_FUZZ_REGRESSIONS_DIR) / "version_manifest";
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  // With an empty folder the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(inputs.empty()) << folder;
  // Directory order is unspecified; sorting makes each run go through the inputs in the same
  // order.
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::int64_t time = 0;
    if (input.filename().string().starts_with("refused-")) {
      EXPECT_THROW(AssetsVersionMgr::ReadAssetsVersion(data, time), AssetsVersionFormatError) << input;
      continue;
    }
    // Just the format error is caught, so an exception of another type escapes and fails the test.
    try {
      const AssetsVersionList list = AssetsVersionMgr::ReadAssetsVersion(data, time);
      std::size_t textBytes = 0;
      for (const AssetsVersion& v : list) textBytes += v.name.size() + v.md5.size();
      // Text in the list has to come from the input, so it cannot be longer than the input: a
      // 12-byte header with the entry "a", "b" is 16 bytes and holds 2 bytes of text.
      EXPECT_LE(textBytes, data.size()) << input;
    } catch (const AssetsVersionFormatError&) {
    }
  }
}

}  // namespace
