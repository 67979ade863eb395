/*
 * Checks JSON reading, building and writing through JsonValue, which keeps a document alive, and
 * JsonView, which refers into one. Parameterized suites run tables of malformed text, numbers and
 * leaves through the same assertions, and single tests cover objects, ownership, edits and size.
 * Numbers keep the text they were written with, and that text decides whether they read as
 * floating point. Reads through Get, At and the typed getters throw JsonError on a mismatch, where
 * the Try forms give an empty optional. A view is usable only while some value holds its document,
 * so the tests keep the parsed value in scope.
 */
#include "engine/json/JsonValue.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using engine::JsonError;
using engine::JsonType;
using engine::JsonValue;
using engine::JsonView;

namespace {

// Copies the views into strings, so that the result can be compared with a plain list and does not
// depend on the document's lifetime.
std::vector<std::string> KeysOf(const JsonView& v) {
  std::vector<std::string> keys;
  for (std::string_view k : v.Keys()) keys.emplace_back(k);
  return keys;
}

// --- text that must not parse ---

struct BadText {
  // Becomes the suffix of the test's name, so it has to be unique in the table and made of
  // characters GoogleTest accepts.
  const char* name;
  // A std::string and not a char pointer, so that a case can contain a NUL byte, as NullThenNul
  // does.
  std::string text;
};

// GoogleTest finds this by argument type when it prints a parameter. The name is printed because
// the text may be huge: TooDeep has 10000 brackets.
void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }

class JsonRejects : public testing::TestWithParam<BadText> {};

// Both entry points get the same text, so they cannot disagree about what is valid.
TEST_P(JsonRejects, TryParseGivesNoneAndParseThrowsWithAReason) {
  EXPECT_FALSE(JsonValue::TryParse(GetParam().text).has_value());
  try {
    JsonValue::Parse(GetParam().text);
    // Reached only if Parse returned. An exception of another type is not caught below and fails
    // the test as well.
    FAIL() << "parsed: " << GetParam().text;
  } catch (const JsonError& e) {
    EXPECT_NE(std::string(e.what()).find("invalid JSON"), std::string::npos) << e.what();
  }
}

// Several cases sit one step past a limit: 18446744073709551616 is 2^64, one more than 64 unsigned
// bits hold, and -9223372036854775809 is one below the smallest signed value.
// 1.7976931348623159e308 is just above the largest double and must be refused, not read as
// infinity. The explicit length 5 in NullThenNul keeps the NUL, which a plain literal conversion
// would cut off.
INSTANTIATE_TEST_SUITE_P(Malformed, JsonRejects,
    testing::Values(BadText{"Empty", ""}, BadText{"Blank", "  \n"}, BadText{"Unclosed", "{\"a\":1"},
                    BadText{"UnclosedArray", "[1,2"}, BadText{"TrailingComma", "{\"a\":1,}"},
                    BadText{"MissingColon", "{\"a\" 1}"}, BadText{"SingleQuotes", "{'a':1}"},
                    BadText{"LeadingZero", "{\"a\":01}"}, BadText{"BareDot", "{\"a\":1.}"},
                    BadText{"LoneMinus", "{\"a\":-}"}, BadText{"TwoDots", "{\"a\":1.2.3}"},
                    BadText{"BadAtom", "{\"a\":tru}"}, BadText{"BadNull", "nul"},
                    BadText{"TrailingText", "{\"a\":1} x"}, BadText{"TrailingBrace", "{}}"},
                    BadText{"TrailingAfterScalar", "5 x"}, BadText{"TrailingAfterString", "\"s\" x"},
                    BadText{"LoneSurrogateKey", "{\"\\ud800\":1}"}, BadText{"BadEscapeInKey", "{\"a\\qb\":1}"}, BadText{"InvalidUtf8", "\"\xff\""},
                    BadText{"BadEscape", "\"\\q\""}, BadText{"BeyondDoubleRange", "{\"a\":1e400}"},
                    BadText{"IntegerBeyond64Bits", "[123456789012345678901234567890]"},
                    BadText{"TooDeep", std::string(5000, '[') + std::string(5000, ']')},
                    BadText{"JustBeyondDoubleRange", "[1.7976931348623159e308]"},
                    BadText{"ManyDigitsBeyondDoubleRange", "[17976931348623159000000000.0e300]"},
                    BadText{"UnsignedBeyond64Bits", "[18446744073709551616]"},
                    BadText{"SignedBeyond64Bits", "[-9223372036854775809]"},
                    BadText{"LetterAfterNumber", "[1.5x]"}, BadText{"ColonAfterNumber", "[1.5:2]"},
                    BadText{"ExponentWithoutDigits", "[1e]"}, BadText{"SignedExponentWithoutDigits", "[1e+]"},
                    BadText{"DotBeforeExponent", "[1.e5]"}, BadText{"BareFraction", "[.5]"},
                    BadText{"TwoZeros", "[00]"}, BadText{"NegativeLeadingZero", "{\"a\":-01}"},
                    BadText{"PlusSign", "[+1]"}, BadText{"FractionalExponent", "[1e5.5]"},
                    BadText{"TextBeforeFaceData", "face{\"blendShapes\":{}}"},
                    // Root atoms followed by letters: read as the bare atom before.
                    BadText{"FalseThenLetter", "falsex"}, BadText{"NullThenLetterAndBlank", "nullx "},
                    BadText{"TrueThenLetters", "trueabc"}, BadText{"NullThenDigit", "null1"},
                    BadText{"FalseThenBrace", "false}"}, BadText{"NullThenNul", std::string("null\0", 5)},
                    BadText{"NumberThenLetter", "12x"}, BadText{"FractionThenLetter", "1.5e3q"},
                    BadText{"StringThenLetter", "\"s\"x"}, BadText{"AtomThenBlankThenLetter", "true x"}),
    [](const testing::TestParamInfo<BadText>& i) { return std::string(i.param.name); });

