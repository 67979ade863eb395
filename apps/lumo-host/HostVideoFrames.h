#pragma once
// The host side of the video frame pulls, for the desktop host and tests: answers
// "getAIDigitalPeopleVideoInitData", "getAIDigitalPeopleVideoFrameData" and
// "getAIDigitalPeopleVideoFrameDataAddress" from a folder of PNG or JPEG frames (sorted by
// file name, read into memory once).
//
//   mode 0: each frame crosses the bridge as a byte array;
//   mode 1: the reply is "address|length" of a block of this object's memory holding the
//           frame, valid until this object's next frame call (the same process, as on a device
//           whose host keeps decoded frames in native memory).
//
// The description names the first frame's size, the frame count and the mode. A folder given
// as the video path replaces the frames; any other path plays the folder given at
// construction.
//
// Thread-safe: handlers may run on any thread (one call at a time is served).
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/host/LocalBridge.h"

namespace lumo_host {

class HostVideoFrames {
 public:
  static constexpr const char* INIT_DATA_METHOD = "getAIDigitalPeopleVideoInitData";
  static constexpr const char* FRAME_DATA_METHOD = "getAIDigitalPeopleVideoFrameData";
  static constexpr const char* FRAME_ADDRESS_METHOD = "getAIDigitalPeopleVideoFrameDataAddress";

  // Frames come from Load (or from the folder a description names). mode: 0 bytes, 1 address.
  explicit HostVideoFrames(int mode = 0);
  ~HostVideoFrames();
  HostVideoFrames(const HostVideoFrames&) = delete;
  HostVideoFrames& operator=(const HostVideoFrames&) = delete;

  // Registers the three handlers on `activity`. The object must outlive the bridge's use of them.
  void Install(engine::LocalBridge& bridge, const engine::HostObject& activity);

  // Reads the frames of `folder` (PNG/JPEG by extension, sorted by name). False with `error`
  // when the folder has none or the first frame is not an image.
  bool Load(const std::string& folder, std::string* error = nullptr);

  // The mode announced by the next description (0 bytes, 1 address).
  void SetMode(int mode);
  int mode() const;
  // Announce only width, height and count (no mode element).
  void SetShortDescription(bool shortDescription);
  // The next request of this frame index gets no frame (null); later ones get it.
  void DropOnce(int index);

  int frameCount() const;
  int width() const;
  int height() const;
  // Frame indices asked for, in order (both modes).
  std::vector<int> requestedIndices() const;
  // Video paths given to the description call.
  std::vector<std::string> describedPaths() const;

  // The answers themselves, for hosts that route calls their own way.
  std::optional<std::vector<std::int32_t>> Describe(const std::string& videoPath);
  std::optional<std::vector<std::uint8_t>> FrameBytes(int index);
  std::optional<std::string> FrameAddress(int index);

 private:
  bool LoadLocked(const std::string& folder, std::string* error);
  const std::vector<std::uint8_t>* FrameLocked(int index);

  mutable std::mutex mutex_;
  std::string folder_;
  int mode_ = 0;
  bool shortDescription_ = false;
  int width_ = 0, height_ = 0;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::vector<std::uint8_t> block_;  // the mode-1 block handed out last
  std::set<int> dropOnce_;
  std::vector<int> requested_;
  std::vector<std::string> described_;
};

}  // namespace lumo_host
