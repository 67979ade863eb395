#pragma once
// Asset version manifests: the package manifest (streaming assets), the server's update
// manifest and the local update manifest (persistent data), all in one binary format:
//
//   int64 LE  generation time (Unix seconds)
//   int32 LE  entry count N (0 or below: no entries)
//   N x { name, md5 }, each string = 7-bit varint byte length + UTF-8 bytes
//
// The manager keeps the package manifest and the local update manifest in memory, tells the
// avatar loader where a bundle lives and pings the asset host. Main thread only.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "Scrpts/Loaders/AssetsVersion.h"
#include "Scrpts/Loaders/FileUtil.h"

namespace Loaders {

// A manifest that is truncated or malformed.
class AssetsVersionFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AssetsVersionMgr {
 public:
  static constexpr const char* VERSION_NAME = "version.dat";
  static constexpr const char* UPDATE_VERSION_NAME = "version_update.dat";

  // Build-time tools. assetsPath ends with a path separator.
  static void BuildAssetsVersion(const std::string& assetsPath);
  static void BuildUpdateAssetsVersion(const std::string& assetsPath);

  static std::int64_t GetUtcTimestamp();
  // Throws std::runtime_error "Error computing MD5 hash for file PATH" (nested cause) on failure.
  static std::string GetFileMD5Hash(const std::string& filePath);

  // Null (and a warning) when the file is missing; throws AssetsVersionFormatError when it is
  // malformed. time is set to 0 first.
  static AssetsVersionListPtr ReadAssetsVersion(const std::string& versionFileName, std::int64_t& time);
  // Always a list; throws AssetsVersionFormatError for malformed data.
  static AssetsVersionList ReadAssetsVersion(const Bytes& versionData, std::int64_t& time);
  // The file format itself: writes time, count and entries (replacing the file only once it
  // is fully written). Throws on a write failure; a missing folder is a write failure.
  static void WriteAssetsVersion(const std::string& path, std::int64_t time, const AssetsVersionList& versions);
  static Bytes EncodeAssetsVersion(std::int64_t time, const AssetsVersionList& versions);

  // Pings host through the "HostPing" node's component (created on first use).
  static void PingHost(const std::string& host, std::function<void(int)> onResult);

  // Reads the package manifest through the request manager; onComplete(0) or (-1) in a later frame.
  static void LoadLocalAssetsVersions(std::function<void(int)> onComplete);
  static AssetsVersionListPtr GetLocalAssetsVersions();
  static std::int64_t GetLocalAssetsVersionsGenTime();

  static void LoadUpdateAssetsVersions();
  static AssetsVersionListPtr GetUpdateAssetsVersions();
  // Empties the local update list in place (every holder of it sees it empty), for when the
  // downloaded files have been deleted: GetAssetLocalPath then names packaged files only.
  static void ForgetUpdateAssetsVersions();
  // Replaces the digest of the first entry named name, or appends (name, md5).
  static void UpdateLocalAssetsVersions(AssetsVersionList& localAssetsVersions, const std::string& name,
                                        const std::string& md5);
  // Writes the local update manifest; its folder must exist. Throws on a write failure.
  static void SaveUpdateAssetsVersions(const AssetsVersionList& localAssetsVersions);

  // Persistent data when the local update list names the asset, else streaming assets;
  // followed by "/DigitalHumans/android/" + assetName.
  static std::string GetAssetLocalPath(const std::string& assetName);

  // Tests only: forgets both manifests and the ping component.
  static void ResetForTests();

 private:
  static bool IsNewAssetFile(const std::string& fileName, const std::string& md5,
                             const AssetsVersionListPtr& buildVersions);
};

}  // namespace Loaders
