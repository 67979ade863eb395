/*
 * Checks Url::PercentEncode against a table of strings, and that PercentDecode turns each encoded
 * form back.
 */
#include "engine/net/Url.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlTest, PercentEncodeKeepsOnlyUnreservedBytesAndRoundTrips) {
  // The explicit length 8 keeps the zero byte, where a bare literal would end.
  const std::pair<std::string, std::string> cases[] = {
      {"avatar.bundle", "avatar.bundle"},
      {"A-z_0.9~", "A-z_0.9~"},
      {"a#b?c%d&e=f/g", "a%23b%3Fc%25d%26e%3Df%2Fg"},
      {"a b+c", "a%20b%2Bc"},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"头", "%E5%A4%B4"},
      {"", ""},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(engine::Url::PercentEncode(plain), encoded);
    EXPECT_EQ(engine::Url::PercentDecode(encoded), plain) << encoded;
  }
}

}  // namespace
