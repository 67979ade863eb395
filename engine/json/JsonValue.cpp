#include "engine/json/JsonValue.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

using json_detail::Document;
using json_detail::Entry;
using json_detail::kRoot;
using json_detail::Node;

const Document& Document::Null() {
  static const Document null;
  return null;
}

namespace {

namespace od = simdjson::ondemand;

constexpr int kMaxDepth = JsonLimits::kMaxDepth;

// A parser whose own depth bookkeeping (checked by simdjson in unoptimised builds) has room
// for the deepest nesting the builder accepts, the root document's level included.
od::parser MakeParser() {
  od::parser parser;
  constexpr std::size_t kInitialCapacity = 4096;
  // On failure iterate() allocates again (and reports the error).
  [[maybe_unused]] const simdjson::error_code error = parser.allocate(kInitialCapacity, kMaxDepth + 2);
  return parser;
}

// The parser and the stack of open containers' entries, kept per thread so that a steady
// stream of messages parses without allocating anything but the finished document.
struct ParseScratch {
  od::parser parser = MakeParser();
  // Room for the entries of the containers still open, innermost last. Only the builder's
  // count of it is in use; the vector's own size is its room, so pushing costs no bookkeeping.
  std::vector<Entry> pending;
  // How many entries the last message had: a stream's messages are alike, so the next
  // document reserves that many and its entries go straight to their place without regrowing.
  std::size_t lastEntryCount = 0;

  // One unusually large message should not pin its memory to the thread for good.
  void TrimAfterLargeInput() {
    constexpr std::size_t kKeep = std::size_t{1} << 20;
    if (pending.capacity() * sizeof(Entry) > kKeep) std::vector<Entry>().swap(pending);
    if (parser.capacity() > kKeep) parser = MakeParser();
  }
};

ParseScratch& Scratch() {
  thread_local ParseScratch scratch;
  return scratch;
}

// Walks simdjson's On Demand view of the text once, recording every value.
//
// The document's text buffer holds the input (and simdjson's padding), followed by room for
// unescaped keys and strings: number texts and keys without escapes are read where they stand
// in the input. Every unescaped text is no longer than the quoted text it came from, so the
// room, as large as the input, always suffices.
class DocumentBuilder {
 public:
  DocumentBuilder(ParseScratch& s, Document& doc, std::size_t inputSize)
      : s_(s), doc_(doc), inputSize_(inputSize), stack_(s.pending.data()), stackRoom_(s.pending.size()) {}

  simdjson::error_code ParseRoot(od::document& doc) {
    bool scalar = false;
    if (auto e = doc.is_scalar().get(scalar)) return e;
    if (scalar) {
      // The raw token runs up to the next token, so it must reach the end of the input.
      const std::string_view token = RawToken(doc);
      if (token.data() + token.size() != doc_.text.data() + inputSize_) return simdjson::TRAILING_CONTENT;
      od::json_type type;
      if (auto e = doc.type().get(type)) return e;
      if (auto e = ParseScalar(doc, type, doc_.root)) return e;
      // simdjson's root getters look at too few bytes after an atom ("falsex" reads as false,
      // "nullx " as null): only blanks may follow the value's own text.
      return OnlyBlanksAfter(token, ScalarLength(doc_.root, token)) ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
    }
    od::value root;
    od::json_type type;
    if (auto e = doc.get_value().get(root)) return e;
    if (auto e = root.type().get(type)) return e;
    if (auto e = ParseContainer(root, type, kRoot)) return e;
    // After the root container only the end of the input may follow.
    const char* location = nullptr;
    if (doc.current_location().get(location) != simdjson::OUT_OF_BOUNDS) return simdjson::TRAILING_CONTENT;
    return simdjson::SUCCESS;
  }

  void Finish() { s_.lastEntryCount = doc_.entries.size(); }
  bool TooManyValues() const { return tooManyValues_; }

 private:
  // `at` names the node being filled: the root, or an entry on the pending stack. Nodes are
  // addressed by index because the stack grows while they are filled.
  Node& Pending(std::uint32_t at) { return at == kRoot ? doc_.root : stack_[at].value; }

  // Values finished (in the document) and open (on the stack) together.
  simdjson_inline bool AtValueLimit() {
    if (doc_.entries.size() + top_ < JsonLimits::kMaxValues) return false;
    tooManyValues_ = true;
    return true;
  }

