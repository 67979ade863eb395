#include "Scrpts/VideoPlayerForAndroid.h"

#include <charconv>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/host/JavaBridge.h"
#include "engine/render/Texture2D.h"

namespace {

constexpr int kInitialTextureSize = 100;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A whole field as a decimal integer (an optional sign, digits, nothing else).
template <typename T>
std::optional<T> ParseDecimal(std::string_view field) {
  field = Trim(field);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// A failing host method counts as a frame (or description) not delivered.
template <typename Call>
auto CallHost(const char* method, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    LumoAppBridgeApi::ShowLogMsg(std::string("VideoPlayerForAndroid: ") + method + " failed: " + e.what());
    return std::nullopt;
  }
}

}  // namespace

VideoPlayerForAndroid::VideoPlayerForAndroid()
    : outputTexture(std::make_shared<engine::Texture2D>(kInitialTextureSize, kInitialTextureSize,
                                                        engine::TextureFormat::RGBA32, false)),
      androidActivity(LumoAppBridgeApi::GetAndroidActivity()) {}

VideoPlayerForAndroid::~VideoPlayerForAndroid() = default;

void VideoPlayerForAndroid::Play(const std::string& videoPath) {
  Stop();
  failedFrames_ = 0;  // a new video starts a new run
  auto bridge = engine::JavaBridge::Get();
  if (!androidActivity || !bridge) return;
  const auto description = CallHost(INIT_DATA_METHOD, [&] {
    return bridge->CallIntArray(*androidActivity, INIT_DATA_METHOD, {std::string_view(videoPath)});
  });
  if (!description || description->size() < 3) return;
  const std::vector<std::int32_t>& d = *description;
  if (d[0] < 1 || d[1] < 1 || d[2] < 1) return;
  framesTotal = d[2];
  videoSize = {d[0], d[1]};
  isPlaying = true;
  if (d.size() >= 4) videoDataType = d[3];  // otherwise the mode of the previous description stays
  if (OnPrepare) OnPrepare();
  if (OnStart) OnStart();
}

void VideoPlayerForAndroid::Stop() {
  isPlaying = false;
  currFrameIndex = 0;
}

void VideoPlayerForAndroid::Destroy() {
  androidActivity.reset();
  outputTexture.reset();
}

std::shared_ptr<engine::Texture> VideoPlayerForAndroid::GetTexture() {
  if (!isPlaying) return nullptr;
  if (framesTotal >= 1 && currFrameIndex >= framesTotal) currFrameIndex = 0;  // loops without end
  const auto bridge = engine::JavaBridge::Get();
  if (!androidActivity || !bridge) return nullptr;
  bool delivered = false;
  if (videoDataType == 1)
    delivered = FetchFrameFromAddress(*bridge);
  else if (videoDataType == 0)
    delivered = FetchFrameBytes(*bridge);
  if (!delivered) return nullptr;
  return outputTexture;
}

bool VideoPlayerForAndroid::FetchFrameBytes(engine::JavaBridge& bridge) {
  const auto bytes = CallHost(FRAME_DATA_METHOD, [&] {
    return bridge.CallByteArray(*androidActivity, FRAME_DATA_METHOD, {currFrameIndex});
  });
  if (!bytes) return false;  // the same frame is asked for next time
  const std::int32_t frameIndex = currFrameIndex++;
  // The bridge already hands the host's signed bytes over as unsigned bytes with the same bits,
  // which is all SbytesConvertToBytes does, so the array is decoded as it is.
  DecodeFrame(*bytes, frameIndex);
  return true;
}

bool VideoPlayerForAndroid::FetchFrameFromAddress(engine::JavaBridge& bridge) {
  const auto reply = CallHost(FRAME_ADDRESS_METHOD, [&] {
    return bridge.CallString(*androidActivity, FRAME_ADDRESS_METHOD, {currFrameIndex});
  });
  if (!reply) return false;
  const auto block = ParseFrameBlock(*reply);  // none for an empty reply or one without '|'
  if (!block) return false;
  // The host keeps the block valid until it is called again: copy it before anything else.
  frameBytes_.resize(static_cast<std::size_t>(block->length));
  std::memcpy(frameBytes_.data(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(block->address)),
              frameBytes_.size());
  DecodeFrame(frameBytes_, currFrameIndex++);
  return true;
}

void VideoPlayerForAndroid::DecodeFrame(std::span<const std::uint8_t> bytes, std::int32_t frameIndex) {
  // An undecodable frame still counts as shown (the index has moved on); the texture keeps the
  // previous picture. A host that sends broken frames usually sends many in a row, at the frame
  // rate, so a run is logged at its first frame and at its end, not once per frame.
  if (!outputTexture) return;
  const engine::RenderStatus status = outputTexture->TryLoadImage(bytes);
  if (!status) {
    if (failedFrames_++ == 0)
      engine::Log::Error("VideoPlayerForAndroid: frame " + std::to_string(frameIndex) +
                         " does not decode: " + status.message());
    return;
  }
  if (failedFrames_ > 0) {
    engine::Log::Info("VideoPlayerForAndroid: frames decode again from frame " + std::to_string(frameIndex) + " (" +
                      std::to_string(failedFrames_) + " did not)");
    failedFrames_ = 0;
  }
}

std::vector<std::uint8_t> VideoPlayerForAndroid::SbytesConvertToBytes(std::span<const std::int8_t> sbytes) {
  std::vector<std::uint8_t> bytes(sbytes.size());
  if (!sbytes.empty()) std::memcpy(bytes.data(), sbytes.data(), sbytes.size());
  return bytes;
}

std::optional<VideoPlayerForAndroid::FrameBlock> VideoPlayerForAndroid::ParseFrameBlock(std::string_view reply) {
  reply = Trim(reply);
  const auto bar = reply.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view lengthField = reply.substr(bar + 1);
  lengthField = lengthField.substr(0, lengthField.find('|'));  // fields after the second are ignored
  const auto address = ParseDecimal<std::int64_t>(reply.substr(0, bar));
  if (!address || *address < 1) return std::nullopt;
  const auto length = ParseDecimal<std::int32_t>(lengthField);
  // A non-positive or huge length is a broken reply: reading it would allocate or read a bogus
  // amount of host memory.
  if (!length || *length < 1 || *length > MAX_FRAME_BYTES) return std::nullopt;
  return FrameBlock{*address, *length};
}
