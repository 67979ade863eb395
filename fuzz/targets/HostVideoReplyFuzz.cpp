// In host-decoded mode 1 the host answers each frame pull with "address|length" text: any
// reply is either a block within the accepted size or refused. (The block itself is host
// memory and is not touched here.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Scrpts/VideoPlayerForAndroid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const auto block = VideoPlayerForAndroid::ParseFrameBlock(reply);
  if (block && (block->length <= 0 || block->length > VideoPlayerForAndroid::MAX_FRAME_BYTES)) __builtin_trap();
  return 0;
}