  // A new, empty entry on top of the stack, by index (the stack may move while it is filled).
  simdjson_inline std::uint32_t Push() {
    if (top_ == stackRoom_) Grow();
    const auto at = static_cast<std::uint32_t>(top_++);
    stack_[at] = Entry{};
    return at;
  }
  [[gnu::noinline]] void Grow() {
    s_.pending.resize(std::max<std::size_t>(64, 2 * s_.pending.size()));
    stack_ = s_.pending.data();
    stackRoom_ = s_.pending.size();
  }

  [[gnu::noinline]] simdjson::error_code ParseContainer(od::value& v, od::json_type type, std::uint32_t at) {
    if (depth_ >= kMaxDepth) return simdjson::DEPTH_ERROR;
    ++depth_;
    const std::size_t mark = top_;
    const simdjson::error_code e = type == od::json_type::object ? ParseMembers(v) : ParseElements(v);
    --depth_;
    if (e) return e;
    // Children finished first and are already in the document; this container's entries follow.
    Node& n = Pending(at);
    n.type = type == od::json_type::object ? JsonType::Object : JsonType::Array;
    n.offset = static_cast<std::uint32_t>(doc_.entries.size());
    n.length = static_cast<std::uint32_t>(top_ - mark);
    doc_.entries.insert(doc_.entries.end(), stack_ + mark, stack_ + top_);
    top_ = mark;
    return simdjson::SUCCESS;
  }

  simdjson::error_code ParseMembers(od::value& v) {
    od::object object;
    if (auto e = v.get_object().get(object)) return e;
    for (auto result : object) {
      // Work on the field in place: copying simdjson's small iterator structs out of their
      // result wrappers costs a store-forwarding stall per member.
      if (auto e = result.error()) return e;
      od::field& field = result.value_unsafe();
      if (AtValueLimit()) return simdjson::CAPACITY;
      const std::uint32_t at = Push();
      if (auto e = ReadKey(field, stack_[at])) return e;
      if (auto e = ParseValue(field.value(), at)) return e;
    }
    return simdjson::SUCCESS;
  }

  simdjson::error_code ParseElements(od::value& v) {
    od::array array;
    if (auto e = v.get_array().get(array)) return e;
    for (auto result : array) {
      if (auto e = result.error()) return e;
      if (AtValueLimit()) return simdjson::CAPACITY;
      if (auto e = ParseValue(result.value_unsafe(), Push())) return e;
    }
    return simdjson::SUCCESS;
  }

  // A key without escapes is used where it stands; one with escapes is unescaped by
  // simdjson. Stage 1 has checked that every string is closed, and the padding keeps the
  // eight-byte reads of the scan inside the buffer.
  simdjson::error_code ReadKey(od::field& field, Entry& entry) {
    const char* const raw = reinterpret_cast<const char*>(field.key().raw());
    const std::ptrdiff_t plainLength = PlainStringLength(raw);
    if (plainLength >= 0) {
      entry.keyOffset = static_cast<std::uint32_t>(raw - doc_.text.data());
      entry.keyLength = static_cast<std::uint32_t>(plainLength);
      return simdjson::SUCCESS;
    }
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return e;
    entry.keyOffset = AppendText(key);
    entry.keyLength = static_cast<std::uint32_t>(key.size());
    return simdjson::SUCCESS;
  }

  // The length of the string content starting at `p` up to its closing quote, or -1 when a
  // backslash comes first. Sixteen bytes per step where SSE2 is there (every x86-64), else
  // eight; which of the two was found is read from the flags rather than from memory, so
  // nothing waits on a second load.
  static std::ptrdiff_t PlainStringLength(const char* p) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    for (std::ptrdiff_t at = 0;; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
      const auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, slash)));
      if (const unsigned any = quotes | slashes) {
        const unsigned first = any & (~any + 1);
        return (first & quotes) ? at + std::countr_zero(first) : -1;
      }
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
      for (std::ptrdiff_t at = 0;; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + at, sizeof word);
        const std::uint64_t quotes = BytesEqual(word, '"');
        const std::uint64_t slashes = BytesEqual(word, '\\');
        if (const std::uint64_t any = quotes | slashes) {
          const std::uint64_t first = any & (~any + 1);
          return (first & quotes) ? at + (std::countr_zero(first) >> 3) : -1;
        }
      }
    } else {
      for (std::ptrdiff_t at = 0;; ++at) {
        if (p[at] == '"') return at;
        if (p[at] == '\\') return -1;
      }
    }
