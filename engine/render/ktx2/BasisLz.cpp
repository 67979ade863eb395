/*
 * Turns BasisLZ-compressed ETC1S images into RGBA8 pixels or ETC2 blocks. Create splits the global
 * data into its sections, reads the codebooks and Huffman tables from them, and precomputes what
 * the writers look up per endpoint and per selector. The result is held as const and shared by
 * copies of the decoder, so Decode keeps its own state in locals. Decode bounds-checks an image's
 * slices, has DecodeSlice turn each into one endpoint index and one selector index per block, and
 * hands those to ImageWriter. The index checks in DecodeSlice are what let the writer use the
 * codebooks without checks of its own.
 */
#include "engine/render/ktx2/BasisLz.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/render/ImageCodec.h"
#include "engine/render/ktx2/Etc1.h"

// The BasisLZ bitstream as the KTX 2.0 format document describes it: global data (codebooks and
// Huffman tables, shared by every image), then per image one or two slices of block data, each
// a raster of (endpoint index, selector index) pairs coded with prediction, run lengths and a
// selector history.

namespace engine::ktx2 {
namespace {

// ---------------------------------------------------------------------------------------------
// Bits, least significant first within each byte.

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

  // Up to 24 bits; bits past the end read as zero (see overran()).
  uint32_t Peek(int count) {
    // A refill happens only when fewer than count bits are buffered, so after it at least 56 are
    // there; that is why the shift by bufferedBits_ in Refill stays far below 64.
    if (bufferedBits_ < count) Refill();
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << count) - 1));
  }
  void Skip(int count) {
    buffer_ >>= count;
    bufferedBits_ -= count;
    // Overrun is judged by bits skipped, not bits peeked: Decode looks 16 bits ahead, and near the
    // end of a good stream that look may pass the last byte.
    consumedBits_ += static_cast<uint64_t>(count);
  }
  uint32_t Get(int count) {
    const uint32_t v = Peek(count);
    Skip(count);
    return v;
  }
  // True once more bits were taken than the data holds: the stream was cut short.
  bool overran() const { return consumedBits_ > uint64_t{data_.size()} * 8; }

 private:
  void Refill() {
    if (nextByte_ + 8 <= data_.size()) {
      // A whole word: its bits above the ones kept are the same bits the next refill adds.
      uint64_t word;
      std::memcpy(&word, data_.data() + nextByte_, 8);
      // With 5 bits kept, all 64 loaded bits are shifted up by 5, but bytes = (63 - 5) >> 3 = 7,
      // so 61 bits count as buffered. The 3 bits above them belong to the eighth byte, which the
      // next refill loads again at the same place, so OR-ing them twice changes nothing.
      buffer_ |= word << bufferedBits_;
      const int bytes = (63 - bufferedBits_) >> 3;
      nextByte_ += static_cast<size_t>(bytes);
      bufferedBits_ += bytes * 8;
      return;
    }
    // Within the last 8 bytes the buffer is filled byte by byte. nextByte_ keeps growing past the
    // end and supplies zeros, so a reader can run on without touching memory outside the span; the
    // caller finds out through overran().
    while (bufferedBits_ <= 56) {
      const uint64_t byte = nextByte_ < data_.size() ? data_[nextByte_] : 0;
      ++nextByte_;
      buffer_ |= byte << bufferedBits_;
      bufferedBits_ += 8;
    }
  }

  std::span<const uint8_t> data_;
  size_t nextByte_ = 0;
  uint64_t buffer_ = 0;
  int bufferedBits_ = 0;
  uint64_t consumedBits_ = 0;
};

// The fast refill copies 8 bytes in native order, while the byte loop puts the first byte lowest.
// The two agree only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "BitReader loads little-endian words");

// ---------------------------------------------------------------------------------------------
// Canonical Huffman codes (as Deflate builds them from code lengths), codes up to 16 bits.

constexpr int kMaxCodeLength = 16;
constexpr int kFastBits = 10;
// The largest value a 14-bit symbol count can hold; it also keeps symbols within the uint16_t
// entries of sorted_.
constexpr uint32_t kMaxSymbols = 16383;

