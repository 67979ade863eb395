/*
 * Saves and loads whole files, turns text with a byte-order mark into UTF-8, computes MD5 digest
 * text and cuts names out of URLs. Loading text goes through the binary loader and then picks a
 * decoder from the first bytes; both saves create the parent folders first and then write through
 * a stream that throws on failure. Digests are taken either from a buffer in memory or by
 * streaming a file in pieces. No state is kept between calls.
 */
#include "Scrpts/Loaders/FileUtil.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace Loaders {
namespace fs = std::filesystem;

namespace {

// A bare file name such as "a.txt" has an empty parent path and needs no folder, so nothing is
// created for it.
void CreateParentFolders(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
}

std::ofstream OpenForWriting(const std::string& path) {
  std::ofstream out;
  // Set before open(), so that a failed open throws too instead of leaving a dead stream that
  // ignores the writes.
  out.exceptions(std::ios::failbit | std::ios::badbit);
  out.open(path, std::ios::binary | std::ios::trunc);
  return out;
}

// A FILE* that closes itself.
struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
  // fclose.
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle OpenFile(const std::string& path, const char* mode) {
  FileHandle f(std::fopen(path.c_str(), mode));
  if (!f) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  return f;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogate values and anything above U+10FFFF have no valid UTF-8 form, so they become the
  // replacement character U+FFFD. The decoders rely on this for unpaired surrogates and bad UTF-32
  // units.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three-byte form: U+20AC gives 0xE2, 0x82, 0xAC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  // Needs two whole bytes per unit, so an odd byte at the end is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    // The size check makes sure the second unit is complete. A high surrogate without a low one
    // after it falls through to AppendUtf8 alone, and the next unit is decoded by itself.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        // Steps over the low surrogate; the loop's own step covers the high one.
        i += 2;
      }
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf32ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    char32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      // Picks the most significant byte first in either order, since cp is shifted up by 8 bits
      // before each new byte. One to three bytes left over at the end are dropped by the loop
      // condition.
      const auto b = static_cast<unsigned char>(bytes[i + (bigEndian ? k : 3 - k)]);
      cp = (cp << 8) | b;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string DecodeWithByteOrderMark(std::string_view raw) {
  auto startsWith = [&](std::initializer_list<unsigned char> mark) {
    if (raw.size() < mark.size()) return false;
    std::size_t i = 0;
    for (unsigned char m : mark)
      if (static_cast<unsigned char>(raw[i++]) != m) return false;
    return true;
  };
  if (startsWith({0xEF, 0xBB, 0xBF})) return std::string(raw.substr(3));
  // Must be tested before the UTF-16 mark FF FE, which is a prefix of this one; the other way
  // round, UTF-32 little-endian text would be decoded as UTF-16.
  if (startsWith({0xFF, 0xFE, 0x00, 0x00})) return Utf32ToUtf8(raw.substr(4), false);
  if (startsWith({0x00, 0x00, 0xFE, 0xFF})) return Utf32ToUtf8(raw.substr(4), true);
  if (startsWith({0xFF, 0xFE})) return Utf16ToUtf8(raw.substr(2), false);
  if (startsWith({0xFE, 0xFF})) return Utf16ToUtf8(raw.substr(2), true);
  // Without a mark the bytes are returned unchanged and are not checked for being valid UTF-8.
  return std::string(raw);
}

}  // namespace

// ---- files ----

void FileUtil::SaveBinaryFile(const Bytes& data, const std::string& path) {
  CreateParentFolders(path);
  std::ofstream out = OpenForWriting(path);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closed explicitly because the last buffered bytes may be written only here: close() reports a
  // failure as an exception, while the destructor would swallow it.
  out.close();
}

std::optional<Bytes> FileUtil::LoadBinaryFile(const std::string& path) {
  // A folder at path also gives nullopt, as it is not a regular file.
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in;
  in.exceptions(std::ios::failbit | std::ios::badbit);
  in.open(path, std::ios::binary);
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  Bytes data(size);
  // A read that ends early sets failbit and therefore throws, so a file that shrinks after its
  // size was taken never yields a partly filled buffer.
  if (size > 0) in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  return data;
}

