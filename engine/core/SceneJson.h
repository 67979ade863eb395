#pragma once
// Reading scene-file JSON leniently (internal to engine/core): a value of the wrong type reads
// as the fallback, and any number (integer or not) reads as a number. Scene files are data
// from outside: nothing here throws.
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json/JsonValue.h"

namespace engine::scenejson {

// Any JSON number as a double, integer literals included; none for every other type.
inline std::optional<double> Number(const JsonView& v) {
  if (!v.IsNumber()) return std::nullopt;
  if (auto d = v.TryGetDouble()) return d;
  const std::string_view text = v.Text();
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number as an int: the fraction dropped, values beyond int's range held at its ends.
inline std::optional<int> Integer(const JsonView& v) {
  const auto d = Number(v);
  if (!d) return std::nullopt;
  if (*d >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (*d <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(*d);
}

inline std::optional<JsonView> Member(const JsonView& object, std::string_view key) {
  return object.IsObject() ? object.TryGet(key) : std::nullopt;
}

inline std::string String(const JsonView& object, std::string_view key, std::string_view fallback) {
  const auto v = Member(object, key);
  const auto s = v ? v->TryGetString() : std::nullopt;
  return std::string(s ? *s : fallback);
}

inline bool Bool(const JsonView& object, std::string_view key, bool fallback) {
  const auto v = Member(object, key);
  const auto b = v ? v->TryGetBool() : std::nullopt;
  return b ? *b : fallback;
}

}  // namespace engine::scenejson
