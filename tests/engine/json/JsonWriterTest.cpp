// JsonValue's string writer against nlohmann-json's, the escaper it replaced: the same text for
// every escape, for valid and invalid UTF-8 (each ill-formed part one U+FFFD), in keys and
// values, on a table of cases and on random bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "engine/json/JsonValue.h"

namespace engine {
namespace {

std::string Reference(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string WrittenValue(const std::string& s) {
  auto v = JsonValue::Object();
  v.SetString("k", s);
  return v.ToJson();
}

std::string WrittenKey(const std::string& s) {
  auto v = JsonValue::Object();
  v.SetBool(s, true);
  return v.ToJson();
}

void ExpectSameAsReference(const std::string& s) {
  const std::string expected = Reference(s);
  EXPECT_EQ(WrittenValue(s), "{\"k\":" + expected + "}") << testing::PrintToString(s);
  EXPECT_EQ(WrittenKey(s), "{" + expected + ":true}") << testing::PrintToString(s);
}

TEST(JsonWriter, EscapesAsTheReferenceWriterDoes) {
  const std::string cases[] = {
      "",
      "plain text / slash",
      "quote \" and backslash \\",
      "\b\f\n\r\t",
      std::string("nul \0 inside", 12),
      "\x01\x1f\x7f",
      "接受 😀 é",                           // two-, three- and four-byte sequences
      "\x80",                                // a lone continuation byte
      "\xC0\xAF",                            // overlong '/'
      "\xE0\x80\x80",                        // overlong three-byte form
      "\xED\xA0\x80",                        // a UTF-16 surrogate
      "\xF4\x90\x80\x80",                    // beyond U+10FFFF
      "\xF5\xFF\xFE",                        // bytes that never start a sequence
      "cut \xE6\x8E",                        // a sequence cut short at the end
      "\xE6\x41 and \xF0\x9F\x98 then A",    // bad continuations, then text read again
      "\xC3\xA9\xC3",                        // a valid sequence, then a cut one
  };
  for (const auto& s : cases) ExpectSameAsReference(s);
  ExpectSameAsReference([] {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    return all;
  }());
}

TEST(JsonWriter, RandomBytesGiveTheReferenceText) {
  std::mt19937 random(20261226);
  // Mostly the bytes that matter: UTF-8 leads and continuations, escapes, ASCII.
  const std::string alphabet = "a\"\\\n\x01\x7f\x80\x8f\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xe1\xed\xee\xef\xf0\xf1\xf4\xf5\xff";
  for (int n = 0; n < 20000; ++n) {
    std::string s(random() % 12, ' ');
    for (auto& c : s)
      c = random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
    ExpectSameAsReference(s);
    if (HasFailure()) break;
  }
}

TEST(JsonWriter, WrittenStringsReadBackUnchanged) {
  const std::string s = "line\nquote\" 接受 \x01 back\\slash";
  const auto back = JsonValue::Parse(WrittenValue(s));
  EXPECT_EQ(back.Get("k").GetString(), s);
}

}  // namespace
}  // namespace engine