// --- numbers: text as written, float only with a fraction or an exponent ---

struct NumberCase {
  const char* name;
  const char* written;
  // The expected double, or nullopt when the text has neither fraction nor exponent: "1" reads as
  // no float, "1.0" and "1e0" both read as 1.
  std::optional<double> asFloat;
};

// Prints the number as written, which says more in a failure than the case's name.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.written; }

class JsonNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumbers, KeepTheirTextAndReadAsFloatOnlyWhenWrittenAsOne) {
  const NumberCase& c = GetParam();
  // The blank before the brace checks that the number's text stops at its last character and takes
  // no white space along.
  const JsonValue doc = JsonValue::Parse(std::string("{\"v\": ") + c.written + " }");
  const JsonView v = doc.Get("v");
  EXPECT_TRUE(v.IsNumber());
  EXPECT_FALSE(v.IsString());
  EXPECT_EQ(v.Text(), c.written);
  // Compares the optionals exactly, so a wrong last bit fails here. Since -0.0 equals 0.0, the
  // sign of zero needs the separate test below.
  EXPECT_EQ(v.TryGetDouble(), c.asFloat);
  if (c.asFloat) {
    EXPECT_DOUBLE_EQ(v.GetDouble(), *c.asFloat);
    // The expected value is rounded twice, to double and then to float, so the comparison allows a
    // few units in the last place. The exact float is tested further down.
    EXPECT_FLOAT_EQ(v.GetFloat(), static_cast<float>(*c.asFloat));
  } else {
    EXPECT_THROW(v.GetDouble(), JsonError);
    EXPECT_FALSE(v.TryGetFloat().has_value());
  }
  // A number is never read as a string.
  EXPECT_FALSE(v.TryGetString().has_value());
  EXPECT_THROW(v.GetString(), JsonError);
}

// The values probe where conversion gets hard. 9007199254740993 is 2^53 + 1, halfway between two
// doubles, and goes to the even one, 9007199254740992. 1e22 is the largest power of ten a double
// holds exactly, so 1e23 has to be rounded. Numbers too small for a double read as 0, whereas
// numbers too large do not parse at all.
INSTANTIATE_TEST_SUITE_P(Written, JsonNumbers,
    testing::Values(NumberCase{"One", "1", std::nullopt}, NumberCase{"Zero", "0", std::nullopt},
                    NumberCase{"MinusZero", "-0", std::nullopt},
                    NumberCase{"LargestUnsigned", "18446744073709551615", std::nullopt},
                    NumberCase{"SmallestSigned", "-9223372036854775808", std::nullopt},
                    NumberCase{"OnePointZero", "1.0", 1.0}, NumberCase{"Exponent", "1e0", 1.0},
                    NumberCase{"SignedExponent", "-0.5E+2", -50.0}, NumberCase{"TrailingZeros", "0.250", 0.25},
                    NumberCase{"SmallExponent", "1.2e-05", 1.2e-05}, NumberCase{"FaceValue", "0.123456", 0.123456},
                    NumberCase{"SevenFractionDigits", "-9.1234567", -9.1234567},
                    NumberCase{"EightFractionDigits", "0.12345678", 0.12345678},
                    NumberCase{"UpperCaseExponent", "1E5", 1e5}, NumberCase{"MinusZeroFraction", "-0.0", -0.0},
                    NumberCase{"ManyDigits", "0.12345678901234567", 0.12345678901234567},
                    NumberCase{"BeyondExactDigits", "9007199254740993.0", 9007199254740992.0},
                    NumberCase{"LargestExactPower", "1e22", 1e22}, NumberCase{"BeyondExactPowers", "1e23", 1e23},
                    NumberCase{"Subnormal", "4.9e-324", 4.9e-324}, NumberCase{"BelowDoubleRange", "1e-400", 0.0},
                    NumberCase{"LongIntegerPart", "123456789012345678.5", 123456789012345678.5},
                    NumberCase{"MoreThan19Digits", "1560.8312918027316383791", 1560.8312918027316383791},
                    NumberCase{"MoreThan19DigitsBelowOne", "0.12345678901234567890123", 0.12345678901234567890123},
                    NumberCase{"MoreThan19DigitsBelowDoubleRange", "0.00000000000000000001234e-400", 0.0}),
    [](const testing::TestParamInfo<NumberCase>& i) { return std::string(i.param.name); });