#endif
  }
  // The high bit of each byte of `word` that equals `c`. The lowest flag is exact; flags above
  // a true match may be spurious, so only the lowest is ever used.
  static std::uint64_t BytesEqual(std::uint64_t word, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x & kHighs;
  }

  simdjson_inline simdjson::error_code ParseValue(od::value& v, std::uint32_t at) {
    // The first character tells the kind; simdjson's own type() answers the unusual ones.
    const char* const start = v.raw_json_token().data();
    switch (*start) {
      case '{': return ParseContainer(v, od::json_type::object, at);
      case '[': return ParseContainer(v, od::json_type::array, at);
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        // A number left unread here is stepped over by simdjson's iteration, so reading its
        // text here is all the parse it gets.
        if (ReadPlainNumber(start, stack_[at].value)) return simdjson::SUCCESS;
        break;
      default: break;
    }
    od::json_type type;
    if (auto e = v.type().get(type)) return e;
    return ParseScalar(v, type, stack_[at].value);
  }

  // Reads the numbers face data is made of (up to 19 digits, a small exponent) in one pass
  // over the text, with the value simdjson would give: an integer that surely fits 64 bits,
  // or a decimal whose digits and power of ten are exact doubles, so one correctly rounded
  // multiplication or division gives the nearest double (simdjson's own fast path). Returns
  // false, having filled nothing, for anything else, malformed or not: simdjson decides those.
  simdjson_inline bool ReadPlainNumber(const char* const start, Node& n) {
    if (ReadShortDecimal(start, n)) return true;
    const char* p = start + (*start == '-');
    const char* const digitsStart = p;
    std::uint64_t mantissa = 0;
    if (*p == '0') {
      ++p;  // a leading zero stands alone
    } else {
      ReadDigits(p, mantissa);
    }
    const auto integerDigits = p - digitsStart;
    if (integerDigits == 0 || IsDigit(*p)) return false;
    int power = 0;
    bool floating = false;
    if (*p == '.') {
      floating = true;
      const char* const fraction = ++p;
      ReadDigits(p, mantissa);
      if (p == fraction) return false;
      power = -static_cast<int>(p - fraction);
    }
    // Up to 19 digits the mantissa has not overflowed.
    if (p - digitsStart - floating > 19) return false;
    if (*p == 'e' || *p == 'E') {
      floating = true;
      ++p;
      const bool negativeExponent = *p == '-';
      p += (*p == '-' || *p == '+');
      const char* const exponentStart = p;
      int exponent = 0;
      while (IsDigit(*p) && p - exponentStart < 4) exponent = exponent * 10 + (*p++ - '0');
      if (p == exponentStart || IsDigit(*p)) return false;
      power += negativeExponent ? -exponent : exponent;
    }
    // What simdjson accepts after a number; anything else is left to it.
    switch (*p) {
      case ',': case '}': case ']': case ' ': case '\t': case '\n': case '\r': break;
      default: return false;
    }
    if (floating) {
      constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;
      if (mantissa > kExactInDouble || power < -22 || power > 22) return false;
      // Exact: the mantissa is at most 2^53. The scaling waits for the read (Node::NumberValue).
      const double digits = static_cast<double>(mantissa);
      n.number = *start == '-' ? -digits : digits;
      n.power = static_cast<std::int8_t>(power);
    } else {
      // 18 digits always fit a signed 64-bit integer; longer ones are left to simdjson.
      if (integerDigits > 18) return false;
      n.number = static_cast<double>(*start == '-' ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa));
    }
    n.type = JsonType::Number;
    n.floating = floating;
    n.offset = static_cast<std::uint32_t>(start - doc_.text.data());
    n.length = static_cast<std::uint32_t>(p - start);
    return true;
  }
  static bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

  // The shape nearly every face value has: one integer digit, a point and one to seven
  // fraction digits ("0.250000", "-1.5"), then the end of the number. Read with one eight-byte
  // load; anything else (an exponent, longer digits) is left to the general reader.
  simdjson_inline bool ReadShortDecimal(const char* const start, Node& n) {
    if constexpr (std::endian::native != std::endian::little) {
      return false;
    } else {
      const char* const p = start + (*start == '-');
      if (!IsDigit(p[0]) || p[1] != '.') return false;
      std::uint64_t word;
      std::memcpy(&word, p + 2, sizeof word);
      const std::uint64_t notDigit = NotDigitBytes(word);
      // No end within the eight bytes means eight or more digits; none means no digits at all.
      if (notDigit == 0) return false;
      const int count = std::countr_zero(notDigit) >> 3;
      if (count == 0) return false;
      const char* const end = p + 2 + count;
      if (!kEndsNumber[static_cast<unsigned char>(*end)]) return false;
      const std::uint64_t digits = (word - kZeros) << (64 - 8 * count);
      const std::uint64_t mantissa =
          static_cast<std::uint64_t>(p[0] - '0') * kIntegerPowersOfTen[count] + EightDigitsValue(digits);
      const double value = static_cast<double>(mantissa);  // below 10^8: exact
      n.number = *start == '-' ? -value : value;
      n.power = static_cast<std::int8_t>(-count);
      n.type = JsonType::Number;
      n.floating = true;
      n.offset = static_cast<std::uint32_t>(start - doc_.text.data());
      n.length = static_cast<std::uint32_t>(end - start);
      return true;
    }
  }
  // What may follow a number inside a container (the characters simdjson accepts there).
  static constexpr auto kEndsNumber = [] {
    std::array<bool, 256> ends{};
    for (const char c : {',', '}', ']', ' ', '\t', '\n', '\r'}) ends[static_cast<unsigned char>(c)] = true;
    return ends;
  }();
  static constexpr std::uint64_t kZeros = 0x3030303030303030u;
  // A flag in the low bits of each byte of `word` that is not a decimal digit. A digit byte
  // is 0x30-0x39: its high nibble is 3, and still 3 after adding 6. The lowest flagged byte is
  // exact (a carry only reaches the bytes above it).
  static simdjson_inline std::uint64_t NotDigitBytes(std::uint64_t word) {
    constexpr std::uint64_t kHighNibbles = 0xf0f0f0f0f0f0f0f0u;
    return ((word & kHighNibbles) ^ kZeros) | (((word + 0x0606060606060606u) & kHighNibbles) ^ kZeros);
  }

  // Appends the run of decimal digits at `p` to `mantissa` (which wraps beyond 19 digits; the
  // caller counts them) and moves `p` past it. Eight characters per step, without a branch per
  // digit; the padding after the input keeps the eight-byte reads inside the buffer.
  static simdjson_inline void ReadDigits(const char*& p, std::uint64_t& mantissa) {
    if constexpr (std::endian::native == std::endian::little) {
      for (;;) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t notDigit = NotDigitBytes(word);
        const int count = notDigit ? std::countr_zero(notDigit) >> 3 : 8;
        if (count == 0) return;
        // The run's digit values, moved to the top so that the bytes below read as zeros.
        const std::uint64_t digits = (word - kZeros) << (64 - 8 * count);
        mantissa = mantissa * kIntegerPowersOfTen[count] + EightDigitsValue(digits);
        p += count;
        if (count < 8) return;
      }
    } else {
      while (IsDigit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    }
  }
  // The value of eight digit values (0-9), one per byte, the first in the lowest byte.
  static simdjson_inline std::uint64_t EightDigitsValue(std::uint64_t v) {
    v = v * 10 + (v >> 8);  // pairs
    constexpr std::uint64_t kPairMask = 0x000000ff000000ffu;
    constexpr std::uint64_t kHighPairs = 100 + (std::uint64_t{1000000} << 32);
    constexpr std::uint64_t kLowPairs = 1 + (std::uint64_t{10000} << 32);
    return (((v & kPairMask) * kHighPairs) + (((v >> 16) & kPairMask) * kLowPairs)) >> 32;
  }
  static constexpr std::uint64_t kIntegerPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

  // Works on a value and on a scalar document alike (the document's getters also reject
  // anything after the scalar). Nothing is pushed while `n` is filled, so it stays valid.
  template <typename Source>
  simdjson_inline simdjson::error_code ParseScalar(Source& v, od::json_type type, Node& n) {
    switch (type) {
      case od::json_type::number: {
        const std::string_view written = TrimRight(RawToken(v));
        // simdjson reads a number as floating-point exactly when it is written with a
        // fraction or an exponent. Integers beyond 64 bits, like numbers beyond double
        // range, are refused.
        od::number number;
        if (auto e = v.get_number().get(number)) return e;
        n.type = JsonType::Number;
        n.floating = number.get_number_type() == od::number_type::floating_point_number;
        n.number = number.as_double();
        n.power = 0;
        // simdjson's value for a decimal of more than 19 digits is wrong (0, or worse), so
        // such a number's value is read from its text instead; every other one gets the same.
        if (n.floating && !ReadDouble(written, n.number)) return simdjson::NUMBER_ERROR;
        n.offset = static_cast<std::uint32_t>(written.data() - doc_.text.data());
        n.length = static_cast<std::uint32_t>(written.size());
        return simdjson::SUCCESS;
      }
      case od::json_type::string: {
        std::string_view content;
        if (auto e = v.get_string().get(content)) return e;
        n.type = JsonType::String;
        n.offset = AppendText(content);
        n.length = static_cast<std::uint32_t>(content.size());
        return simdjson::SUCCESS;
      }
      case od::json_type::boolean: {
        if (auto e = v.get_bool().get(n.boolean)) return e;
        n.type = JsonType::Boolean;
        return simdjson::SUCCESS;
      }
      case od::json_type::null: {
        bool isNull = false;
        if (auto e = v.is_null().get(isNull)) return e;
        if (!isNull) return simdjson::N_ATOM_ERROR;
        n.type = JsonType::Null;
        return simdjson::SUCCESS;
      }
      default: return simdjson::INCORRECT_TYPE;
    }
  }

  // The nearest double to a valid JSON number's text; false when it is beyond double range.
  // Below the smallest subnormal it is zero, with the number's sign.
  static bool ReadDouble(std::string_view written, double& value) {
    const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
    if (error == std::errc()) return end == written.data() + written.size();
    if (error != std::errc::result_out_of_range || !BelowOne(written)) return false;
    value = written.front() == '-' ? -0.0 : 0.0;
    return true;
  }
  // Whether a number beyond double range is tiny rather than huge: its first significant
  // digit stands after the point, moved by the exponent. A valid JSON number is assumed.
  static bool BelowOne(std::string_view written) {
    std::size_t at = written.front() == '-';
    std::int64_t magnitude = 0;  // the place of the first significant digit, 1 for units
    bool seenDigit = false, afterPoint = false;
    for (; at < written.size() && written[at] != 'e' && written[at] != 'E'; ++at) {
      const char c = written[at];
      if (c == '.') {
        afterPoint = true;
      } else if (!seenDigit && c == '0') {
        if (afterPoint) --magnitude;
      } else if (!seenDigit) {
        seenDigit = true;
        if (!afterPoint) magnitude = 1;
      } else if (!afterPoint) {
        ++magnitude;
      }
    }
    if (!seenDigit) return true;  // zero itself
    std::int64_t exponent = 0;
    if (at < written.size()) {
      ++at;
      const bool negative = written[at] == '-';
      if (written[at] == '-' || written[at] == '+') ++at;
      for (; at < written.size(); ++at) exponent = std::min<std::int64_t>(exponent * 10 + (written[at] - '0'), std::int64_t{1} << 40);
      if (negative) exponent = -exponent;
    }
    return magnitude + exponent <= 0;
  }

  // The length of a root scalar's own text at the start of its raw token (strings: the whole
  // token up to its blanks, whose closing quote simdjson has checked).
  static std::size_t ScalarLength(const Node& n, std::string_view token) {
    switch (n.type) {
      case JsonType::Null: return 4;
      case JsonType::Boolean: return n.boolean ? 4 : 5;
      case JsonType::Number: return n.length;
      default: return TrimRight(token).size();
    }
  }
  static bool OnlyBlanksAfter(std::string_view token, std::size_t length) {
    if (length > token.size()) return false;
    for (const char c : token.substr(length))
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
  }

  static std::string_view RawToken(od::value& v) { return v.raw_json_token(); }
  static std::string_view RawToken(od::document& d) {
    std::string_view token;
    if (d.raw_json_token().get(token)) return {};
    return token;
  }
  static std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }
  std::uint32_t AppendText(std::string_view s) {
    const std::size_t offset = doc_.text.size();
    if (offset + s.size() > doc_.text.capacity()) {
      // Cannot happen (see above); refuse to write past the room rather than trust that.
      throw JsonError("invalid JSON: unescaped text larger than its source");
    }
    // Within the capacity reserved for it, so the text (which the parse reads) never moves.
    doc_.text.append(s);
    return static_cast<std::uint32_t>(offset);
  }

  ParseScratch& s_;
  Document& doc_;
  std::size_t inputSize_;
  Entry* stack_;           // s_.pending's storage
  std::size_t stackRoom_;  // and its size
  std::size_t top_ = 0;    // entries in use
  int depth_ = 0;
  bool tooManyValues_ = false;
};

