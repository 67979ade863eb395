/*
 * Runs tables of cases through three `Util` helpers: reading a URL's query into a map, splitting a
 * URL at its question mark, and deciding whether the screen is portrait. Each table row is a small
 * struct with the input and the expected result, and gtest makes one named test of it. The two URL
 * helpers are called with nothing but the text, whereas the portrait check reads the engine's
 * screen size, which its test therefore sets first.
 */
#include "Scrpts/Util.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

#include "engine/core/Screen.h"

namespace {

using Params = std::map<std::string, std::string>;

struct QueryCase {
  const char* name;
  const char* url;
  Params expected;
};
// gtest finds this overload by argument type and uses it to print the parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.url; }

class UrlParameters : public testing::TestWithParam<QueryCase> {};

TEST_P(UrlParameters, ParsesTheQuery) { EXPECT_EQ(Util::ParseUrlParameters(GetParam().url), GetParam().expected); }

// A pair counts only with exactly one "=": in "a&b=1=2&c=3", "a" has none and "b=1=2" has two, so
// just c remains. Pairs are separated before escapes are decoded, so "k=a%26b%3Dc" is one pair
// with the value "a&b=c". A "+" is not turned into a space, an invalid escape stays as written,
// and the first of two equal keys wins.
INSTANTIATE_TEST_SUITE_P(Queries, UrlParameters,
    testing::Values(
        QueryCase{"Decoded", "http://host/a.bundle?a=1&b=%41", {{"a", "1"}, {"b", "A"}}},
        QueryCase{"OnlyExactlyOneEqualsSign", "https://host/p?a&b=1=2&c=3", {{"c", "3"}}},
        QueryCase{"NoQuery", "https://host/p/file.bundle", {}},
        QueryCase{"EmptyQuery", "https://host/p?", {}},
        QueryCase{"PlusStaysPlus", "https://host/p?q=a+b&k%20x=%2B", {{"q", "a+b"}, {"k x", "+"}}},
        QueryCase{"EncodedSeparatorsAreData", "https://host/p?k=a%26b%3Dc", {{"k", "a&b=c"}}},
        QueryCase{"Utf8", "https://host/p?name=%E4%B8%AD%E6%96%87", {{"name", "\xe4\xb8\xad\xe6\x96\x87"}}},
        QueryCase{"BadEscapeKeptAsWritten", "https://host/p?x=%zz", {{"x", "%zz"}}},
        QueryCase{"EmptyKeyAndValue", "https://host/p?=v&k=", {{"", "v"}, {"k", ""}}},
        QueryCase{"FragmentIsNotQuery", "https://host/p?md5=abc#top", {{"md5", "abc"}}},
        QueryCase{"RepeatedKeyKeepsFirst", "https://host/p?k=1&k=2", {{"k", "1"}}},
        QueryCase{"IssueTracker", "http://127.0.0.1:8080/issues/?filter=myopenissues", {{"filter", "myopenissues"}}}),
    [](const testing::TestParamInfo<QueryCase>& i) { return std::string(i.param.name); });

// Refusal is an exception, unlike an absolute URL without a query, which gives an empty map. The
// last address has a scheme but is refused for its port, which is above 65535.
TEST(UrlParameters, RelativeOrSchemelessUrlsAreRefused) {
  for (const char* url : {"host/p?a=1", "/p?a=1", "?a=1", "", "http://host:99999/?a=1"}) {
    EXPECT_THROW(Util::ParseUrlParameters(url), std::invalid_argument) << url;
  }
}

struct SplitCase {
  const char* name;
  const char* url;
  const char* before;
  // Keeps two cases apart: `nullopt` means the URL has no question mark, an empty string that
  // nothing follows it.
  std::optional<std::string> after;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.url; }

class SplitUrl : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitUrl, SplitsAtTheFirstQuestionMark) {
  const auto [before, after] = Util::SplitUrl(GetParam().url);
  EXPECT_EQ(before, GetParam().before);
  EXPECT_EQ(after, GetParam().after);
}

// The split works on plain text and does not need a valid URL: "?x" gives an empty first part and
// "x", and an empty string gives an empty first part and no second.
INSTANTIATE_TEST_SUITE_P(Urls, SplitUrl,
    testing::Values(SplitCase{"WithQuery", "https://h/Girl01.bundle?md5=ab", "https://h/Girl01.bundle", "md5=ab"},
                    SplitCase{"NoQuery", "https://h/Girl01.bundle", "https://h/Girl01.bundle", std::nullopt},
                    SplitCase{"EndsInMark", "https://h/a.bundle?", "https://h/a.bundle", ""},
                    SplitCase{"OnlyTheFirstMark", "https://h/a?b?c", "https://h/a", "b?c"},
                    SplitCase{"StartsWithMark", "?x", "", "x"},
                    SplitCase{"Empty", "", "", std::nullopt}),
    [](const testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

struct ScreenCase {
  int width, height;
  bool portrait;
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class PortraitScreen : public testing::TestWithParam<ScreenCase> {};

TEST_P(PortraitScreen, WidthOverHeightBelow133) {
  // The resolution is global engine state that stays set afterwards, so each case sets its own
  // before asking.
  engine::Screen::SetResolution(GetParam().width, GetParam().height);
  EXPECT_EQ(Util::IsPortraitScreen(), GetParam().portrait);
}

// The limit lies just above 1.329: 1329x1000 is portrait and 1330x1000 is not, so a square screen
// counts as portrait and 1024x768, about 1.333, does not. Zero width over a real height gives 0
// and is portrait, while a zero height is expected to be not portrait, even at 0x0.
INSTANTIATE_TEST_SUITE_P(Sizes, PortraitScreen,
    testing::Values(ScreenCase{540, 960, true}, ScreenCase{960, 540, false}, ScreenCase{1000, 1000, true},
                    ScreenCase{1329, 1000, true}, ScreenCase{1330, 1000, false},  // 4:3 counts as landscape
                    ScreenCase{1024, 768, false}, ScreenCase{0, 100, true}, ScreenCase{100, 0, false},
                    ScreenCase{0, 0, false}),
    [](const testing::TestParamInfo<ScreenCase>& i) {
      // Test names have to be unique within the suite, so two rows of the same size cannot both be
      // listed.
      return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
    });

}  // namespace