// signbit is needed because -0.0 == 0.0. "-0e5" counts as a float through its exponent, and
// "-1e-400" underflows to zero but must keep its minus.
TEST(JsonNumbers, SignOfZeroIsKept) {
  const JsonValue doc = JsonValue::Parse("[-0.0, 0.0, -0e5, -1e-400]");
  EXPECT_TRUE(std::signbit(doc.At(0).GetDouble()));
  EXPECT_FALSE(std::signbit(doc.At(1).GetDouble()));
  EXPECT_TRUE(std::signbit(doc.At(2).GetDouble()));
  EXPECT_TRUE(std::signbit(doc.At(3).GetFloat()));
}

// Numbers of every shape (digits on either side of the point, exponents of either sign, blanks
// after them) read as the nearest double, as the C library reads them, and keep their text.
TEST(JsonNumbers, ReadAsTheNearestDouble) {
  // The fixed seed makes a failure repeatable from run to run.
  std::mt19937_64 random(20251223);
  auto digits = [&random](std::string& out, int count) {
    for (int i = 0; i < count; ++i) out += static_cast<char>('0' + random() % 10);
  };
  std::vector<std::string> written;
  std::string text = "[";
  for (int i = 0; i < 4000; ++i) {
    std::string n = random() % 2 ? "-" : "";
    // From 0 to 11 digits. Zero digits become a single '0', and otherwise the first digit is 1 to
    // 9, because JSON allows no leading zeros.
    const int integerDigits = static_cast<int>(random() % 12);
    if (integerDigits == 0) {
      n += '0';
    } else {
      n += static_cast<char>('1' + random() % 9);
      digits(n, integerDigits - 1);
    }
    n += '.';
    // At least one fraction digit, so each number is written as a float. With up to 11 digits
    // before the point and 20 after it, there can be 31 digits, far more than 64 bits can hold.
    digits(n, 1 + static_cast<int>(random() % 20));
    // About a third get an exponent from 0 to 39 of either sign. The largest results stay near
    // 1e50, well within double but beyond float.
    if (random() % 3 == 0) n += (random() % 2 ? "e-" : "E+") + std::to_string(random() % 40);
    written.push_back(n);
    // Every seventh number is followed by a blank and a newline, so numbers end at white space as
    // well as at a comma or the bracket.
    text += (i ? "," : "") + n + (i % 7 == 0 ? " \n" : "");
  }
  text += "]";
  const JsonValue doc = JsonValue::Parse(text);
  ASSERT_EQ(doc.Count(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    const JsonView v = doc.At(i);
    EXPECT_EQ(v.Text(), written[i]);
    const double expected = std::strtod(written[i].c_str(), nullptr);
    // Compared as bits, so that -0.0 and 0.0 differ and no rounding error is tolerated.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.GetDouble()), std::bit_cast<std::uint64_t>(expected)) << written[i];
    // In single precision: the float nearest to the text, not the double rounded again.
    const float nearest = std::strtof(written[i].c_str(), nullptr);
    // strtof gives infinity beyond the float range, and there TryGetFloat has to give nothing.
    EXPECT_EQ(v.TryGetFloat(), std::isfinite(nearest) ? std::optional<float>(nearest) : std::nullopt) << written[i];
  }
}

// Just above the midpoint between the floats 1 and 1 + 2^-23: its nearest double is the
// midpoint itself, which rounds to even (1) when narrowed; the nearest float is the one above.
TEST(JsonNumbers, FloatIsNearestToTheTextNotToTheDouble) {
  // The midpoint is 1.000000059604644775390625. The first number lies just above it and the second
  // just below, so their nearest floats differ although both are within a hair of the same double.
  const JsonValue v = JsonValue::Parse("[1.0000000596046447753906251, 1.0000000596046447753906249]");
  EXPECT_EQ(static_cast<float>(v.At(0).GetDouble()), 1.0f);
  EXPECT_EQ(v.At(0).GetFloat(), std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(v.At(1).GetFloat(), 1.0f);
}

// The range is checked for the type asked for: 1e300 is a valid document and a fine double, and
// only the float reads refuse it.
TEST(JsonNumbers, BeyondFloatRangeReadsAsDoubleButNotAsFloat) {
  const JsonValue v = JsonValue::Parse("1e300");
  EXPECT_DOUBLE_EQ(*v.TryGetDouble(), 1e300);
  EXPECT_FALSE(v.TryGetFloat().has_value());
  EXPECT_THROW(v.GetFloat(), JsonError);
}

// --- leaves of every kind ---

struct LeafCase {
  const char* name;
  const char* json;
  JsonType type;
  // What Text gives: the decoded content for a string, the literal word for a boolean.
  const char* text;
  bool isString;
};

void PrintTo(const LeafCase& c, std::ostream* os) { *os << c.name; }

class JsonLeaves : public testing::TestWithParam<LeafCase> {};

TEST_P(JsonLeaves, TextFormAndStringTest) {
  const LeafCase& c = GetParam();
  // Each leaf is read as the whole document and again as an array element, since a root scalar
  // ends at the end of the text and an element at a bracket.
  for (const std::string& wrapped : {std::string(c.json), "[" + std::string(c.json) + "]"}) {
    const JsonValue doc = JsonValue::Parse(wrapped);
    // v refers into doc, so doc has to stay in scope for the checks below.
    const JsonView v = doc.IsArray() ? doc.At(0) : doc;
    EXPECT_EQ(v.type(), c.type) << wrapped;
    EXPECT_EQ(v.Text(), c.text) << wrapped;
    EXPECT_EQ(v.IsString(), c.isString) << wrapped;
    EXPECT_EQ(v.TryGetString().has_value(), c.isString) << wrapped;
    // Holds for the quoted "0.25" too: a string that looks like a number is not converted.
    EXPECT_FALSE(v.TryGetDouble().has_value()) << wrapped;
    EXPECT_THROW(v.Count(), JsonError) << wrapped;
    EXPECT_THROW(v.Has("x"), JsonError) << wrapped;
    EXPECT_THROW(v.Get("x"), JsonError) << wrapped;
    // Unlike Has and Get, TryGet does not throw on a value that is no object. It gives nothing, as
    // it does for a missing key.
    EXPECT_FALSE(v.TryGet("x").has_value()) << wrapped;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JsonLeaves,
    testing::Values(LeafCase{"NumericString", "\"0.25\"", JsonType::String, "0.25", true},
                    LeafCase{"EmptyString", "\"\"", JsonType::String, "", true},
                    LeafCase{"Escapes", "\"a\\\"b\\\\c\\nd\\u00e9\\ud83d\\ude00\"", JsonType::String,
                             "a\"b\\c\nd\xc3\xa9\xf0\x9f\x98\x80", true},
                    LeafCase{"True", "true", JsonType::Boolean, "true", false},
                    LeafCase{"False", " false ", JsonType::Boolean, "false", false},
                    LeafCase{"Null", "null", JsonType::Null, "", false}),
    [](const testing::TestParamInfo<LeafCase>& i) { return std::string(i.param.name); });

// There is no truth value for numbers: 1 is not taken for true.
TEST(JsonLeaves, BooleansReadAsBooleansOnly) {
  const JsonValue doc = JsonValue::Parse("[true, 1]");
  EXPECT_TRUE(doc.At(0).GetBool());
  EXPECT_FALSE(doc.At(1).TryGetBool().has_value());
  EXPECT_THROW(doc.At(1).GetBool(), JsonError);
}

// Text throws for objects and arrays, so code that walks mixed values must test for a container
// first, or use ToJson.
TEST(JsonLeaves, ContainersHaveNoTextForm) {
  const JsonValue doc = JsonValue::Parse("{\"o\":{},\"a\":[]}");
  EXPECT_THROW(doc.Get("o").Text(), JsonError);
  EXPECT_THROW(doc.Get("a").Text(), JsonError);
  EXPECT_THROW(doc.Get("o").GetString(), JsonError);
}

TEST(JsonLeaves, DefaultValueIsNull) {
  const JsonValue v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Text(), "");
  // Text and ToJson differ for null: only the written form spells the word out.
  EXPECT_EQ(v.ToJson(), "null");
  EXPECT_THROW(v.Count(), JsonError);
}

// --- objects ---

TEST(JsonObjects, KeysComeInDocumentOrder) {
  const JsonValue doc = JsonValue::Parse(R"({"mouthSmile_L":0.5,"jawOpen":0.4,"browInnerUp":"0.1","a":null})");
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"mouthSmile_L", "jawOpen", "browInnerUp", "a"}));
  EXPECT_EQ(doc.Count(), 4u);
  std::vector<std::string> texts;
  // Each member gives a key and a view of its value. Text serves numbers, strings and null alike,
  // so the loop needs no test of the type.
  for (const auto& [key, value] : doc.Members()) texts.emplace_back(std::string(key) + "=" + std::string(value.Text()));
  EXPECT_EQ(texts, (std::vector<std::string>{"mouthSmile_L=0.5", "jawOpen=0.4", "browInnerUp=0.1", "a="}));
}

