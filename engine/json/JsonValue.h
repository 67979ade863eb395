#pragma once
// The JSON reader the module reads host messages with.
//
// A parsed document keeps its input text (number texts and keys without escapes are read
// where they stand in it) and one flat array of entries in which the members of every object
// and array are contiguous, so enumeration is a walk over adjacent records. Numbers keep the
// text they were written with ("0.250" stays "0.250"), and the reader remembers whether a
// number was written with a fraction or an exponent: only those read as floating-point
// numbers ("1" does not, "1.0" and "1e0" do).
//
// Parsing (simdjson) follows RFC 8259, one value per text, UTF-8 only. Beyond the grammar it
// refuses numbers beyond double range, integers beyond 64 bits, and anything beyond the limits
// below (JsonLimits), which bound what one host message can make the reader allocate.
//
// Objects keep their members in document order. A key written twice stays twice in the
// enumeration, as the document has it; looking a key up finds its last occurrence.
//
// Two handles:
//  - `JsonValue` owns (shares) its document; keep one to store a value or hand it on.
//  - `JsonView` is a non-owning view of one node, valid while a `JsonValue` of the same
//    document lives. Enumeration yields views, so walking a message costs no reference
//    counting. Every read below is available on both.
//
// Failures: reads that need a kind the value does not have (a member of a non-object, the
// string of a number, the float of an integer literal, a missing key) throw `JsonError`;
// each has a `Try...` form that returns none instead. Parsing never logs: callers decide
// what to say about bad input.
//
// Thread-safety: a document is immutable once parsed and may be read from several threads;
// building (the Set... operations) needs exclusive access. Parsing is thread-safe.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace engine {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class JsonType : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// What the reader accepts at most. A text within them costs at most about 2.5 times its size
// in text buffers plus 32 bytes per value (twice while parsing), so a message at the limits
// takes well under 100 MB at its peak; face data is a few kilobytes with about 60 values.
struct JsonLimits {
  // Longer texts are refused before anything is allocated for them.
  static constexpr std::size_t kMaxTextBytes = std::size_t{4} << 20;  // 4 MiB
  // Objects and arrays nested deeper than this are refused rather than recursed into.
  static constexpr int kMaxDepth = 1024;
  // Values (members and elements of every container together) in one document.
  static constexpr std::size_t kMaxValues = std::size_t{1} << 20;
};

namespace json_detail {

// Powers of ten that doubles hold exactly.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline constexpr float kExactFloatPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                   1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// One value. Leaves keep their text in Document::text (a number's text as written, a
// string's content); objects and arrays keep their entries in Document::entries.
//
// Nodes and entries are trivial types, so that arrays of entries are moved and copied as
// plain memory; create them value-initialised (`Node{}`, `Entry{}`), which is a null value.
struct Node {
  JsonType type;             // Null is zero
  bool boolean;
  bool floating;             // a number written with a fraction or an exponent
  // A number's value is `number` scaled by this power of ten (-22 to 22). Parsing keeps the
  // digits of a short decimal as an exact double and scales them only when the value is read:
  // one correctly rounded division then, rather than for every number of every message.
  std::int8_t power;
  std::uint32_t offset;  // leaves: start of the text; containers: first entry
  std::uint32_t length;  // leaves: length of the text; containers: number of entries
  double number;

  double NumberValue() const {
    return power < 0 ? number / kExactPowersOfTen[-power] : number * kExactPowersOfTen[power];
  }
};

// A member of an object (with its key) or an element of an array (key left empty). Values sit
// inside their entry, so a container's members are one contiguous run of entries.
struct Entry {
  std::uint32_t keyOffset;
  std::uint32_t keyLength;
  Node value;
};
static_assert(std::is_trivial_v<Entry>);

inline constexpr std::uint32_t kRoot = 0xffffffffu;

struct Document {
  std::string text;  // parsed: the input itself, then the unescaped keys and strings
  Node root{};
  std::vector<Entry> entries;

  const Node& NodeAt(std::uint32_t at) const { return at == kRoot ? root : entries[at].value; }
  Node& NodeAt(std::uint32_t at) { return at == kRoot ? root : entries[at].value; }
  // kRoot for the root, else the index of the entry whose value `n` is.
  std::uint32_t IndexOf(const Node* n) const {
    if (n == &root) return kRoot;
    const auto bytes = reinterpret_cast<std::uintptr_t>(n) - reinterpret_cast<std::uintptr_t>(entries.data());
    return static_cast<std::uint32_t>((bytes - offsetof(Entry, value)) / sizeof(Entry));
  }
  std::string_view TextOf(std::uint32_t offset, std::uint32_t length) const {
    return {text.data() + offset, length};
  }
  static const Document& Null();
};

}  // namespace json_detail