void FileUtil::SaveTextFile(std::string_view content, const std::string& path) {
  CreateParentFolders(path);
  std::ofstream out = OpenForWriting(path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.flush();
  out.close();
}

std::string FileUtil::LoadTextFile(const std::string& path) {
  const std::optional<Bytes> raw = LoadBinaryFile(path);
  // A missing file and an empty file look the same to the caller; LoadBinaryFile tells them apart.
  if (!raw) return {};
  return DecodeWithByteOrderMark(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
}

// ---- digests ----

std::string FileUtil::GetFileMD5Hash(const std::string& fileName, std::int64_t& fileSize, Bytes& fileData) {
  // Cleared first, so the caller sees 0 when the file cannot be opened or measured.
  fileSize = 0;
  try {
    FileHandle f = OpenFile(fileName, "rb");
    const auto length = static_cast<std::int64_t>(fs::file_size(fileName));
    fileSize = length;
    fileData.assign(static_cast<std::size_t>(length), 0);
    std::size_t offset = 0;
    while (offset < fileData.size()) {
      const std::size_t got = std::fread(fileData.data() + offset, 1, fileData.size() - offset, f.get());
      if (got == 0) break;
      offset += got;
    }
    return GetFileMD5Hash(fileData);
  } catch (const std::exception& e) {
    // Open, size, allocation and digest errors all leave as one exception type, with the original
    // text after the prefix.
    throw std::runtime_error(std::string("GetFileMD5Hash() fail,error:") + e.what());
  }
}

std::string Md5TextOfFile(const std::string& path, const char* openMode) {
  FileHandle f = OpenFile(path, openMode);
  Md5Digest md5;
  std::array<unsigned char, 64 * 1024> chunk{};
  while (true) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), f.get());
    if (got > 0) md5.Update(chunk.data(), got);
    // A short piece means end of file or a read error, and ferror tells which. The piece is
    // digested before this test so that the tail counts: 150000 bytes arrive as 65536, 65536 and
    // 18928. A file of exactly 65536 bytes needs a second read, which returns 0.
    if (got < chunk.size()) {
      if (std::ferror(f.get())) throw std::runtime_error("read error in " + path);
      break;
    }
  }
  return md5.FinishText();
}

std::string FileUtil::GetMD5HashFromFile(const std::string& fileName) {
  try {
    // "r+b" neither creates nor truncates the file, but it needs write permission, so a read-only
    // file ends in the exception below.
    return Md5TextOfFile(fileName, "r+b");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("GetMD5HashFromFile() fail,error:") + e.what());
  }
}

std::string FileUtil::GetFileMD5Hash(const Bytes& fileData) {
  Md5Digest md5;
  md5.Update(fileData.data(), fileData.size());
  return md5.FinishText();
}

// ---- URLs ----

std::string FileUtil::GetUrlQueryString(std::string_view url) {
  // Only the first '?' splits: "a?x=1?y" gives "x=1?y". A fragment after '#' is kept as part of
  // the result.
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  return std::string(url.substr(q + 1));
}

// ".../a/b.png?x=1" -> "b.png"; "b.png" -> "" (no '/'); ".../a?x=1/2" -> "2" (the last '/'
// lies inside the query, so everything after it is taken).
std::string FileUtil::GetUrlFileName(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos || slash > q) return std::string(url.substr(slash + 1));
  // The length leaves out both delimiters: in "a/b.png?x=1" the slash is at 1 and the '?' at 7, so
  // 7 - 1 - 1 = 5 characters, "b.png".
  return std::string(url.substr(slash + 1, q - slash - 1));
}

bool FileUtil::IsPlainFileName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  constexpr std::string_view kSeparators("/\\\0", 3);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos;
}

std::string FileUtil::CacheFileNameOf(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return IsPlainFileName(segment) ? std::string(segment) : std::string();
}

}  // namespace Loaders