TEST(JsonObjects, MembersAreFoundByExactKey) {
  const JsonValue doc = JsonValue::Parse(R"({"x":"0.5","X":1.5,"a\nb":true,"\u00e9":2.0,"":3.0})");
  EXPECT_TRUE(doc.Has("x"));
  EXPECT_TRUE(doc.Has("a\nb"));
  EXPECT_TRUE(doc.Has("\xc3\xa9"));
  EXPECT_TRUE(doc.Has(""));
  EXPECT_FALSE(doc.Has("y"));
  EXPECT_FALSE(doc.Has("x "));
  EXPECT_EQ(doc.Get("x").GetString(), "0.5");
  EXPECT_DOUBLE_EQ(doc.Get("X").GetDouble(), 1.5);
  EXPECT_DOUBLE_EQ(doc.Get("").GetDouble(), 3.0);
  EXPECT_THROW(doc.Get("y"), JsonError);
  EXPECT_FALSE(doc.TryGet("y").has_value());
}

// Keys of every length around the reader's eight-byte scan, with and without escapes.
TEST(JsonObjects, KeysOfAnyLengthAndEscapes) {
  // Each pair is the key as written and the key as decoded. Lengths 7, 8 and 9 lie on both sides
  // of the eight-byte step, and the escapes fall within the first eight characters or after them.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"", ""}, {"a", "a"}, {"abcdefg", "abcdefg"}, {"abcdefgh", "abcdefgh"}, {"abcdefghi", "abcdefghi"},
      {"mouthShrugLower_abcdef", "mouthShrugLower_abcdef"}, {"abcdefghij\\\"klm", "abcdefghij\"klm"},
      {"\\u0041bcdefgh\\n", "Abcdefgh\n"}, {"abcdefgh\\/", "abcdefgh/"}};
  std::string text = "{";
  // Member i gets the value i.5, for instance "3.5" for the fourth, so a value that ends up under
  // the wrong key shows.
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? ",\"" : "\"") + keys[i].first + "\":" + std::to_string(i) + ".5";
  text += "}";
  const JsonValue doc = JsonValue::Parse(text);
  ASSERT_EQ(doc.Count(), keys.size()) << text;
  std::size_t i = 0;
  for (const auto& [key, value] : doc.Members()) {
    EXPECT_EQ(key, keys[i].second) << text;
    EXPECT_EQ(value.Text(), std::to_string(i) + ".5");
    // Looks the key up in decoded form and must reach the same member the enumeration gave.
    EXPECT_EQ(doc.Get(keys[i].second).Text(), value.Text());
    ++i;
  }
}