class JsonView;
struct JsonMember;
namespace json_detail {
struct MemberReader;
struct KeyReader;
struct ElementReader;
}  // namespace json_detail
template <typename Reader>
class JsonEntryRange;
using JsonMemberRange = JsonEntryRange<json_detail::MemberReader>;
using JsonKeyRange = JsonEntryRange<json_detail::KeyReader>;
using JsonElementRange = JsonEntryRange<json_detail::ElementReader>;

class JsonView {
 public:
  // A null value.
  JsonView() : doc_(&json_detail::Document::Null()), node_(&doc_->root) {}

  JsonType type() const { return node().type; }
  bool IsNull() const { return type() == JsonType::Null; }
  bool IsBool() const { return type() == JsonType::Boolean; }
  bool IsNumber() const { return type() == JsonType::Number; }
  // A number written with a fraction or an exponent (or set from a floating-point value).
  bool IsFloatNumber() const { return IsNumber() && node().floating; }
  bool IsString() const { return type() == JsonType::String; }
  bool IsArray() const { return type() == JsonType::Array; }
  bool IsObject() const { return type() == JsonType::Object; }

  // --- objects (throw JsonError when this is not an object) ---
  bool Has(std::string_view key) const;
  // The member's value (its last occurrence); throws when the key is missing.
  JsonView Get(std::string_view key) const;
  // None when this is not an object or has no such member.
  std::optional<JsonView> TryGet(std::string_view key) const noexcept;
  // Members and keys in document order.
  JsonMemberRange Members() const;
  JsonKeyRange Keys() const;

  // --- arrays (throw JsonError when this is not an array, or the index is out of range) ---
  JsonView At(std::size_t index) const;
  JsonElementRange Elements() const;

  // Members of an object or elements of an array; throws for any other value.
  std::size_t Count() const;

  // --- leaves ---
  // The leaf's text form: a number's text as written, a string's content, "true"/"false",
  // and "" for null. Throws for objects and arrays (use ToJson for those).
  std::string_view Text() const {
    const json_detail::Node& n = node();
    switch (n.type) {
      case JsonType::Null: return {};
      case JsonType::Boolean: return n.boolean ? "true" : "false";
      case JsonType::Number:
      case JsonType::String: return doc_->TextOf(n.offset, n.length);
      default: ThrowWrongType("read the text of", n.type);
    }
  }
  // A string's content; throws (or none) for every other kind, numbers included.
  std::string_view GetString() const {
    const json_detail::Node& n = node();
    if (n.type != JsonType::String) ThrowWrongType("read as a string", n.type);
    return doc_->TextOf(n.offset, n.length);
  }
  std::optional<std::string_view> TryGetString() const noexcept {
    const json_detail::Node& n = node();
    if (n.type != JsonType::String) return std::nullopt;
    return doc_->TextOf(n.offset, n.length);
  }
  // Only numbers written with a fraction or an exponent succeed.
  double GetDouble() const;
  std::optional<double> TryGetDouble() const noexcept {
    const json_detail::Node& n = node();
    if (n.type != JsonType::Number || !n.floating) return std::nullopt;
    return n.NumberValue();
  }
  // As GetDouble, in single precision: the float nearest to the number as written (not the
  // double rounded again). Fails when the value is beyond float range; below it, it is zero.
  float GetFloat() const;
  std::optional<float> TryGetFloat() const noexcept {
    float value;
    if (!TryGetFloat(value)) return std::nullopt;
    return value;
  }
  // The same for loops over many values: false, `out` untouched, where the above gives none.
  // (An optional float returned through a loop costs a stall on some compilers.)
  bool TryGetFloat(float& out) const noexcept {
    const json_detail::Node& n = node();
    if (n.type != JsonType::Number || !n.floating) return false;
    // Digits and a power of ten that are both exact floats (every face value): one float
    // operation rounds as a full parse of the text would.
    const auto digits = static_cast<float>(n.number);
    if (static_cast<double>(digits) == n.number && n.power >= -10 && n.power <= 10) {
      out = n.power < 0 ? digits / json_detail::kExactFloatPowersOfTen[-n.power]
                        : digits * json_detail::kExactFloatPowersOfTen[n.power];
      return true;
    }
    return NearestFloat(out);
  }
  bool GetBool() const;
  std::optional<bool> TryGetBool() const noexcept;

  // Compact JSON text of this value; numbers are written as they were read.
  std::string ToJson() const;