// Decodes in two steps: a table lookup for codes of up to kFastBits bits, and a walk over the
// lengths for longer ones. A table must be built before use; one whose lengths are all 0 builds,
// but decodes nothing and returns -1.
class HuffmanTable {
 public:
  // Builds the decoder of `lengths` (0 = symbol unused). Over-subscribed lengths are refused;
  // an incomplete set is allowed (an encoder gives a lone symbol a 1-bit code).
  bool Build(std::span<const uint8_t> lengths) {
    // Indexed directly by code length, so the caller must pass lengths of at most kMaxCodeLength.
    // ReadHuffmanTable does: it passes 3-bit lengths, or symbols no greater than 16 and repeats of
    // them.
    std::array<uint16_t, kMaxCodeLength + 1> count{};
    for (uint8_t length : lengths) ++count[length];
    count[0] = 0;
    int left = 1;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      // left counts the codes still free at this length: it doubles with each added bit and drops
      // by the codes used. Three symbols of length 1 give 2 - 3 = -1, more codes than exist; a
      // lone 1-bit code leaves 1, which is allowed.
      left = (left << 1) - count[length];
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxCodeLength + 2> offset{};
    for (int length = 1; length <= kMaxCodeLength; ++length) offset[length + 1] = offset[length] + count[length];
    // offset[length] is where the symbols of that length start. Canonical codes are handed out in
    // this same order, so the n-th code belongs to sorted_[n].
    sorted_.assign(offset[kMaxCodeLength + 1], 0);
    auto next = offset;
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
      if (lengths[symbol]) sorted_[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    count_ = count;

    // The fast table: every code of kFastBits bits or fewer, indexed by its bits as they come
    // off the stream (the code reversed), repeated over the bits that follow it.
    fast_.fill(0);
    uint32_t code = 0;
    size_t index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length, code <<= 1)
      for (int i = 0; i < count[length]; ++i, ++code, ++index) {
        // Long codes are still counted through code and index but get no entry; their slots stay
        // 0, which sends Decode to the slow walk.
        if (length > kFastBits) continue;
        // Huffman codes arrive with their top bit first while the reader returns the first bit
        // lowest, hence the reversal. The 3-bit code 110 becomes 011, so entries 3, 11, 19 and so
        // on in steps of 8 are filled, one for each value of the 7 bits that follow.
        const uint32_t reversed = Reverse(code, length);
        for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << length)
          fast_[fill] = static_cast<uint32_t>(sorted_[index]) << 5 | static_cast<uint32_t>(length);
      }
    return true;
  }

  // The next symbol, or -1 when the bits are no code of this table.
  int Decode(BitReader& bits) const {
    const uint32_t peek = bits.Peek(kMaxCodeLength);
    const uint32_t entry = fast_[peek & ((1u << kFastBits) - 1)];
    // A filled entry cannot be 0, since its length is at least 1. The low 5 bits are the length,
    // the rest the symbol.
    if (entry) {
      bits.Skip(static_cast<int>(entry & 31));
      return static_cast<int>(entry >> 5);
    }
    // A longer code: walk the lengths, one bit at a time (as Deflate's reference decoder does).
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      code |= static_cast<int>((peek >> (length - 1)) & 1);
      const int count = count_[length];
      // first is the smallest code of this length and index its position in sorted_; code does not
      // drop below first. With code lengths 1, 2, 2 and the bits 1, 0: length 1 gives 1 - 0, not
      // below 1; then index is 1, first is 2 and code is 2, so sorted_[1] is returned.
      if (code - first < count) {
        bits.Skip(length);
        return sorted_[static_cast<size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    // No bits are consumed here, so a caller that retried would meet the same bits; callers treat
    // -1 as a fatal error.
    return -1;
  }

 private:
  static uint32_t Reverse(uint32_t code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) r = (r << 1) | ((code >> i) & 1);
    return r;
  }

  std::array<uint32_t, 1u << kFastBits> fast_{};  // symbol << 5 | length; 0 = not a short code
  std::array<uint16_t, kMaxCodeLength + 1> count_{};
  std::vector<uint16_t> sorted_;  // symbols by code length, then by value
};

// Reads a table stored as the KTX 2.0 format document's BasisLZ section describes: the symbol
// count, the code lengths of a small code-length code, then the code lengths, coded with it,
// with Deflate-like runs of zeros and repeats.
bool ReadHuffmanTable(BitReader& bits, HuffmanTable& table, std::string& error) {
  constexpr int kCodeLengthSymbols = 21;
  constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5,
                                                            11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
  const uint32_t symbolCount = bits.Get(14);
  if (symbolCount == 0 || symbolCount > kMaxSymbols) {
    error = "Huffman table with no symbols";
    return false;
  }
  const uint32_t codeLengthCodes = bits.Get(5);
  if (codeLengthCodes < 1 || codeLengthCodes > kCodeLengthSymbols) {
    error = "Huffman table with a bad code-length code count";
    return false;
  }
  std::array<uint8_t, kCodeLengthSymbols> codeLengthLengths{};
  // The lengths are sent in the order of kCodeLengthOrder, not by symbol. When fewer than 21 are
  // sent, the symbols later in that order keep length 0 and cannot occur.
  for (uint32_t i = 0; i < codeLengthCodes; ++i)
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits.Get(3));
  HuffmanTable codeLengthTable;
  if (!codeLengthTable.Build(codeLengthLengths)) {
    error = "Huffman code-length code is over-subscribed";
    return false;
  }

  std::vector<uint8_t> lengths(symbolCount, 0);
  uint32_t filled = 0;
  while (filled < symbolCount) {
    // Past the end the reader supplies zeros, which may well decode as valid symbols; without this
    // check a cut stream would go on filling lengths.
    if (bits.overran()) {
      error = "Huffman table cut short";
      return false;
    }
    const int symbol = codeLengthTable.Decode(bits);
    uint32_t run = 0;
    uint8_t runLength = 0;
    if (symbol < 0) {
      error = "Huffman table with an invalid code";
      return false;
    } else if (symbol <= 16) {
      lengths[filled++] = static_cast<uint8_t>(symbol);
      continue;
    } else if (symbol == 17) {
      // Symbols 17 and 18 write runs of zeros, 3 to 10 and 11 to 138 long; runLength is still 0
      // here.
      run = bits.Get(3) + 3;
    } else if (symbol == 18) {
      run = bits.Get(7) + 11;
    } else {
      // Symbols 19 and 20 repeat the previous length 3 to 6 or 7 to 134 times. A repeat needs a
      // nonzero length before it, as zeros have their own run symbols.
      if (filled == 0 || lengths[filled - 1] == 0) {
        error = "Huffman table repeats a length it does not have";
        return false;
      }
      runLength = lengths[filled - 1];
      run = symbol == 19 ? bits.Get(2) + 3 : bits.Get(7) + 7;
    }
    // filled is below symbolCount here, so the subtraction cannot wrap, and fill_n stays inside
    // lengths.
    if (run > symbolCount - filled) {
      error = "Huffman table's code lengths run past its symbols";
      return false;
    }
    std::fill_n(lengths.begin() + filled, run, runLength);
    filled += run;
  }
  // The loop checks before each symbol, so the last symbol or its run bits may still have gone
  // past the end.
  if (bits.overran()) {
    error = "Huffman table cut short";
    return false;
  }
  if (!table.Build(lengths)) {
    error = "Huffman table is over-subscribed";
    return false;
  }
  return true;
}