// Lookup and enumeration treat repeats differently: Get gives 0.4, the last one, while Keys, Count
// and ToJson keep all three members. A caller that needs one value per key must not just loop over
// Members.
TEST(JsonObjects, DuplicateKeysStayInTheEnumerationAndLookupFindsTheLast) {
  const JsonValue doc = JsonValue::Parse(R"({"jawOpen":0.1,"teeth_jawOpen":0.2,"jawOpen":0.4})");
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"jawOpen", "teeth_jawOpen", "jawOpen"}));
  EXPECT_EQ(doc.Count(), 3u);
  EXPECT_EQ(doc.Get("jawOpen").Text(), "0.4");
  EXPECT_EQ(doc.ToJson(), R"({"jawOpen":0.1,"teeth_jawOpen":0.2,"jawOpen":0.4})");
}

TEST(JsonObjects, EmptyContainers) {
  const JsonValue doc = JsonValue::Parse(R"({"blendShapes":{},"list":[]})");
  EXPECT_EQ(doc.Get("blendShapes").Count(), 0u);
  EXPECT_TRUE(doc.Get("blendShapes").Members().empty());
  EXPECT_EQ(doc.Get("list").Count(), 0u);
  // An index equal to the count is out of range, so 0 already throws for an empty array.
  EXPECT_THROW(doc.Get("list").At(0), JsonError);
}

TEST(JsonObjects, ObjectOperationsFailOnArrays) {
  const JsonValue doc = JsonValue::Parse("[1.5,\"a\",{\"k\":[true]}]");
  EXPECT_EQ(doc.Count(), 3u);
  // Has throws on an array and does not answer false, so asking the wrong kind of value is not
  // mistaken for a missing key.
  EXPECT_THROW(doc.Has("k"), JsonError);
  EXPECT_THROW(doc.Keys(), JsonError);
  EXPECT_THROW(doc.Members(), JsonError);
  EXPECT_TRUE(doc.At(2).Get("k").At(0).GetBool());
  EXPECT_THROW(doc.At(3), JsonError);
  std::vector<std::string> texts;
  // Text would throw for the object, so that element goes through ToJson. The string element comes
  // out without its quotes.
  for (JsonView e : doc.Elements()) texts.emplace_back(e.IsObject() ? e.ToJson() : std::string(e.Text()));
  EXPECT_EQ(texts, (std::vector<std::string>{"1.5", "a", R"({"k":[true]})"}));
  EXPECT_THROW(doc.At(2).Elements(), JsonError);
}

