#pragma once
// Whole-file binary and text I/O, MD5 digests in their text form and two URL string helpers.
// Stateless; safe from any thread.
//
// Digest text form: the 16 digest bytes, each as two lower-case hex digits, 32 characters.
// The save/load helpers let I/O failures through as exceptions (std::filesystem_error or
// std::ios_base::failure); only a missing file is answered with a value.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Md5.h"

namespace Loaders {

using Bytes = std::vector<std::uint8_t>;

class FileUtil {
 public:
  // Creates every missing folder of the path, then writes data as it is (file truncated).
  static void SaveBinaryFile(const Bytes& data, const std::string& path);
  // nullopt when no file exists at path; an empty file gives an empty buffer.
  static std::optional<Bytes> LoadBinaryFile(const std::string& path);
  // UTF-8 without a byte-order mark, replacing any existing file.
  static void SaveTextFile(std::string_view content, const std::string& path);
  // Empty when no file exists. A leading byte-order mark (UTF-8, UTF-16 or UTF-32, either byte
  // order) selects the encoding and is dropped; the result is always UTF-8.
  static std::string LoadTextFile(const std::string& path);

  // Reads the whole file into fileData (fileSize = its length) and digests it.
  // Throws std::runtime_error "GetFileMD5Hash() fail,error:..." on any failure.
  static std::string GetFileMD5Hash(const std::string& fileName, std::int64_t& fileSize, Bytes& fileData);
  // Digests an existing file as a stream, never holding it whole (suits large files).
  // The file is opened for reading and writing. Throws "GetMD5HashFromFile() fail,error:...".
  static std::string GetMD5HashFromFile(const std::string& fileName);
  static std::string GetFileMD5Hash(const Bytes& fileData);

  // Everything after the first '?', or empty.
  static std::string GetUrlQueryString(std::string_view url);
  // The text after the last '/' and before the first '?' (see the cases in FileUtil.cpp).
  static std::string GetUrlFileName(std::string_view url);

  // A name that stays inside the folder it is put in: not empty, not "." or "..", and without
  // "/", "\\" or NUL.
  static bool IsPlainFileName(std::string_view name);
  // The cache file name of a downloaded URL: everything after its last "/", or empty when that
  // is not a plain file name (a URL ending in "/", "." or "..").
  static std::string CacheFileNameOf(std::string_view url);
};

// The digest text of a whole file, read in 64 KiB pieces through fopen with openMode.
// Throws std::system_error when the file cannot be opened, std::runtime_error when reading or
// digesting fails.
std::string Md5TextOfFile(const std::string& path, const char* openMode);

// Streaming MD5: the engine's digest (move-only; throws std::runtime_error when a step fails).
using Md5Digest = engine::Md5;

}  // namespace Loaders
