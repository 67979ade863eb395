#pragma once
// The host-decoded video player: the host owns the video, and every displayed frame the module
// pulls one encoded frame (PNG or JPEG) from the host activity and decodes it into one texture.
//
// Frame pull protocol, on the host's current activity:
//   "getAIDigitalPeopleVideoInitData"(path)        -> int[] {width, height, frames[, mode]}
//   "getAIDigitalPeopleVideoFrameData"(index)      -> byte[] (mode 0)
//   "getAIDigitalPeopleVideoFrameDataAddress"(index) -> "address|length" (mode 1): a block of
//       the host's memory in this process, read at once, before the host is called again.
// A frame the host does not deliver is asked for again on the next displayed frame.
// Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Scrpts/LumoAppBridgeApi.h"
#include "Scrpts/VideoPlayerBase.h"

namespace engine {
class JavaBridge;
class Texture2D;
}  // namespace engine

class VideoPlayerForAndroid : public VideoPlayerBase {
 public:
  static constexpr const char* INIT_DATA_METHOD = "getAIDigitalPeopleVideoInitData";
  static constexpr const char* FRAME_DATA_METHOD = "getAIDigitalPeopleVideoFrameData";
  static constexpr const char* FRAME_ADDRESS_METHOD = "getAIDigitalPeopleVideoFrameDataAddress";
  // Largest mode-1 block accepted: far above any encoded frame, far below a bogus length.
  static constexpr std::int32_t MAX_FRAME_BYTES = 64 * 1024 * 1024;

  VideoPlayerForAndroid();
  ~VideoPlayerForAndroid() override;

  VideoSize videoSize;
  bool isPlaying = false;
  std::shared_ptr<engine::Texture2D> outputTexture;
  std::optional<HostActivity> androidActivity;
  std::int32_t framesTotal = 0;
  std::int32_t currFrameIndex = 0;
  std::int32_t videoDataType = 0;  // 0 = byte array, 1 = address and length

  void Play(const std::string& videoPath) override;
  bool IsPlaying() override { return isPlaying; }
  void Stop() override;
  void Destroy() override;
  VideoSize GetSize() override { return videoSize; }
  std::shared_ptr<engine::Texture> GetTexture() override;

  // The host's signed bytes as unsigned bytes with the same bits (-1 becomes 255).
  static std::vector<std::uint8_t> SbytesConvertToBytes(std::span<const std::int8_t> sbytes);

  // A mode-1 reply: the address and length of the frame's block in host memory.
  struct FrameBlock {
    std::int64_t address = 0;
    std::int32_t length = 0;
  };
  // Reads "address|length" (white space around it allowed, fields after the second ignored).
  // None when a field is not a decimal integer, the address is below 1, or the length is not
  // in 1..MAX_FRAME_BYTES.
  static std::optional<FrameBlock> ParseFrameBlock(std::string_view reply);

 private:
  // Both ask the host for frame currFrameIndex; the caller has checked the host activity.
  bool FetchFrameBytes(engine::JavaBridge& bridge);
  bool FetchFrameFromAddress(engine::JavaBridge& bridge);
  void DecodeFrame(std::span<const std::uint8_t> bytes, std::int32_t frameIndex);

  std::vector<std::uint8_t> frameBytes_;  // reused for every mode-1 frame
  int failedFrames_ = 0;                  // length of the current run of undecodable frames
};