// The reads the face-data handling relies on: "orientation" members are strings holding
// numbers; a JSON number there does not read as a string.
TEST(JsonObjects, FaceDataMessage) {
  const JsonValue msg = JsonValue::Parse(R"({
    "blendShapes": {"eyeBlink_L": 0.25, "jawOpen": "0.5", "mouthClose": 1, "cheekPuff": true},
    "orientation": {"x": "0.1", "y": "-0.2", "z": "0.3", "w": "0.9"}
  })");
  // Takes the nested object as a value in its own right, which then answers the same calls as a
  // whole document.
  const JsonValue shapes = msg.Get("blendShapes");
  EXPECT_EQ(KeysOf(shapes), (std::vector<std::string>{"eyeBlink_L", "jawOpen", "mouthClose", "cheekPuff"}));
  EXPECT_EQ(shapes.Get("jawOpen").Text(), "0.5");
  // Text reads any leaf, so shape values may arrive as numbers, strings or booleans. GetString,
  // used for the orientation, accepts strings only.
  EXPECT_EQ(shapes.Get("mouthClose").Text(), "1");
  EXPECT_EQ(shapes.Get("cheekPuff").Text(), "true");
  EXPECT_EQ(msg.Get("orientation").Get("y").GetString(), "-0.2");

  const JsonValue numeric = JsonValue::Parse(R"({"blendShapes":{},"orientation":{"x":0.5}})");
  // Three ways a message can be wrong end in the same exception type: a number where a string
  // belongs, a missing member, and a number where an object belongs.
  EXPECT_THROW(numeric.Get("orientation").Get("x").GetString(), JsonError);
  EXPECT_THROW(numeric.Get("orientation").Get("y"), JsonError);
  EXPECT_THROW(JsonValue::Parse(R"({"blendShapes":5})").Get("blendShapes").Members(), JsonError);
}

// --- ownership ---

TEST(JsonOwnership, MembersOutliveTheMessageTheyCameFrom) {
  std::optional<JsonValue> kept;
  {
    const JsonValue msg = JsonValue::Parse(R"({"left_shoulder":{"x":0.6,"y":0.5,"z":0.0}})");
    // Building a JsonValue from the document and a view into it keeps the document alive. A bare
    // view stored here would dangle once msg is gone.
    for (const auto& member : msg.Members()) kept = JsonValue(msg, member.value);
    EXPECT_EQ(msg.Get("left_shoulder").Get("x").Text(), "0.6");
  }
  ASSERT_TRUE(kept.has_value());
  EXPECT_DOUBLE_EQ(kept->Get("y").GetDouble(), 0.5);
  EXPECT_EQ(kept->ToJson(), R"({"x":0.6,"y":0.5,"z":0.0})");
}

TEST(JsonOwnership, AViewOfAnotherDocumentIsRefused) {
  const JsonValue a = JsonValue::Parse("{\"k\":1}");
  const JsonValue b = JsonValue::Parse("{\"k\":1}");
  // Equal text is not enough: b's view refers into b's document, and keeping a alive would do
  // nothing for it.
  EXPECT_THROW(JsonValue(a, b.Get("k")), JsonError);
}

// --- building ---

TEST(JsonBuilding, NumbersSetFromFloatsReadBackAsFloats) {
  JsonValue o = JsonValue::Object();
  // Stored with the shortest text that reads back as the same double: 40.0 / 100.0 becomes "0.4".
  o.SetNumber("jawOpen", 40.0 / 100.0);
  o.SetNumber("eyeBlink_L", 0.0);
  o.SetNumber("tiny", 1e-7);
  EXPECT_EQ(KeysOf(o), (std::vector<std::string>{"jawOpen", "eyeBlink_L", "tiny"}));
  EXPECT_EQ(o.Get("jawOpen").Text(), "0.4");
  EXPECT_EQ(o.Get("eyeBlink_L").Text(), "0");
  // This 0 reads as a double although its text has no fraction, because it was set with SetNumber.
  // Written out and parsed again, it would be the plain integer 0, which TryGetDouble refuses.
  EXPECT_DOUBLE_EQ(*o.Get("eyeBlink_L").TryGetDouble(), 0.0);
  EXPECT_DOUBLE_EQ(*o.Get("tiny").TryGetDouble(), 1e-7);
  EXPECT_EQ(o.ToJson(), R"({"jawOpen":0.4,"eyeBlink_L":0,"tiny":1e-07})");
}

TEST(JsonBuilding, SettingAnExistingKeyReplacesItInPlace) {
  JsonValue o = JsonValue::Object();
  o.SetNumber("a", 0.1);
  o.SetNumber("b", 0.2);
  // The replaced member keeps its place at the front, so the order of keys does not depend on how
  // often one was set.
  o.SetNumber("a", 0.3);
  EXPECT_EQ(o.Count(), 2u);
  EXPECT_EQ(o.ToJson(), R"({"a":0.3,"b":0.2})");
}

TEST(JsonBuilding, EveryKindOfMember) {
  JsonValue o = JsonValue::Object();
  o.SetInteger("i", -42);
  o.SetString("s", "quote\" slash\\ line\n");
  o.SetBool("t", true);
  o.SetNull("n");
  // JSON has no form for NaN or infinity, so both are stored as null and not as text that no
  // parser would take.
  o.SetNumber("nan", std::nan(""));
  o.SetNumber("inf", HUGE_VAL);
  EXPECT_EQ(o.Get("i").Text(), "-42");
  // An integer stays an integer, in contrast to the 0.0 set with SetNumber above.
  EXPECT_FALSE(o.Get("i").TryGetDouble().has_value());
  EXPECT_TRUE(o.Get("nan").IsNull());
  EXPECT_TRUE(o.Get("inf").IsNull());
  const std::string json = o.ToJson();
  EXPECT_EQ(json, R"({"i":-42,"s":"quote\" slash\\ line\n","t":true,"n":null,"nan":null,"inf":null})");
  // What we write reads back the same.
  EXPECT_EQ(JsonValue::Parse(json).ToJson(), json);
  EXPECT_EQ(JsonValue::Parse(json).Get("s").GetString(), "quote\" slash\\ line\n");
}