// Little-endian fields of the global data.
uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Fields stand in stored order, five 32-bit values in 20 bytes, and Create fills them
// positionally, so reordering them would mix up the slices. Offsets count from the start of the
// image's mip level, not of the global data.
struct ImageDesc {
  uint32_t flags = 0;
  uint32_t rgbOffset = 0, rgbLength = 0;
  uint32_t alphaOffset = 0, alphaLength = 0;
};

constexpr uint32_t kPFrameFlag = 0x02;
constexpr size_t kHeaderSize = 20;
constexpr size_t kImageDescSize = 20;

// Slice coding constants.
constexpr uint32_t kEndpointPredRepeatSymbol = 256;  // the 4^4 2x2 prediction groups, then "repeat"
// The shortest run, counting the group that carries the repeat symbol.
constexpr uint32_t kEndpointPredMinRepeat = 3;
constexpr uint32_t kSelectorRunMinLength = 3;
// This run code means that the length follows as a ReadVlc value; other codes hold the length
// directly, less the minimum.
constexpr uint32_t kSelectorRunLongSymbol = 63;

// The approximate move-to-front list of recently used selectors.
class SelectorHistory {
 public:
  explicit SelectorHistory(uint32_t size) : values_(size, 0), rover_(size / 2) {}
  uint32_t size() const { return static_cast<uint32_t>(values_.size()); }
  uint16_t operator[](uint32_t i) const { return values_[i]; }
  // The history must not be empty: with size 0 there is no slot to write, so DecodeSlice checks
  // size() first.
  void Add(uint16_t value) {
    values_[rover_++] = value;
    if (rover_ == values_.size()) rover_ = size() / 2;
  }
  // Moves a used entry halfway to the front.
  void Use(uint32_t i) {
    if (i) std::swap(values_[i / 2], values_[i]);
  }

 private:
  std::vector<uint16_t> values_;
  uint32_t rover_;
};

// A run-length extension: groups of (chunkBits - 1) value bits, the top bit of each saying
// another group follows.
uint32_t ReadVlc(BitReader& bits, int chunkBits) {
  const uint32_t more = 1u << (chunkBits - 1);
  uint32_t value = 0;
  // The shift limit ends the loop even if each group claims another follows: 8 groups for 5-bit
  // chunks, 5 for 8-bit ones. The 5-bit chunks 10011 and 00010 give 3 + (2 << 4) = 35.
  for (int shift = 0; shift < 32; shift += chunkBits - 1) {
    const uint32_t chunk = bits.Get(chunkBits);
    value |= (chunk & (more - 1)) << shift;
    if (!(chunk & more)) break;
  }
  return value;
}

// The codebook indices of every block of a slice, in raster order.
struct SliceIndices {
  std::vector<uint16_t> endpoints;
  std::vector<uint16_t> selectors;
};

// Everything the global data holds, decoded, with what each output needs of it made once.
struct Codebooks {
  std::vector<ImageDesc> images;
  std::vector<Etc1sEndpoint> endpoints;
  std::vector<Etc1sSelector> selectors;
  std::vector<std::array<uint32_t, 4>> palettes;     // RGBA texels by selector value, per endpoint
  std::vector<std::array<uint8_t, 4>> alphaValues;   // alpha by selector value, per endpoint
  std::vector<std::array<uint8_t, 4>> colourBytes;   // ETC1 first half, per endpoint
  std::vector<std::array<uint8_t, 4>> indexBytes;    // ETC1 second half, per selector
  HuffmanTable endpointPred, endpointDelta, selector, selectorRun;
  uint32_t selectorHistorySize = 0;