 protected:
  JsonView(const json_detail::Document* doc, const json_detail::Node* node) : doc_(doc), node_(node) {}
  const json_detail::Node& node() const { return *node_; }
  const json_detail::Node& RequireContainer(JsonType type, const char* operation) const;
  const json_detail::Entry* FindEntry(std::string_view key) const noexcept;
  [[noreturn]] static void ThrowWrongType(const char* operation, JsonType type);
  // TryGetFloat for a floating-point number of any other form.
  bool NearestFloat(float& out) const noexcept;

  const json_detail::Document* doc_;
  const json_detail::Node* node_;  // the document's root, or the value of one of its entries

  friend struct json_detail::MemberReader;
  friend struct json_detail::ElementReader;
};

struct JsonMember {
  std::string_view key;
  JsonView value;
};

namespace json_detail {

// What enumerating an entry yields, for each kind of range.
struct MemberReader {
  using Item = JsonMember;
  static JsonMember Read(const Document* doc, const Entry* e) {
    return {doc->TextOf(e->keyOffset, e->keyLength), JsonView(doc, &e->value)};
  }
};
struct KeyReader {
  using Item = std::string_view;
  static std::string_view Read(const Document* doc, const Entry* e) { return doc->TextOf(e->keyOffset, e->keyLength); }
};
struct ElementReader {
  using Item = JsonView;
  static JsonView Read(const Document* doc, const Entry* e) { return JsonView(doc, &e->value); }
};

}  // namespace json_detail

// A range over a container's entries, in document order: members (key and value), keys, or
// elements. Valid while the document lives and is not modified.
template <typename Reader>
class JsonEntryRange {
 public:
  using Item = typename Reader::Item;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;

    iterator() = default;
    iterator(const json_detail::Document* doc, const json_detail::Entry* at) : doc_(doc), at_(at) {}
    Item operator*() const { return Reader::Read(doc_, at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const json_detail::Document* doc_ = nullptr;
    const json_detail::Entry* at_ = nullptr;
  };

  iterator begin() const { return {doc_, first_}; }
  iterator end() const { return {doc_, first_ + count_}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  friend class JsonView;
  JsonEntryRange(const json_detail::Document* doc, const json_detail::Node& n)
      : doc_(doc), first_(doc->entries.data() + n.offset), count_(n.length) {}
  const json_detail::Document* doc_;
  const json_detail::Entry* first_;
  std::size_t count_;
};

inline JsonMemberRange JsonView::Members() const {
  return JsonMemberRange(doc_, RequireContainer(JsonType::Object, "enumerate the members of"));
}
inline JsonKeyRange JsonView::Keys() const {
  return JsonKeyRange(doc_, RequireContainer(JsonType::Object, "enumerate the keys of"));
}
inline JsonElementRange JsonView::Elements() const {
  return JsonElementRange(doc_, RequireContainer(JsonType::Array, "enumerate the elements of"));
}

// A JSON value that shares ownership of its document. Copies are cheap and behave as
// independent values: modifying one never changes another (the document is copied on the
// first write while shared). Modifying a value invalidates the views and ranges taken from it.
class JsonValue : public JsonView {
 public:
  // A null value.
  JsonValue() = default;
  // An owning handle on the value a view shows. Only valid while `owner` holds the view's
  // document; used to keep a member beyond the enumeration that found it.
  JsonValue(const JsonValue& owner, JsonView view);

  // Parses a whole JSON text (one value, surrounding blanks allowed).
  // Parse throws JsonError with the reason; TryParse returns none.
  static JsonValue Parse(std::string_view text);
  static std::optional<JsonValue> TryParse(std::string_view text) noexcept;

  // An empty object to build with the Set... operations.
  static JsonValue Object();

  // Owning forms of the lookups of JsonView.
  JsonValue Get(std::string_view key) const;
  std::optional<JsonValue> TryGet(std::string_view key) const noexcept;
  JsonValue At(std::size_t index) const;

  // Building: set a member of this object (throws JsonError when this is not an object).
  // An existing member (its last occurrence) is replaced in place; a new one is appended.
  // A floating-point number keeps the shortest text that reads back to the same double and
  // reads as a float; a non-finite one (NaN, infinity) has no JSON form and is stored as null.
  void SetNumber(std::string_view key, double value);
  void SetInteger(std::string_view key, std::int64_t value);
  void SetString(std::string_view key, std::string_view value);
  void SetBool(std::string_view key, bool value);
  void SetNull(std::string_view key);

 private:
  explicit JsonValue(std::shared_ptr<json_detail::Document> doc);
  json_detail::Node& PrepareMember(std::string_view key);

  std::shared_ptr<json_detail::Document> owner_;
};

}  // namespace engine
