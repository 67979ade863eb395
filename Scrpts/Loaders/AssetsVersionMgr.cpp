// Manifest files: the binary format, the build-time writers and the readers. Nothing here
// needs the running app, so the build tool (tools/lumo-assets) uses this file on its own; the
// in-app state (loaded manifests, ping, path lookup) lives in AssetsVersionMgrRuntime.cpp.

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "Scrpts/Loaders/AssetsVersionMgr.h"
#include "engine/core/Log.h"

namespace Loaders {
namespace fs = std::filesystem;

namespace {

// ---- encoding ----

void PutLittleEndian(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutString(Bytes& out, const std::string& text) {
  std::uint32_t length = static_cast<std::uint32_t>(text.size());
  while (length >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(length | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), text.begin(), text.end());
}

// Reads the format from a byte range and never trusts a length or count beyond the bytes that
// are actually left, so a damaged file cannot make it allocate more than the file holds.
class ManifestReader {
 public:
  ManifestReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::int64_t ReadInt64() { return static_cast<std::int64_t>(ReadLittleEndian(8)); }
  std::int32_t ReadInt32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadLittleEndian(4))); }

  std::string ReadString() {
    const std::uint32_t length = ReadLength();
    if (length > Remaining())
      throw AssetsVersionFormatError("manifest string of " + std::to_string(length) + " bytes with only " +
                                     std::to_string(Remaining()) + " bytes left");
    std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return text;
  }

  std::size_t Remaining() const { return size_ - pos_; }

 private:
  std::uint64_t ReadLittleEndian(int size) {
    if (Remaining() < static_cast<std::size_t>(size)) throw AssetsVersionFormatError("manifest ends early");
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += static_cast<std::size_t>(size);
    return value;
  }

  // 7 bits per byte, least significant first; at most 5 bytes for a 31-bit length. The five
  // groups make 35 bits, so they are gathered in 64 bits: a fifth byte with high bits set must
  // be refused, not shifted out of a 32-bit value.
  std::uint32_t ReadLength() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (Remaining() < 1) throw AssetsVersionFormatError("manifest ends inside a string length");
      const std::uint8_t byte = data_[pos_++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        if (value > 0x7FFFFFFFu) throw AssetsVersionFormatError("manifest string length out of range");
        return static_cast<std::uint32_t>(value);
      }
    }
    throw AssetsVersionFormatError("manifest string length is longer than 5 bytes");
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

AssetsVersionList ReadEntries(ManifestReader& reader, std::int32_t count) {
  AssetsVersionList list;
  if (count <= 0) return list;
  // Each entry takes at least two bytes (two empty strings).
  if (static_cast<std::uint64_t>(count) * 2 > reader.Remaining())
    throw AssetsVersionFormatError("manifest lists " + std::to_string(count) + " entries in " +
                                   std::to_string(reader.Remaining()) + " bytes");
  list.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    AssetsVersion entry;
    entry.name = reader.ReadString();
    entry.md5 = reader.ReadString();
    list.push_back(std::move(entry));
  }
  return list;
}

// ---- bundle files ----

[[noreturn]] void CannotRead(const char* what, const fs::path& path, const std::error_code& ec) {
  throw std::runtime_error(std::string("cannot read ") + what + " " + path.string() + ": " + ec.message());
}

bool IsBundleName(const fs::path& path) { return path.filename().string().ends_with(".bundle"); }

// Every "*.bundle" file under root: a folder's own files (by name) before its sub-folders',
// folders taken breadth-first, so the order is the same on every machine. A folder or bundle
// that cannot be read stops the listing with its name: a manifest that silently lacks bundles
// would ship. A folder reached twice through symbolic links is listed once.
std::vector<fs::path> ListBundleFiles(const fs::path& root) {
  std::vector<fs::path> files;
  std::deque<fs::path> folders{root};
  std::set<fs::path> visited;
  while (!folders.empty()) {
    const fs::path folder = folders.front();
    folders.pop_front();
    std::error_code ec;
    const fs::path identity = fs::canonical(folder, ec);
    if (ec) CannotRead("folder", folder, ec);
    if (!visited.insert(identity).second) continue;

    std::vector<fs::path> ownFiles, subFolders;
    fs::directory_iterator it(folder, ec);
    if (ec) CannotRead("folder", folder, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      const fs::file_status status = entry.status(ec);  // follows symbolic links
      if (ec && !IsBundleName(entry.path())) {
        // A dangling link or a link loop that is not named like a bundle is not ours to list;
        // one that is named like a bundle is a bundle we cannot read.
        if (!fs::is_symlink(entry.symlink_status(ec))) CannotRead("entry", entry.path(), ec);
        ec.clear();
        continue;
      }
      if (ec) CannotRead("bundle", entry.path(), ec);
      if (fs::is_directory(status)) {
        subFolders.push_back(entry.path());
      } else if (IsBundleName(entry.path())) {
        if (!fs::is_regular_file(status))
          CannotRead("bundle", entry.path(), std::make_error_code(std::errc::not_supported));
        ownFiles.push_back(entry.path());
      }
    }
    if (ec) CannotRead("folder", folder, ec);
    std::sort(ownFiles.begin(), ownFiles.end());
    std::sort(subFolders.begin(), subFolders.end());
    files.insert(files.end(), ownFiles.begin(), ownFiles.end());
    folders.insert(folders.end(), subFolders.begin(), subFolders.end());
  }
  return files;
}