  bool ReadEndpoints(std::span<const uint8_t> data, uint32_t count, std::string& error);
  bool ReadSelectors(std::span<const uint8_t> data, uint32_t count, std::string& error);
  bool ReadSliceTables(std::span<const uint8_t> data, std::string& error);
  void Precompute();
  bool DecodeSlice(std::span<const uint8_t> slice, uint32_t blocksX, uint32_t blocksY, SliceIndices& out,
                   std::string& error) const;
};

// Fail and Refuse do the same for two return types, so an error can be set and returned in one
// statement.
bool Fail(std::string& error, std::string reason) {
  error = std::move(reason);
  return false;
}

std::nullopt_t Refuse(std::string& error, std::string reason) {
  error = std::move(reason);
  return std::nullopt;
}

// Puts what failed in front of the reason a reader left.
bool FailIn(std::string& error, const char* what) {
  error.insert(0, what);
  return false;
}

bool Codebooks::ReadEndpoints(std::span<const uint8_t> data, uint32_t count, std::string& error) {
  BitReader bits(data);
  HuffmanTable colourDelta[3], intenDelta;
  for (HuffmanTable& t : colourDelta)
    if (!ReadHuffmanTable(bits, t, error)) return FailIn(error, "endpoint codebook: ");
  if (!ReadHuffmanTable(bits, intenDelta, error)) return FailIn(error, "endpoint codebook: ");
  // In a grayscale codebook only the first channel is coded, and it is copied to the other two.
  const bool grayscale = bits.Get(1);

  // Deltas from the previous entry; the table of a colour delta depends on the previous value.
  auto colourTable = [&](int previous) -> const HuffmanTable& {
    // The choice of table follows the channel's previous value, 0 to 9, 10 to 21 or 22 to 31, and
    // not the channel itself; the three channels share the tables.
    return colourDelta[previous <= 9 ? 0 : previous <= 21 ? 1 : 2];
  };
  endpoints.resize(count);
  int previousInten = 0;
  // Fixed starting values that the first entry's deltas build on; changing them would shift the
  // colours of the whole codebook.
  int previous[3] = {16, 16, 16};
  for (Etc1sEndpoint& e : endpoints) {
    const int intenStep = intenDelta.Decode(bits);
    if (intenStep < 0) return Fail(error, "endpoint codebook: invalid intensity code");
    previousInten = (previousInten + intenStep) & 7;
    e.inten = static_cast<uint8_t>(previousInten);
    for (int c = 0; c < (grayscale ? 1 : 3); ++c) {
      const int step = colourTable(previous[c]).Decode(bits);
      if (step < 0) return Fail(error, "endpoint codebook: invalid colour code");
      // Values wrap modulo 32, so a decrease is coded as a large step: from 20 to 18 the step is
      // 30, as (20 + 30) & 31 = 18. The intensity above wraps modulo 8 in the same way.
      previous[c] = (previous[c] + step) & 31;
    }
    // All three are set, not just the output fields, so previous describes the entry in full.
    if (grayscale) previous[1] = previous[2] = previous[0];
    e.r5 = static_cast<uint8_t>(previous[0]);
    e.g5 = static_cast<uint8_t>(previous[1]);
    e.b5 = static_cast<uint8_t>(previous[2]);
    if (bits.overran()) return Fail(error, "endpoint codebook cut short");
  }
  return true;
}

bool Codebooks::ReadSelectors(std::span<const uint8_t> data, uint32_t count, std::string& error) {
  BitReader bits(data);
  if (bits.Get(2) != 0) return Fail(error, "selector codebook: reserved bits set");
  const bool raw = bits.Get(1);
  selectors.resize(count);
  // Uncompressed form: four bytes per selector, one per row of texels, each with four 2-bit
  // values. A cut stream reads as zeros here and is caught after the branches.
  if (raw) {
    for (Etc1sSelector& s : selectors)
      for (uint8_t& row : s) row = static_cast<uint8_t>(bits.Get(8));
  } else {
    HuffmanTable delta;
    if (!ReadHuffmanTable(bits, delta, error)) return FailIn(error, "selector codebook: ");
    // The first selector has no predecessor and is stored whole. This relies on count being at
    // least 1, which Create ensures.
    for (uint8_t& row : selectors[0]) row = static_cast<uint8_t>(bits.Get(8));
    for (uint32_t i = 1; i < count; ++i) {
      for (int row = 0; row < 4; ++row) {
        const int x = delta.Decode(bits);
        // The table may hold up to 16383 symbols, but a row is one byte, so larger symbols are
        // refused and not truncated.
        if (x < 0 || x > 255) return Fail(error, "selector codebook: invalid code");
        // Each row is XORed with the same row of the previous selector: a previous 0x1B and a
        // delta of 0x03 give 0x18.
        selectors[i][row] = static_cast<uint8_t>(x ^ selectors[i - 1][row]);
      }
      if (bits.overran()) break;
    }
  }
  if (bits.overran()) return Fail(error, "selector codebook cut short");
  return true;
}