// Parses `text` into a new document; returns none with the reason on failure.
std::shared_ptr<Document> ParseDocument(std::string_view text, std::string* reason) {
  auto fail = [reason](std::string why) -> std::shared_ptr<Document> {
    if (reason) *reason = "invalid JSON: " + why;
    return nullptr;
  };
  static_assert(JsonLimits::kMaxTextBytes <= std::numeric_limits<std::uint32_t>::max() / 4,
                "offsets into the text buffer are 32-bit");
  if (text.size() > JsonLimits::kMaxTextBytes)
    return fail("the text is longer than " + std::to_string(JsonLimits::kMaxTextBytes) + " bytes");

  ParseScratch& s = Scratch();
  auto doc = std::make_shared<Document>();
  // Every entry takes at least two characters of the text ("1," or "{}"), which bounds the
  // reservation when a large message is followed by a small one.
  doc->entries.reserve(std::min(s.lastEntryCount, text.size() / 2 + 1));
  // The input, simdjson's padding, then as much room again for unescaped keys and strings.
  const std::size_t room = text.size() + simdjson::SIMDJSON_PADDING + text.size();
  doc->text.reserve(room);
  doc->text.append(text);
  doc->text.append(simdjson::SIMDJSON_PADDING, '\0');  // the room after it is only reserved

  simdjson::error_code error = simdjson::SUCCESS;
  bool tooManyValues = false;
  {
    DocumentBuilder builder(s, *doc, text.size());
    od::document parsed;
    error = s.parser.iterate(simdjson::padded_string_view(doc->text.data(), text.size(), doc->text.size())).get(parsed);
    if (!error) error = builder.ParseRoot(parsed);
    if (!error) builder.Finish();
    tooManyValues = builder.TooManyValues();
  }
  s.TrimAfterLargeInput();
  if (tooManyValues) return fail("more than " + std::to_string(JsonLimits::kMaxValues) + " values");
  if (error) return fail(simdjson::error_message(error));
  return doc;
}

