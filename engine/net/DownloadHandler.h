#pragma once
// Where the body of an HttpRequest goes. A handler is owned by its request and called on the
// main thread only, in this order:
//
//   Open()                          once, before any connection is made
//   ExpectSize(n)                   once, before the first bytes (n < 0: size unknown)
//   Receive(bytes) ...              as the body arrives
//   Complete(status) | Fail()       exactly one of them, when the transfer ends
//
// Complete() runs for every transfer that reached its end, whatever its HTTP status (status is
// 0 for file:// transfers); Fail() runs for transfers that broke off, were refused or aborted.
// A handler that returns false gives the reason in `why`; the request then reports a
// DataProcessingError with that reason (on a successful status only, for Complete()).
//
// MemoryDownloadHandler keeps the body; adapters that decode it (textures, asset bundles)
// derive from it and override Complete() to decode data().
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/UniqueFd.h"

namespace engine {

class DownloadHandler {
 public:
  DownloadHandler() = default;
  virtual ~DownloadHandler() = default;
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;

  virtual bool Open(std::string& why) {
    (void)why;
    return true;
  }
  virtual void ExpectSize(std::int64_t bytes) { (void)bytes; }
  virtual bool Receive(const char* data, std::size_t size, std::string& why) = 0;
  virtual bool Complete(long status, std::string& why) {
    (void)status;
    (void)why;
    return true;
  }
  virtual void Fail() {}
};

// Keeps the whole body in memory.
class MemoryDownloadHandler : public DownloadHandler {
 public:
  void ExpectSize(std::int64_t bytes) override;
  bool Receive(const char* data, std::size_t size, std::string& why) override;
  void Fail() override;

  const std::vector<std::uint8_t>& data() const { return data_; }
  std::vector<std::uint8_t> TakeData() { return std::move(data_); }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(data_.data()), data_.size()};
  }

 private:
  std::vector<std::uint8_t> data_;
};

// Streams the body into a temporary file beside `savePath` and renames it into place only when
// the transfer completed with a successful status. A broken, refused or aborted transfer (or an
// HTTP error page) leaves nothing at `savePath`; a file already there stays untouched until a
// new copy is complete. Missing parent folders are created.
class FileDownloadHandler : public DownloadHandler {
 public:
  explicit FileDownloadHandler(std::filesystem::path savePath);
  ~FileDownloadHandler() override;

  bool Open(std::string& why) override;
  bool Receive(const char* data, std::size_t size, std::string& why) override;
  bool Complete(long status, std::string& why) override;
  void Fail() override;

  const std::filesystem::path& savePath() const { return savePath_; }
  std::uint64_t bytesWritten() const { return written_; }

 private:
  void DiscardTemporary();

  std::filesystem::path savePath_;
  std::filesystem::path tempPath_;
  UniqueFd file_;
  std::uint64_t written_ = 0;
};

}  // namespace engine