bool Codebooks::ReadSliceTables(std::span<const uint8_t> data, std::string& error) {
  BitReader bits(data);
  // The order of this list is the stored order of the tables, and the 13-bit history size follows
  // the last one.
  for (HuffmanTable* t : {&endpointPred, &endpointDelta, &selector, &selectorRun})
    if (!ReadHuffmanTable(bits, *t, error)) return FailIn(error, "slice tables: ");
  selectorHistorySize = bits.Get(13);
  if (bits.overran()) return Fail(error, "slice tables cut short");
  return true;
}

void Codebooks::Precompute() {
  palettes.resize(endpoints.size());
  colourBytes.resize(endpoints.size());
  alphaValues.resize(endpoints.size());
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const auto palette = Etc1sPalette(endpoints[i]);
    // Copies the four bytes of a palette colour as they lie in memory, so that Rgba8 can write a
    // texel with one 4-byte copy.
    for (int s = 0; s < 4; ++s) std::memcpy(&palettes[i][s], palette[s].data(), 4);
    colourBytes[i] = Etc1ColourBytes(endpoints[i]);
    alphaValues[i] = Etc1sAlphaValues(endpoints[i]);
  }
  indexBytes.resize(selectors.size());
  for (size_t i = 0; i < selectors.size(); ++i) indexBytes[i] = Etc1IndexBytes(selectors[i]);
}