// A default value is null, not an empty object, and setting a member does not turn it into one.
// Building starts from JsonValue::Object().
TEST(JsonBuilding, OnlyObjectsTakeMembers) {
  JsonValue v;
  EXPECT_THROW(v.SetNumber("a", 1.0), JsonError);
  JsonValue array = JsonValue::Parse("[1]");
  EXPECT_THROW(array.SetNumber("a", 1.0), JsonError);
}

TEST(JsonBuilding, CopiesAreIndependentValues) {
  JsonValue a = JsonValue::Object();
  a.SetNumber("x", 0.5);
  // Changes to b, both the replaced x and the added y, must not show in a.
  JsonValue b = a;
  b.SetNumber("x", 0.75);
  b.SetNumber("y", 0.25);
  EXPECT_EQ(a.ToJson(), R"({"x":0.5})");
  EXPECT_EQ(b.ToJson(), R"({"x":0.75,"y":0.25})");
}

TEST(JsonBuilding, ExtendingANestedObjectOfAParsedMessage) {
  JsonValue root = JsonValue::Parse(R"({"a":{"x":1.5},"b":[2.5],"c":{"k":"v"}})");
  // a and c are taken from the same document as root, so each write below has to leave the other's
  // members as they were.
  JsonValue a = root.Get("a");
  JsonValue c = root.Get("c");
  root = JsonValue();  // a and c now share the document alone
  a.SetNumber("y", 0.5);
  // Replaces a number by a string in place: x keeps its position before y.
  a.SetString("x", "s");
  EXPECT_EQ(a.ToJson(), R"({"x":"s","y":0.5})");
  c.SetNumber("k", 3.5);  // c is unshared from a on write
  EXPECT_EQ(c.ToJson(), R"({"k":3.5})");
  EXPECT_EQ(a.ToJson(), R"({"x":"s","y":0.5})");

  JsonValue doc = JsonValue::Parse(R"({"o":{"p":1.5}})");
  doc.SetNumber("o", 2.5);  // a container replaced by a number
  EXPECT_EQ(doc.ToJson(), R"({"o":2.5})");
}

TEST(JsonBuilding, KeysMayComeFromTheSameDocument) {
  JsonValue o = JsonValue::Parse(R"({"alpha":1.5})");
  // New members are added at the end, so the first key stays "alpha" and each round stores that
  // same word under a new key.
  for (int i = 0; i < 20; ++i) {
    const std::string_view key = *o.Keys().begin();  // points into o's own text
    // The value passed is a view into the very object being changed. Storing it may move the
    // object's text, so the view's characters must be copied before the old storage goes. Twenty
    // rounds give the storage a chance to grow.
    o.SetString(std::string(key) + std::to_string(i), key);
  }
  EXPECT_EQ(o.Count(), 21u);
  EXPECT_EQ(o.Get("alpha19").GetString(), "alpha");
}

// --- round trip and scale ---

TEST(JsonWriting, ParsedTextIsWrittenBackCompactWithNumbersAsWritten) {
  // Only the white space goes. 2.50 and -0.0e0 keep their spelling, the control character is
  // escaped again, and the two bytes of the UTF-8 character are written as they are.
  const JsonValue doc = JsonValue::Parse(" { \"a\" : [ 1 , 2.50 , -0.0e0 ] , \"b\" : { \"\\u0001\" : \"\xc3\xa9\" } } ");
  EXPECT_EQ(doc.ToJson(), "{\"a\":[1,2.50,-0.0e0],\"b\":{\"\\u0001\":\"\xc3\xa9\"}}");
}

TEST(JsonScale, LargeDocumentThenSmallOne) {
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  big += "]";
  const JsonValue doc = JsonValue::Parse(big);
  EXPECT_EQ(doc.Count(), 200000u);
  EXPECT_EQ(doc.At(199999).GetString(), "199999");
  // Parses a small document while the large one is still held. The read after it checks that the
  // large one has not been disturbed.
  EXPECT_EQ(JsonValue::Parse("{\"k\":0.5}").Get("k").Text(), "0.5");
  EXPECT_EQ(doc.At(12345).GetString(), "12345");
}