// --- writing ---

// Bytes of the well-formed UTF-8 sequence that starts at `at` (a byte >= 0x80), or, when
// there is none, minus the bytes of its longest ill-formed start (at least one byte): that
// part becomes one U+FFFD and the byte after it is read again as a new start.
std::ptrdiff_t Utf8SequenceAt(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  int continuations = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= continuations; ++k) {
    if (at + k >= s.size()) return -static_cast<std::ptrdiff_t>(s.size() - at);  // cut short at the end
    const auto byte = static_cast<unsigned char>(s[at + k]);
    if (byte < low || byte > high) return -k;
    low = 0x80;
    high = 0xBF;
  }
  return continuations + 1;
}

// Writes `s` as a JSON string: quote, backslash and control characters escaped, other text
// as it is (UTF-8). Invalid UTF-8 (possible only in built strings) is replaced by U+FFFD, one
// for each ill-formed part.
void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t plain = i;  // a run of bytes written as they are
    while (plain < s.size()) {
      const auto c = static_cast<unsigned char>(s[plain]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++plain;
    }
    out.append(s, i, plain - i);
    i = plain;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::ptrdiff_t length = Utf8SequenceAt(s, i);
      if (length > 0) {
        out.append(s, i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
      } else {
        out += "\xEF\xBF\xBD";
        i += static_cast<std::size_t>(-length);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
        break;
    }
  }
  out += '"';
}