bool Codebooks::DecodeSlice(std::span<const uint8_t> slice, uint32_t blocksX, uint32_t blocksY,
                            SliceIndices& out, std::string& error) const {
  const uint32_t endpointCount = static_cast<uint32_t>(endpoints.size());
  const uint32_t selectorCount = static_cast<uint32_t>(selectors.size());
  // The selector alphabet has three ranges. With 100 selectors and a history of 64, symbols 0 to
  // 99 are selectors, 100 to 163 are history slots, and 164 starts a run.
  const uint32_t selectorRunSymbol = selectorCount + selectorHistorySize;
  BitReader bits(slice);
  SelectorHistory history(selectorHistorySize);

  // Both arrays get one entry per block, and ImageWriter indexes them with by * blocksX + bx, so
  // the writer must use the same block grid.
  out.endpoints.assign(size_t{blocksX} * blocksY, 0);
  out.selectors.assign(size_t{blocksX} * blocksY, 0);
  // Endpoint indices of this row and the one above, and the prediction bits an even row of 2x2
  // groups leaves for the odd row beneath it.
  std::vector<uint16_t> rowEndpoints[2] = {std::vector<uint16_t>(blocksX), std::vector<uint16_t>(blocksX)};
  // One entry per 2x2 group, rounded up so that an odd last column has a group too.
  std::vector<uint8_t> pendingPredictions((blocksX + 1) / 2);
  // These counters and the ones below carry over from row to row, so a run may continue on the
  // next row.
  uint32_t predictions = 0, previousPredSymbol = 0, predRepeat = 0;
  uint32_t previousEndpoint = 0, selectorRunLeft = 0;

  for (uint32_t by = 0; by < blocksY; ++by) {
    std::vector<uint16_t>& row = rowEndpoints[by & 1];
    const std::vector<uint16_t>& above = rowEndpoints[(by & 1) ^ 1];
    for (uint32_t bx = 0; bx < blocksX; ++bx) {
      if ((bx & 1) == 0) {
        if ((by & 1) == 0) {
          if (predRepeat) {
            --predRepeat;
            predictions = previousPredSymbol;
          } else {
            const int symbol = endpointPred.Decode(bits);
            if (symbol < 0 || static_cast<uint32_t>(symbol) > kEndpointPredRepeatSymbol)
              return Fail(error, "invalid endpoint prediction code");
            if (static_cast<uint32_t>(symbol) == kEndpointPredRepeatSymbol) {
              // The repeat covers this group as well, hence the - 1: a coded 0 gives 2 further
              // groups, 3 in all. previousPredSymbol is left alone, so a later repeat refers to
              // the same group.
              predRepeat = ReadVlc(bits, 5) + kEndpointPredMinRepeat - 1;
              predictions = previousPredSymbol;
            } else {
              predictions = static_cast<uint32_t>(symbol);
              previousPredSymbol = predictions;
            }
          }
          // A group symbol holds 2 bits per block, upper row in the low 4 bits. Symbol 228, binary
          // 11 10 01 00, predicts 0 and 1 for the upper two blocks; 228 >> 4 = 14 is kept and
          // gives 2 and 3 for the lower two.
          pendingPredictions[bx >> 1] = static_cast<uint8_t>(predictions >> 4);
        } else {
          predictions = pendingPredictions[bx >> 1];
        }
      }
      const uint32_t prediction = predictions & 3;
      predictions >>= 2;

      uint32_t endpoint;
      switch (prediction) {
        case 0:  // the block to the left
          // At the first column previousEndpoint is the last block of the row above, not a left
          // neighbour. The delta case does use it across that step.
          if (bx == 0) return Fail(error, "endpoint predicted from the left of the first column");
          endpoint = previousEndpoint;
          break;
        case 1:  // the block above
          if (by == 0) return Fail(error, "endpoint predicted from above the first row");
          endpoint = above[bx];
          break;
        case 2:  // the block above and to the left
          if (bx == 0 || by == 0) return Fail(error, "endpoint predicted from outside the slice");
          endpoint = above[bx - 1];
          break;
        default: {  // a delta from the previous block's endpoint
          const int delta = endpointDelta.Decode(bits);
          if (delta < 0) return Fail(error, "invalid endpoint delta code");
          endpoint = previousEndpoint + static_cast<uint32_t>(delta);
          // The sum wraps around the codebook: with 100 endpoints, 90 + 20 becomes 10.
          // previousEndpoint is always in range, so one subtraction is enough for a delta below
          // the count; a larger delta may still be too high, and the next check refuses it.
          if (endpoint >= endpointCount) endpoint -= endpointCount;
          if (endpoint >= endpointCount) return Fail(error, "endpoint index past the codebook");
        }
      }
      row[bx] = static_cast<uint16_t>(endpoint);
      // Updated for each kind of prediction, as the next delta builds on this block however its
      // endpoint was found.
      previousEndpoint = endpoint;

      uint32_t symbol;
      if (selectorRunLeft > 0) {
        --selectorRunLeft;
        symbol = selectorCount;  // the run repeats the history's first entry
      } else {
        const int coded = selector.Decode(bits);
        if (coded < 0 || static_cast<uint32_t>(coded) > selectorRunSymbol)
          return Fail(error, "invalid selector code");
        symbol = static_cast<uint32_t>(coded);
        if (symbol == selectorRunSymbol) {
          const int runCode = selectorRun.Decode(bits);
          if (runCode < 0) return Fail(error, "invalid selector run code");
          // The length includes the current block, which is why it is decremented right below. Run
          // code 5 means 8 blocks: this one and 7 more.
          selectorRunLeft = static_cast<uint32_t>(runCode) == kSelectorRunLongSymbol
                            ? ReadVlc(bits, 8) + kSelectorRunMinLength
                            : static_cast<uint32_t>(runCode) + kSelectorRunMinLength;
          symbol = selectorCount;
          --selectorRunLeft;
        }
      }
      uint32_t selectorIndex;
      if (symbol >= selectorCount) {
        const uint32_t slot = symbol - selectorCount;
        // A coded slot is already below the history size because of the range check on the symbol.
        // This catches a run in a slice whose history size is 0, where there is no first entry to
        // repeat.
        if (slot >= history.size()) return Fail(error, "selector history reference past its end");
        selectorIndex = history[slot];
        // For slot 0 this does nothing, so a run keeps repeating the same selector. The index must
        // be read before this call, as the swap changes what the slot holds.
        history.Use(slot);
      } else {
        selectorIndex = symbol;
        // Only selectors coded directly enter the history; one taken from it just moves forward,
        // which avoids adding it again.
        if (history.size()) history.Add(static_cast<uint16_t>(symbol));
      }
      if (selectorIndex >= selectorCount) return Fail(error, "selector index past the codebook");

      const size_t block = size_t{by} * blocksX + bx;
      out.endpoints[block] = static_cast<uint16_t>(endpoint);
      out.selectors[block] = static_cast<uint16_t>(selectorIndex);
    }
    // Checked once per row: zeros read past the end can only yield indices that passed the checks
    // above, so a late test costs at most one row of work.
    if (bits.overran()) return Fail(error, "slice data cut short");
  }
  return true;
}

}  // namespace

// Gives the type that the header only declares a definition, built on a struct local to this file.
struct BasisLzDecoder::Tables : Codebooks {};

