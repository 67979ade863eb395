/*
 * Serves a folder of encoded images as video frames to calls arriving over the bridge. LoadLocked
 * reads the files into memory, Install routes the three bridge methods to Describe, FrameBytes and
 * FrameAddress, and both frame calls look up their image through FrameLocked. Frames are passed on
 * still encoded; only the first one's header is read, for the size. One mutex guards all state:
 * public methods take it, while the methods ending in Locked expect it to be held already.
 */
#include "apps/lumo-host/HostVideoFrames.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <png.h>
#include <turbojpeg.h>

namespace lumo_host {
namespace fs = std::filesystem;

namespace {

bool IsFrameFile(const fs::path& p) {
  std::string ext = p.extension().string();
  // The cast to unsigned char matters because tolower is undefined for negative char values.
  // "A.PNG" and "a.png" are both accepted.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

std::optional<std::vector<std::uint8_t>> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The size of a PNG or JPEG from its header; false with the reason when it is neither.
bool ImageSize(const std::vector<std::uint8_t>& bytes, int& width, int& height, std::string& why) {
  png_image png{};
  // libpng's simplified API requires a zeroed struct with the version set before reading begins.
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    width = static_cast<int>(png.width);
    height = static_cast<int>(png.height);
    // Only the header was read, so the read state has to be released here; finishing the read
    // would otherwise do it.
    png_image_free(&png);
    return true;
  }
  tjhandle jpeg = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  const bool isJpeg = jpeg && tjDecompressHeader3(jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                                                  &height, &subsampling, &colorspace) == 0;
  if (jpeg) tjDestroy(jpeg);
  if (!isJpeg) why = "neither a PNG nor a JPEG image";
  return isJpeg;
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::int32_t IndexArgument(std::span<const engine::HostArg> args) {
  // The count is tested first, so args[0] is never touched on an empty list. A wrong type becomes
  // a HostCallError worded like a Java exception.
  if (args.size() != 1 || !std::holds_alternative<std::int32_t>(args[0]))
    throw engine::HostCallError("java.lang.IllegalArgumentException: expected one int");
  return std::get<std::int32_t>(args[0]);
}

}  // namespace

HostVideoFrames::HostVideoFrames(int mode) : mode_(mode) {}

HostVideoFrames::~HostVideoFrames() = default;

bool HostVideoFrames::Load(const std::string& folder, std::string* error) {
  std::lock_guard lock(mutex_);
  return LoadLocked(folder, error);
}

// Gathers everything in locals and assigns the members only at the end, so a failed load leaves
// the previous folder, frames and size in use. The caller must hold mutex_.
bool HostVideoFrames::LoadLocked(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::vector<fs::path> files;
  // A listing error also ends the loop, and the check after it tells that apart from reaching the
  // end.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && IsFrameFile(it->path())) files.push_back(it->path());
  if (ec) {
    SetError(error, "cannot list " + folder + ": " + ec.message());
    return false;
  }
  if (files.empty()) {
    SetError(error, "no PNG or JPEG frames in " + folder);
    return false;
  }
  // Names compare as text, not as numbers: "10.png" comes before "2.png", so numbered frames need
  // leading zeros to play in order.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<std::vector<std::uint8_t>> frames;
  frames.reserve(files.size());
  for (const auto& f : files) {
    auto bytes = ReadBytes(f);
    if (!bytes) {
      SetError(error, "cannot read " + f.string());
      return false;
    }
    frames.push_back(std::move(*bytes));
  }
  int width = 0, height = 0;
  std::string why;
  // Only the first frame is checked and measured. Later files are kept whatever they contain, and
  // their size isn't compared with this one.
  if (!ImageSize(frames.front(), width, height, why)) {
    SetError(error, files.front().string() + ": " + why);
    return false;
  }
  folder_ = folder;
  frames_ = std::move(frames);
  width_ = width;
  height_ = height;
  return true;
}

// The handlers capture this, and an empty answer from the methods they call goes back as
// monostate, the null reply.
void HostVideoFrames::Install(engine::LocalBridge& bridge, const engine::HostObject& activity) {
  bridge.SetHandler(activity, INIT_DATA_METHOD, [this](std::span<const engine::HostArg> args) -> engine::HostValue {
    if (args.size() != 1 || !std::holds_alternative<std::string_view>(args[0]))
      throw engine::HostCallError("java.lang.IllegalArgumentException: expected one String");
    auto d = Describe(std::string(std::get<std::string_view>(args[0])));
    if (!d) return std::monostate{};
    return std::move(*d);
  });
  bridge.SetHandler(activity, FRAME_DATA_METHOD, [this](std::span<const engine::HostArg> args) -> engine::HostValue {
    auto bytes = FrameBytes(IndexArgument(args));
    if (!bytes) return std::monostate{};
    return std::move(*bytes);
  });
  bridge.SetHandler(activity, FRAME_ADDRESS_METHOD, [this](std::span<const engine::HostArg> args) -> engine::HostValue {
    auto reply = FrameAddress(IndexArgument(args));
    if (!reply) return std::monostate{};
    return std::move(*reply);
  });
}

void HostVideoFrames::SetMode(int mode) {
  std::lock_guard lock(mutex_);
  // Changes only the number Describe announces; FrameBytes and FrameAddress both keep answering in
  // either mode.
  mode_ = mode;
}

int HostVideoFrames::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void HostVideoFrames::SetShortDescription(bool shortDescription) {
  std::lock_guard lock(mutex_);
  shortDescription_ = shortDescription;
}

void HostVideoFrames::DropOnce(int index) {
  std::lock_guard lock(mutex_);
  // A set, so dropping the same index twice before it is requested still costs one request.
  dropOnce_.insert(index);
}

int HostVideoFrames::frameCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(frames_.size());
}

int HostVideoFrames::width() const {
  std::lock_guard lock(mutex_);
  return width_;
}

int HostVideoFrames::height() const {
  std::lock_guard lock(mutex_);
  return height_;
}

std::vector<int> HostVideoFrames::requestedIndices() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::vector<std::string> HostVideoFrames::describedPaths() const {
  std::lock_guard lock(mutex_);
  return described_;
}

// Gives {width, height, count, mode}: 300 frames of 1080x1920 in mode 1 give {1080, 1920, 300, 1},
// and the short form stops after 300. With no frames loaded the result is empty.
std::optional<std::vector<std::int32_t>> HostVideoFrames::Describe(const std::string& videoPath) {
  std::lock_guard lock(mutex_);
  described_.push_back(videoPath);
  std::error_code ec;
  // The load result is ignored on purpose of fallback: when the new folder can't be used, the
  // current frames are described instead. A path equal to folder_ skips the reload.
  if (!videoPath.empty() && videoPath != folder_ && fs::is_directory(videoPath, ec)) LoadLocked(videoPath, nullptr);
  if (frames_.empty()) return std::nullopt;
  std::vector<std::int32_t> d{width_, height_, static_cast<std::int32_t>(frames_.size())};
  if (!shortDescription_) d.push_back(mode_);
  return d;
}

// The pointer refers into frames_, so it is valid only while the caller holds mutex_; a later load
// replaces the vector. The index is recorded before any check, so dropped and out-of-range
// requests show up in requestedIndices too.
const std::vector<std::uint8_t>* HostVideoFrames::FrameLocked(int index) {
  requested_.push_back(index);
  if (dropOnce_.erase(index) > 0) return nullptr;
  if (index < 0 || index >= static_cast<int>(frames_.size())) return nullptr;
  return &frames_[static_cast<std::size_t>(index)];
}

std::optional<std::vector<std::uint8_t>> HostVideoFrames::FrameBytes(int index) {
  std::lock_guard lock(mutex_);
  const auto* frame = FrameLocked(index);
  if (!frame) return std::nullopt;
  // Copied out while the lock is still held, so the result stays valid after a reload.
  return *frame;
}

std::optional<std::string> HostVideoFrames::FrameAddress(int index) {
  std::lock_guard lock(mutex_);
  const auto* frame = FrameLocked(index);
  if (!frame) return std::nullopt;
  // The previous block is overwritten: it was only valid until this call.
  block_.assign(frame->begin(), frame->end());
  // The address is written in decimal: a block of 5000 bytes at 0x10000 gives "65536|5000".
  // Because block_ is a copy, replacing frames_ doesn't disturb it, but the next successful
  // FrameAddress call may reuse or move it.
  return std::to_string(reinterpret_cast<std::uintptr_t>(block_.data())) + "|" + std::to_string(block_.size());
}

}  // namespace lumo_host