void Write(const Document& doc, const Node& n, std::string& out) {
  switch (n.type) {
    case JsonType::Null: out += "null"; return;
    case JsonType::Boolean: out += n.boolean ? "true" : "false"; return;
    case JsonType::Number: out += doc.TextOf(n.offset, n.length); return;
    case JsonType::String: AppendQuoted(out, doc.TextOf(n.offset, n.length)); return;
    case JsonType::Array:
    case JsonType::Object: {
      const bool object = n.type == JsonType::Object;
      out += object ? '{' : '[';
      for (std::uint32_t i = 0; i < n.length; ++i) {
        const Entry& e = doc.entries[n.offset + i];
        if (i) out += ',';
        if (object) {
          AppendQuoted(out, doc.TextOf(e.keyOffset, e.keyLength));
          out += ':';
        }
        Write(doc, e.value, out);
      }
      out += object ? '}' : ']';
      return;
    }
  }
}

const char* TypeName(JsonType type) {
  switch (type) {
    case JsonType::Null: return "null";
    case JsonType::Boolean: return "a boolean";
    case JsonType::Number: return "a number";
    case JsonType::String: return "a string";
    case JsonType::Array: return "an array";
    case JsonType::Object: return "an object";
  }
  return "a value";
}

}  // namespace

void JsonView::ThrowWrongType(const char* operation, JsonType type) {
  throw JsonError(std::string("cannot ") + operation + " " + TypeName(type));
}