std::optional<BasisLzDecoder> BasisLzDecoder::Create(std::span<const uint8_t> globalData, uint32_t imageCount,
                                                     bool hasAlpha, std::string& error) {
  if (imageCount == 0) return Refuse(error, "BasisLZ: no images");
  if (globalData.size() < kHeaderSize) return Refuse(error, "BasisLZ: global data shorter than its header");
  const uint8_t* p = globalData.data();
  const uint32_t endpointCount = ReadLe16(p);
  const uint32_t selectorCount = ReadLe16(p + 2);
  const uint64_t endpointsLength = ReadLe32(p + 4);
  const uint64_t selectorsLength = ReadLe32(p + 8);
  const uint64_t tablesLength = ReadLe32(p + 12);
  const uint64_t extendedLength = ReadLe32(p + 16);
  // The descriptions follow the 20-byte header directly: 3 images end at 20 + 3 * 20 = 80. The
  // 64-bit sums cannot wrap with 32-bit inputs.
  const uint64_t descsEnd = kHeaderSize + uint64_t{kImageDescSize} * imageCount;
  const uint64_t total = descsEnd + endpointsLength + selectorsLength + tablesLength + extendedLength;
  // This must come before any subspan or allocation: it keeps the sections within the data and
  // ties imageCount to bytes that are really there. The extended section counts towards the total
  // but is not read.
  if (total > globalData.size())
    return Refuse(error, "BasisLZ: global data (" + std::to_string(globalData.size()) +
                             " bytes) shorter than its " + std::to_string(imageCount) +
                             " image descriptions and codebooks (" + std::to_string(total) + " bytes)");
  // Both codebooks need an entry, because decoding starts from endpoint 0 and a history filled
  // with selector 0.
  if (endpointCount == 0 || selectorCount == 0) return Refuse(error, "BasisLZ: empty codebook");

  auto tables = std::make_shared<Tables>();
  tables->images.resize(imageCount);
  for (uint32_t i = 0; i < imageCount; ++i) {
    const uint8_t* d = p + kHeaderSize + size_t{i} * kImageDescSize;
    tables->images[i] = {ReadLe32(d), ReadLe32(d + 4), ReadLe32(d + 8), ReadLe32(d + 12), ReadLe32(d + 16)};
  }
  const auto endpointsData = globalData.subspan(descsEnd, endpointsLength);
  const auto selectorsData = globalData.subspan(descsEnd + endpointsLength, selectorsLength);
  const auto tablesData = globalData.subspan(descsEnd + endpointsLength + selectorsLength, tablesLength);
  std::string reason;
  if (!tables->ReadEndpoints(endpointsData, endpointCount, reason) ||
      !tables->ReadSelectors(selectorsData, selectorCount, reason) || !tables->ReadSliceTables(tablesData, reason))
    return Refuse(error, "BasisLZ: " + reason);
  tables->Precompute();

  BasisLzDecoder decoder;
  // The tables become const here, so copies of the decoder can share them.
  decoder.tables_ = std::move(tables);
  decoder.hasAlpha_ = hasAlpha;
  return decoder;
}

namespace {

// Writes a decoded image in one of the output formats.
class ImageWriter {
 public:
  ImageWriter(const Codebooks& tables, uint32_t width, uint32_t height, const SliceIndices& rgb,
              const SliceIndices* alpha)
      : t_(tables), width_(width), height_(height), blocksX_((width + 3) / 4), blocksY_((height + 3) / 4),
        rgb_(rgb), alpha_(alpha) {}

  void Rgba8(std::vector<uint8_t>& out) const {
    out.resize(size_t{width_} * height_ * 4);
    for (uint32_t by = 0; by < blocksY_; ++by)
      for (uint32_t bx = 0; bx < blocksX_; ++bx) {
        const size_t block = size_t{by} * blocksX_ + bx;
        const auto& palette = t_.palettes[rgb_.endpoints[block]];
        const Etc1sSelector& selector = t_.selectors[rgb_.selectors[block]];
        // Blocks at the right and bottom edge are cropped: at width 10 the third block has 10 - 8
        // = 2 columns. The ETC2 outputs keep whole blocks instead.
        const uint32_t columns = std::min(4u, width_ - bx * 4);
        const uint32_t rows = std::min(4u, height_ - by * 4);
        for (uint32_t y = 0; y < rows; ++y) {
          uint8_t* texel = out.data() + ((size_t{by} * 4 + y) * width_ + bx * 4) * 4;
          // One byte per row, with texel x in bits 2x and 2x + 1; its value picks one of the four
          // palette colours.
          const uint32_t bits = selector[y];
          for (uint32_t x = 0; x < columns; ++x) std::memcpy(texel + 4 * x, &palette[(bits >> (2 * x)) & 3], 4);
        }
        // Must follow the colour copy, which writes all four bytes of a texel and would overwrite
        // the alpha.
        if (alpha_) WriteAlpha(out, bx, by, columns, rows);
      }
  }

  // Has no room for alpha, so a decoded alpha slice is ignored in this format.
  void Etc2Rgb8(std::vector<uint8_t>& out) const {
    out.resize(size_t{blocksX_} * blocksY_ * 8);
    uint8_t* block = out.data();
    for (size_t i = 0; i < rgb_.endpoints.size(); ++i, block += 8) WriteColourBlock(i, block);
  }

  // EAC alpha then ETC1 colour, per block.
  void Etc2Rgba8(std::vector<uint8_t>& out) const {
    out.resize(size_t{blocksX_} * blocksY_ * 16);
    const auto opaque = OpaqueEacBlock();
    uint8_t* block = out.data();
    for (size_t i = 0; i < rgb_.endpoints.size(); ++i, block += 16) {
      if (alpha_) {
        const Etc1sSelector& selector = t_.selectors[alpha_->selectors[i]];
        std::array<uint8_t, 16> indices;
        unsigned used = 0;
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) {
            indices[y * 4 + x] = static_cast<uint8_t>(Etc1sSelectorAt(selector, x, y));
            // Marks which of the four selector values occur in the block; if only 0 and 3 do, used
            // is binary 1001. The alpha fit receives this mask with the endpoint.
            used |= 1u << indices[y * 4 + x];
          }
        const auto eac = PackEacBlock(FitEtc1sAlpha(t_.endpoints[alpha_->endpoints[i]], used), indices);
        std::memcpy(block, eac.data(), 8);
      } else {
        std::memcpy(block, opaque.data(), 8);
      }
      WriteColourBlock(i, block + 8);
    }
  }