// Containers among scalars (before, between and after them), wide enough that the entry
// buffers grow while containers are open, read back as they were written.
TEST(JsonScale, ContainersAmongScalarsKeepTheirMembers) {
  std::string wide = "{\"head\":1";
  for (int i = 0; i < 150; ++i) {
    wide += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    // Runs for i = 0, 40, 80 and 120, which puts four nested objects among the 150 numbers.
    if (i % 40 == 0) wide += ",\"o" + std::to_string(i) + "\":{\"a\":[1,[2,{\"b\":3},4],5],\"c\":\"d\"}";
  }
  wide += ",\"tail\":[" + std::string("7,8,9") + "]}";
  const std::string cases[] = {
      "[1.5,\"a\",{\"k\":[true]},null,[[],{}],2]",
      "{\"a\":1,\"b\":{\"c\":2,\"d\":[3,{\"e\":4},5],\"f\":6},\"g\":7,\"h\":[],\"i\":8}",
      "[[1,2],[3,[4,[5,6],7],8],9]",
      wide,
  };
  // The cases are written without white space, so ToJson has to give back exactly the same text.
  for (const std::string& text : cases) {
    const JsonValue doc = JsonValue::Parse(text);
    EXPECT_EQ(doc.ToJson(), text);
  }
  const JsonValue doc = JsonValue::Parse(wide);
  // One head, 150 numbered members, four nested objects and one tail, 156 in all. Only direct
  // members count, not what the nested objects contain.
  EXPECT_EQ(doc.Count(), 1u + 150u + 4u + 1u);
  EXPECT_EQ(doc.Get("k149").Text(), "149");
  // The path goes through [1,[2,{"b":3},4],5]: At(1) is the inner array and its own At(1) is the
  // object with b.
  EXPECT_EQ(doc.Get("o80").Get("a").At(1).At(1).Get("b").Text(), "3");
  EXPECT_EQ(doc.Get("tail").At(2).Text(), "9");
}

TEST(JsonScale, NestingBelowTheLimitParses) {
  const JsonValue doc = JsonValue::Parse(std::string(1000, '[') + "0.5" + std::string(1000, ']'));
  JsonView v = doc;
  // Steps one array inwards each time, so after 1000 steps v stands on the number itself.
  for (int depth = 0; depth < 1000; ++depth) v = v.At(0);
  EXPECT_EQ(v.Text(), "0.5");
}

TEST(JsonScale, ThreadsParseIndependently) {
  std::vector<std::thread> threads;
  // One counter for each thread. A thread touches only its own element and the main thread reads
  // them after the joins, so no lock is needed.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 500; ++i) {
        const std::string text = "{\"t\":" + std::to_string(t) + ",\"i\":\"" + std::to_string(i) + "\"}";
        const JsonValue v = JsonValue::Parse(text);
        // Counts successes and leaves the assertion to the main thread. A result mixed up with
        // another thread's document would leave a count below 500.
        if (v.Get("t").Text() == std::to_string(t) && v.Get("i").GetString() == std::to_string(i)) ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, (std::vector<int>{500, 500, 500, 500}));
}

}  // namespace

namespace {

// A JSON string of exactly `bytes` characters, quotes included.
std::string StringOfLength(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; }

// Nested(2) gives "[[]]", so depth is the number of brackets open at once.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// "[0,0,...]" with `count` elements.
std::string ArrayOf(std::size_t count) {
  std::string text = "[";
  // The first element has no comma before it: a count of 3 gives "[0,0,0]".
  for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
  return text + "]";
}

}  // namespace

// Each limit is tried with a text that just fits and one that is a single step larger, so a limit
// that is off by one fails on one side or the other.
TEST(JsonLimits, EachLimitIsReachedAndNotPassed) {
  using engine::JsonLimits;
  struct Case {
    const char* name;
    std::string atLimit, beyond;
    // A part of the message the refusal must contain, which shows that the text was turned down
    // for the intended limit.
    const char* reason;
  };
  // The value limit counts elements and members, not the root. In the object case, member a is one
  // value, so an array of kMaxValues - 1 elements reaches the limit and one of kMaxValues goes
  // beyond it.
  const Case cases[] = {
      {"text", StringOfLength(JsonLimits::kMaxTextBytes), StringOfLength(JsonLimits::kMaxTextBytes + 1), "longer than"},
      {"depth", Nested(JsonLimits::kMaxDepth), Nested(JsonLimits::kMaxDepth + 1), ""},
      {"values", ArrayOf(JsonLimits::kMaxValues), ArrayOf(JsonLimits::kMaxValues + 1), "values"},
      {"values in objects", "{\"a\":" + ArrayOf(JsonLimits::kMaxValues - 1) + "}",
       "{\"a\":" + ArrayOf(JsonLimits::kMaxValues) + "}", "values"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to failures in this round, since the texts are too long to tell the
    // cases apart.
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(JsonValue::TryParse(c.atLimit).has_value());
    try {
      JsonValue::Parse(c.beyond);
      // Unlike FAIL, this does not return, so the remaining limits are still tried.
      ADD_FAILURE() << "parsed beyond the limit";
    } catch (const JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // The reader still works after refusing.
  EXPECT_EQ(JsonValue::Parse("{\"k\":0.5}").Get("k").Text(), "0.5");
}
