// Placeholder until the BasisLZ/ETC1S decoder lands: every ETC1S file is refused with one
// clear reason, so such textures keep their material's base colour.
#include "engine/render/ktx2/BasisLz.h"

namespace engine::ktx2 {

std::optional<BasisLzDecoder> BasisLzDecoder::Create(std::span<const uint8_t>, uint32_t, bool, std::string& error) {
  error = "BasisLZ decoding is not available";
  return std::nullopt;
}

bool BasisLzDecoder::Decode(const BasisLzImage&, Etc1sOutput, std::vector<uint8_t>& out, std::string& error) const {
  out.clear();
  error = "BasisLZ decoding is not available";
  return false;
}

}  // namespace engine::ktx2