 private:

  void WriteAlpha(std::vector<uint8_t>& out, uint32_t bx, uint32_t by, uint32_t columns, uint32_t rows) const {
    const size_t block = size_t{by} * blocksX_ + bx;
    const auto& values = t_.alphaValues[alpha_->endpoints[block]];
    const Etc1sSelector& selector = t_.selectors[alpha_->selectors[block]];
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t* texel = out.data() + ((size_t{by} * 4 + y) * width_ + bx * 4) * 4;
      for (uint32_t x = 0; x < columns; ++x) texel[4 * x + 3] = values[(selector[y] >> (2 * x)) & 3];
    }
  }

  // No colour fitting is needed: the first four bytes depend only on the endpoint and the last
  // four only on the selector, so a block is two table copies.
  void WriteColourBlock(size_t i, uint8_t* block) const {
    std::memcpy(block, t_.colourBytes[rgb_.endpoints[i]].data(), 4);
    std::memcpy(block + 4, t_.indexBytes[rgb_.selectors[i]].data(), 4);
  }

  const Codebooks& t_;
  uint32_t width_, height_, blocksX_, blocksY_;
  const SliceIndices& rgb_;
  const SliceIndices* alpha_;
};

bool SliceOf(std::span<const uint8_t> level, uint32_t offset, uint32_t length, const char* name,
             std::span<const uint8_t>& slice, std::string& error) {
  // Added in 64 bits, as 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass. An empty slice
  // is refused too, since even one block needs coded data.
  if (length == 0 || uint64_t{offset} + length > level.size()) {
    error = std::string("BasisLZ: ") + name + " slice (" + std::to_string(offset) + " + " + std::to_string(length) +
            ") outside its level's " + std::to_string(level.size()) + " bytes";
    return false;
  }
  slice = level.subspan(offset, length);
  return true;
}

}  // namespace

bool BasisLzDecoder::Decode(const BasisLzImage& image, Etc1sOutput format, std::vector<uint8_t>& out,
                            std::string& error) const {
  out.clear();
  // A decoder that has been moved from has no tables.
  if (!tables_) return Fail(error, "BasisLZ: decoder without tables");
  const Tables& t = *tables_;
  if (image.imageIndex >= t.images.size())
    return Fail(error, "BasisLZ: image " + std::to_string(image.imageIndex) + " of " + std::to_string(t.images.size()));
  // Limits the size before DecodeSlice and the writer allocate from it; the product is taken in 64
  // bits so that it cannot wrap.
  if (image.width == 0 || image.height == 0 || image.width > uint32_t(ImageCodec::kMaxDimension) ||
      image.height > uint32_t(ImageCodec::kMaxDimension) ||
      uint64_t{image.width} * image.height > uint64_t(ImageCodec::kMaxPixels))
    return Fail(error, "BasisLZ: image size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                   " out of range");
  const ImageDesc& desc = t.images[image.imageIndex];
  if (desc.flags & kPFrameFlag) return Fail(error, "BasisLZ: animation P-frames are not supported");

  std::span<const uint8_t> rgbSlice, alphaSlice;
  if (!SliceOf(image.levelData, desc.rgbOffset, desc.rgbLength, "RGB", rgbSlice, error)) return false;
  if (hasAlpha_ && !SliceOf(image.levelData, desc.alphaOffset, desc.alphaLength, "alpha", alphaSlice, error))
    return false;

  const uint32_t blocksX = (image.width + 3) / 4, blocksY = (image.height + 3) / 4;
  SliceIndices rgb, alpha;
  std::string reason;
  if (!t.DecodeSlice(rgbSlice, blocksX, blocksY, rgb, reason))
    return Fail(error, "BasisLZ: RGB slice: " + reason);
  // The alpha slice has the same block grid and codebooks as the colour slice but starts with
  // fresh prediction and history state.
  if (hasAlpha_ && !t.DecodeSlice(alphaSlice, blocksX, blocksY, alpha, reason))
    return Fail(error, "BasisLZ: alpha slice: " + reason);

  // Output is written only after both slices have decoded, so the failures above leave out empty.
  // A null alpha pointer tells the writer that there is no alpha slice.
  const ImageWriter writer(t, image.width, image.height, rgb, hasAlpha_ ? &alpha : nullptr);
  switch (format) {
    case Etc1sOutput::Rgba8: writer.Rgba8(out); break;
    case Etc1sOutput::Etc2Rgb8: writer.Etc2Rgb8(out); break;
    case Etc1sOutput::Etc2Rgba8: writer.Etc2Rgba8(out); break;
  }
  return true;
}

}  // namespace engine::ktx2