// --- JsonView ---

const Node& JsonView::RequireContainer(JsonType type, const char* operation) const {
  const Node& n = node();
  if (n.type != type) ThrowWrongType(operation, n.type);
  return n;
}

const Entry* JsonView::FindEntry(std::string_view key) const noexcept {
  const Node& n = node();
  if (n.type != JsonType::Object) return nullptr;
  // From the back: a key written twice answers with its last value.
  for (std::uint32_t i = n.length; i-- > 0;) {
    const Entry& e = doc_->entries[n.offset + i];
    if (e.keyLength == key.size() && std::memcmp(doc_->text.data() + e.keyOffset, key.data(), key.size()) == 0) return &e;
  }
  return nullptr;
}

bool JsonView::Has(std::string_view key) const {
  RequireContainer(JsonType::Object, "look up a member of");
  return FindEntry(key) != nullptr;
}

JsonView JsonView::Get(std::string_view key) const {
  RequireContainer(JsonType::Object, "get a member of");
  const Entry* e = FindEntry(key);
  if (!e) throw JsonError("the object has no member \"" + std::string(key) + "\"");
  return JsonView(doc_, &e->value);
}

std::optional<JsonView> JsonView::TryGet(std::string_view key) const noexcept {
  const Entry* e = FindEntry(key);
  if (!e) return std::nullopt;
  return JsonView(doc_, &e->value);
}

JsonView JsonView::At(std::size_t index) const {
  const Node& n = RequireContainer(JsonType::Array, "index");
  if (index >= n.length) throw JsonError("array index " + std::to_string(index) + " is out of range");
  return JsonView(doc_, &doc_->entries[n.offset + index].value);
}

std::size_t JsonView::Count() const {
  const Node& n = node();
  if (n.type != JsonType::Object && n.type != JsonType::Array) ThrowWrongType("count the entries of", n.type);
  return n.length;
}

double JsonView::GetDouble() const {
  if (auto value = TryGetDouble()) return *value;
  if (IsNumber()) throw JsonError("cannot read the integer literal " + std::string(Text()) + " as a floating-point number");
  ThrowWrongType("read as a floating-point number", type());
}

float JsonView::GetFloat() const {
  const double value = GetDouble();
  if (auto narrowed = TryGetFloat()) return *narrowed;
  throw JsonError("the number " + std::string(Text()) + " is beyond single precision (" + std::to_string(value) + ")");
}

bool JsonView::NearestFloat(float& out) const noexcept {
  const std::string_view written = Text();
  float value = 0.0f;
  const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
  if (error == std::errc() && end == written.data() + written.size()) {
    out = value;
    return true;
  }
  // Out of float range: a tiny number reads as zero (or the nearest subnormal), a huge one as none.
  const double wide = node().NumberValue();
  if (std::fabs(wide) >= 1.0) return false;
  out = static_cast<float>(wide);
  return true;
}

bool JsonView::GetBool() const {
  if (auto value = TryGetBool()) return *value;
  ThrowWrongType("read as a boolean", type());
}

std::optional<bool> JsonView::TryGetBool() const noexcept {
  if (!IsBool()) return std::nullopt;
  return node().boolean;
}

std::string JsonView::ToJson() const {
  std::string out;
  Write(*doc_, node(), out);
  return out;
}

// --- JsonValue ---

JsonValue::JsonValue(std::shared_ptr<Document> doc) : JsonView(doc.get(), &doc->root), owner_(std::move(doc)) {}

JsonValue::JsonValue(const JsonValue& owner, JsonView view) : JsonView(view), owner_(owner.owner_) {
  if (doc_ != owner.doc_) throw JsonError("the view does not belong to this value's document");
}

