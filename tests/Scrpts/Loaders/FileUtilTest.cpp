/*
 * Checks the file helpers against real files in a temporary folder, and the URL helpers against
 * plain strings. File tests write either through the helper itself or through a raw stream, then
 * read back by another route, so a mistake shared by a save and its matching load does not cancel
 * out. Missing input is told apart by form: the binary loader returns no value, the text loader an
 * empty string, and the digest functions throw.
 */
#include "Scrpts/Loaders/FileUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using Loaders::Bytes;
using Loaders::FileUtil;

namespace {

class FileUtilTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (folder_.path() / name).string(); }

  // The test framework builds a new fixture for each test, so each one gets its own folder object
  // and the short file names cannot clash.
  testsupport::TestFolder folder_{"lumo_fileutil_"};
};

void WriteRaw(const std::string& path, const std::string& bytes) {
  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // before the caller reads it. Binary mode keeps them unchanged on platforms that translate line
  // ends.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(FileUtilTest, LoadBinaryFileMissingIsNoneAndEmptyIsEmpty) {
  EXPECT_FALSE(FileUtil::LoadBinaryFile(Path("missing.bin")).has_value());
  WriteRaw(Path("empty.bin"), "");
  const auto empty = FileUtil::LoadBinaryFile(Path("empty.bin"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(FileUtil::LoadTextFile(Path("missing.txt")), "");
}

TEST_F(FileUtilTest, SaveBinaryFileCreatesTheWholeTreeAndTruncates) {
  const std::string path = Path("a/b/c/data.bin");
  FileUtil::SaveBinaryFile(Bytes{1, 2, 3, 0, 255}, path);
  // The second save is one byte against five; if the file were not truncated, four old bytes would
  // follow the 9.
  FileUtil::SaveBinaryFile(Bytes{9}, path);
  EXPECT_EQ(*FileUtil::LoadBinaryFile(path), Bytes{9});
}

TEST_F(FileUtilTest, SaveBinaryFileIntoAFileAsFolderThrows) {
  // "plain" is a regular file, so no folder of that name can be made for the target to go into.
  WriteRaw(Path("plain"), "x");
  EXPECT_ANY_THROW(FileUtil::SaveBinaryFile(Bytes{1}, Path("plain/inside.bin")));
}

TEST_F(FileUtilTest, TextRoundTripsAsUtf8WithoutMark) {
  const std::string text = "头像 avatar\n";
  FileUtil::SaveTextFile(text, Path("t/x.txt"));
  // Read as raw bytes first, because the text loader strips a leading mark and would hide one that
  // had been written.
  const auto raw = FileUtil::LoadBinaryFile(Path("t/x.txt"));
  EXPECT_EQ(std::string(raw->begin(), raw->end()), text);  // no byte-order mark written
  EXPECT_EQ(FileUtil::LoadTextFile(Path("t/x.txt")), text);
}

// Each row holds the same two characters in another encoding, and all must come out as the same
// UTF-8. The order of detection matters: the UTF-32 little-endian mark begins with the two bytes
// of the UTF-16 one, so the longer mark has to be tried first.
TEST_F(FileUtilTest, LoadTextFileHonoursByteOrderMarks) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf8", std::string("\xEF\xBB\xBF") + "h\xC3\xA9"},
      {"utf16le", std::string("\xFF\xFE" "h\0\xE9\0", 6)},
      {"utf16be", std::string("\xFE\xFF\0h\0\xE9", 6)},
      {"utf32le", std::string("\xFF\xFE\0\0h\0\0\0\xE9\0\0\0", 12)},
  };
  for (const Case& c : cases) {
    WriteRaw(Path(c.name), c.bytes);
    EXPECT_EQ(FileUtil::LoadTextFile(Path(c.name)), "h\xC3\xA9") << c.name;
  }
}

TEST_F(FileUtilTest, DigestsAgreeAcrossTheThreeFormsAndMatchKnownValues) {
  // RFC 1321 test suite values.
  EXPECT_EQ(FileUtil::GetFileMD5Hash(Bytes{}), "d41d8cd98f00b204e9800998ecf8427e");
  const std::string abc = "abc";
  EXPECT_EQ(FileUtil::GetFileMD5Hash(Bytes(abc.begin(), abc.end())), "900150983cd24fb0d6963f7d28e17f72");

  Bytes big(300 * 1024);
  // The cast keeps the low eight bits, giving 7, 38, 69 and so on, so the content varies and
  // includes zero bytes.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + 7);
  FileUtil::SaveBinaryFile(big, Path("big.bin"));

  const std::string fromBytes = FileUtil::GetFileMD5Hash(big);
  std::int64_t size = -1;
  Bytes data;
  EXPECT_EQ(FileUtil::GetFileMD5Hash(Path("big.bin"), size, data), fromBytes);
  EXPECT_EQ(size, static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(data, big);
  EXPECT_EQ(FileUtil::GetMD5HashFromFile(Path("big.bin")), fromBytes);
  EXPECT_TRUE(std::regex_match(fromBytes, std::regex("[0-9a-f]{32}")));
}

TEST_F(FileUtilTest, DigestFailuresCarryTheirPrefix) {
  try {
    FileUtil::GetMD5HashFromFile(Path("missing"));
    FAIL() << "no error";
  } catch (const std::exception& e) {
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind("GetMD5HashFromFile() fail,error:", 0), 0u) << e.what();
  }
  std::int64_t size = -1;
  Bytes data;
  try {
    FileUtil::GetFileMD5Hash(Path("missing"), size, data);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("GetFileMD5Hash() fail,error:", 0), 0u) << e.what();
  }
  // The size is cleared from -1 to 0 even though the call throws, so a caller does not keep a
  // stale value.
  EXPECT_EQ(size, 0);
}

TEST(FileUtilUrl, QueryStringAndFileName) {
  // The query starts after the first question mark; a later one belongs to it.
  EXPECT_EQ(FileUtil::GetUrlQueryString("a?b?c"), "b?c");
  EXPECT_EQ(FileUtil::GetUrlQueryString("http://h/a/b.png"), "");
  EXPECT_EQ(FileUtil::GetUrlFileName("http://h/a/b.png?x=1"), "b.png");
  EXPECT_EQ(FileUtil::GetUrlFileName("http://h/a/b.png"), "b.png");
  EXPECT_EQ(FileUtil::GetUrlFileName("b.png"), "");
  // The last slash decides even when it lies in the query, so this gives "2"; with no slash at
  // all, as in the line above, the name is empty.
  EXPECT_EQ(FileUtil::GetUrlFileName("http://h/a?x=1/2"), "2");
}

}  // namespace