void DeleteIfPresent(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// ---- format ----

Bytes AssetsVersionMgr::EncodeAssetsVersion(std::int64_t time, const AssetsVersionList& versions) {
  Bytes out;
  PutLittleEndian(out, static_cast<std::uint64_t>(time), 8);
  PutLittleEndian(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(versions.size())), 4);
  for (const AssetsVersion& v : versions) {
    PutString(out, v.name);
    PutString(out, v.md5);
  }
  return out;
}

// Written beside the target and renamed over it, so a reader never sees half a manifest.
void AssetsVersionMgr::WriteAssetsVersion(const std::string& path, std::int64_t time,
                                          const AssetsVersionList& versions) {
  const Bytes data = EncodeAssetsVersion(time, versions);
  const std::string partial = path + ".part";
  {
    std::ofstream out;
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out.open(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
  }
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) {
    DeleteIfPresent(partial);
    throw fs::filesystem_error("cannot replace manifest", partial, path, ec);
  }
}

AssetsVersionList AssetsVersionMgr::ReadAssetsVersion(const Bytes& versionData, std::int64_t& time) {
  time = 0;
  ManifestReader reader(versionData.data(), versionData.size());
  time = reader.ReadInt64();
  engine::Log::Info("读取到的写入时间：" + std::to_string(time));
  const std::int32_t count = reader.ReadInt32();
  return ReadEntries(reader, count);
}

AssetsVersionListPtr AssetsVersionMgr::ReadAssetsVersion(const std::string& versionFileName, std::int64_t& time) {
  time = 0;
  const std::optional<Bytes> data = FileUtil::LoadBinaryFile(versionFileName);
  if (!data) {
    engine::Log::Warning("文件不存在：" + versionFileName);
    return nullptr;
  }
  return std::make_shared<AssetsVersionList>(ReadAssetsVersion(*data, time));
}

// ---- digests and time ----

std::int64_t AssetsVersionMgr::GetUtcTimestamp() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string AssetsVersionMgr::GetFileMD5Hash(const std::string& filePath) {
  try {
    return Md5TextOfFile(filePath, "rb");
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Error computing MD5 hash for file " + filePath));
  }
}

// ---- build tools ----

void AssetsVersionMgr::BuildAssetsVersion(const std::string& assetsPath) {
  const std::string versionPath = assetsPath + VERSION_NAME;
  DeleteIfPresent(versionPath);

  const std::vector<fs::path> files = ListBundleFiles(assetsPath);
  if (files.empty()) {
    engine::Log::Warning("资源目录中不包含资源文件，启动时将会重服务器下载---》");
    return;
  }
  AssetsVersionList versions;
  for (const fs::path& file : files) {
    engine::Log::Info("Name:" + file.filename().string());
    engine::Log::Info("FullName:" + file.string());
    engine::Log::Info("DirectoryName:" + file.parent_path().string());
    versions.push_back({file.filename().string(), GetFileMD5Hash(file.string())});
  }
  const std::int64_t time = GetUtcTimestamp();
  engine::Log::Info("写入时间：" + std::to_string(time));
  WriteAssetsVersion(versionPath, time, versions);
}

bool AssetsVersionMgr::IsNewAssetFile(const std::string& fileName, const std::string& md5,
                                      const AssetsVersionListPtr& buildVersions) {
  if (!buildVersions || buildVersions->empty()) return true;
  return std::any_of(buildVersions->begin(), buildVersions->end(),
                     [&](const AssetsVersion& v) { return v.name == fileName && v.md5 != md5; });
}

void AssetsVersionMgr::BuildUpdateAssetsVersion(const std::string& assetsPath) {
  std::int64_t buildTime = 0;
  const AssetsVersionListPtr buildVersions = ReadAssetsVersion(assetsPath + VERSION_NAME, buildTime);
  const std::string updatePath = assetsPath + UPDATE_VERSION_NAME;
  DeleteIfPresent(updatePath);

  AssetsVersionList kept;
  for (const fs::path& file : ListBundleFiles(assetsPath)) {
    const std::string name = file.filename().string();
    const std::string md5 = GetFileMD5Hash(file.string());
    if (IsNewAssetFile(name, md5, buildVersions)) kept.push_back({name, md5});
  }
  if (kept.empty()) {
    engine::Log::Warning("没有检测到有文件更新");
    return;
  }
  const std::int64_t time = GetUtcTimestamp();
  engine::Log::Info("更新配置时间：" + std::to_string(time));
  for (const AssetsVersion& v : kept) engine::Log::Warning("上传更新文件：" + v.name);
  WriteAssetsVersion(updatePath, time, kept);
}

void AssetsVersionMgr::UpdateLocalAssetsVersions(AssetsVersionList& localAssetsVersions, const std::string& name,
                                                 const std::string& md5) {
  for (AssetsVersion& v : localAssetsVersions) {
    if (v.name == name) {
      v.md5 = md5;
      return;
    }
  }
  localAssetsVersions.push_back({name, md5});
}

}  // namespace Loaders