JsonValue JsonValue::Parse(std::string_view text) {
  std::string reason;
  auto doc = ParseDocument(text, &reason);
  if (!doc) throw JsonError(reason);
  return JsonValue(std::move(doc));
}

std::optional<JsonValue> JsonValue::TryParse(std::string_view text) noexcept {
  try {
    auto doc = ParseDocument(text, nullptr);
    if (!doc) return std::nullopt;
    return JsonValue(std::move(doc));
  } catch (...) {  // out of memory, or the builder's safety net
    return std::nullopt;
  }
}

JsonValue JsonValue::Object() {
  auto doc = std::make_shared<Document>();
  doc->root.type = JsonType::Object;
  return JsonValue(std::move(doc));
}

JsonValue JsonValue::Get(std::string_view key) const { return JsonValue(*this, JsonView::Get(key)); }

std::optional<JsonValue> JsonValue::TryGet(std::string_view key) const noexcept {
  auto view = JsonView::TryGet(key);
  if (!view) return std::nullopt;
  return JsonValue(*this, *view);
}

JsonValue JsonValue::At(std::size_t index) const { return JsonValue(*this, JsonView::At(index)); }

// Returns the node that holds the member `key` (new or existing), reset to null, with the
// document unshared first so that other copies keep their value.
Node& JsonValue::PrepareMember(std::string_view key) {
  RequireContainer(JsonType::Object, "set a member of");
  // This value is found again by index: unsharing copies the document, and appending may move
  // its entries.
  const std::uint32_t at = doc_->IndexOf(node_);
  if (owner_.use_count() > 1) {
    owner_ = std::make_shared<Document>(*owner_);
    doc_ = owner_.get();
    node_ = &owner_->NodeAt(at);
  }
  Document& doc = *owner_;
  if (const Entry* found = FindEntry(key)) {
    // A replaced container's entries are simply left unused.
    Node& existing = doc.entries[static_cast<std::size_t>(found - doc.entries.data())].value;
    existing = Node{};
    return existing;
  }
  const std::string keyCopy(key);  // the key may point into this document's text
  // Appending needs this object's entries at the end of the entry array; move them there
  // when another container's follow them (the old slots are left unused).
  {
    Node& self = doc.NodeAt(at);
    if (self.offset + self.length != doc.entries.size()) {
      const auto moved = static_cast<std::uint32_t>(doc.entries.size());
      const std::uint32_t first = self.offset;
      const std::uint32_t count = self.length;
      doc.entries.reserve(doc.entries.size() + count + 1);
      for (std::uint32_t i = 0; i < count; ++i) doc.entries.push_back(doc.entries[first + i]);
      doc.NodeAt(at).offset = moved;  // the object may itself live in an entry that moved
    }
  }
  Entry entry{};
  entry.keyOffset = static_cast<std::uint32_t>(doc.text.size());
  entry.keyLength = static_cast<std::uint32_t>(keyCopy.size());
  doc.text.append(keyCopy);
  doc.entries.push_back(entry);
  node_ = &doc.NodeAt(at);
  ++doc.NodeAt(at).length;
  return doc.entries.back().value;
}

namespace {
void StoreText(Document& doc, Node& n, std::string_view text) {
  n.offset = static_cast<std::uint32_t>(doc.text.size());
  n.length = static_cast<std::uint32_t>(text.size());
  doc.text.append(text);
}
}  // namespace

void JsonValue::SetNumber(std::string_view key, double value) {
  Node& n = PrepareMember(key);
  if (!std::isfinite(value)) return;  // stays null
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  n.type = JsonType::Number;
  n.number = value;
  n.floating = true;
  StoreText(*owner_, n, std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

void JsonValue::SetInteger(std::string_view key, std::int64_t value) {
  Node& n = PrepareMember(key);
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  n.type = JsonType::Number;
  n.number = static_cast<double>(value);
  StoreText(*owner_, n, std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

void JsonValue::SetString(std::string_view key, std::string_view value) {
  // Copy first: the value may point into this very document's text, which may move.
  const std::string content(value);
  Node& n = PrepareMember(key);
  n.type = JsonType::String;
  StoreText(*owner_, n, content);
}

void JsonValue::SetBool(std::string_view key, bool value) {
  Node& n = PrepareMember(key);
  n.type = JsonType::Boolean;
  n.boolean = value;
}

void JsonValue::SetNull(std::string_view key) { PrepareMember(key); }

}  // namespace engine
