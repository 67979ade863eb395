#include "engine/net/DownloadHandler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace engine {
namespace {

// Largest body we pre-allocate for on the word of a Content-Length header alone.
constexpr std::int64_t kMaxReserve = std::int64_t{256} << 20;

std::string ErrnoText(const char* what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

// --- MemoryDownloadHandler -------------------------------------------------------------------

void MemoryDownloadHandler::ExpectSize(std::int64_t bytes) {
  if (bytes > 0 && bytes <= kMaxReserve) data_.reserve(static_cast<std::size_t>(bytes));
}

bool MemoryDownloadHandler::Receive(const char* data, std::size_t size, std::string&) {
  data_.insert(data_.end(), data, data + size);
  return true;
}

void MemoryDownloadHandler::Fail() {
  data_.clear();
  data_.shrink_to_fit();
}

// --- FileDownloadHandler ---------------------------------------------------------------------

FileDownloadHandler::FileDownloadHandler(std::filesystem::path savePath) : savePath_(std::move(savePath)) {}

FileDownloadHandler::~FileDownloadHandler() { DiscardTemporary(); }

bool FileDownloadHandler::Open(std::string& why) {
  if (savePath_.empty() || !savePath_.has_filename()) {
    why = "invalid save path \"" + savePath_.string() + "\"";
    return false;
  }
  const std::filesystem::path folder = savePath_.has_parent_path() ? savePath_.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    why = "cannot create folder " + folder.string() + ": " + ec.message();
    return false;
  }
  // The temporary lives in the target folder so that the final rename stays on one file system
  // and is atomic; its dot prefix keeps it out of the way of folder listings.
  std::string pattern = (folder / ("." + savePath_.filename().string() + ".part-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    why = ErrnoText("cannot create temporary file in", folder, errno);
    return false;
  }
  file_.reset(fd);
  tempPath_ = pattern;
  ::fchmod(fd, 0644);  // mkstemp makes 0600; a download is an ordinary file
  written_ = 0;
  return true;
}

bool FileDownloadHandler::Receive(const char* data, std::size_t size, std::string& why) {
  while (size > 0) {
    const ssize_t n = ::write(file_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = ErrnoText("cannot write", tempPath_, errno);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool FileDownloadHandler::Complete(long status, std::string& why) {
  if (status >= 400) {  // the body is an error page, not the file asked for
    DiscardTemporary();
    return true;
  }
  if (file_.reset() != 0) {
    why = ErrnoText("cannot write", tempPath_, errno);
    DiscardTemporary();
    return false;
  }
  if (::rename(tempPath_.c_str(), savePath_.c_str()) != 0) {
    why = ErrnoText("cannot move download to", savePath_, errno);
    DiscardTemporary();
    return false;
  }
  tempPath_.clear();
  return true;
}

void FileDownloadHandler::Fail() { DiscardTemporary(); }

void FileDownloadHandler::DiscardTemporary() {
  file_.reset();
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

}  // namespace engine
