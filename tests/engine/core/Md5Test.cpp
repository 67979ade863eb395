// The MD5 digest: RFC 1321's test suite, streaming in pieces, and a spent digest refusing use.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/core/Md5.h"

namespace engine {
namespace {

TEST(Md5, MatchesTheRfc1321TestSuite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(Md5::TextOf(input), digest) << '"' << input << '"';
}

TEST(Md5, PiecesGiveTheDigestOfTheWholeAndBytesAreNotText) {
  std::string whole(200000, '\0');
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i * 131 % 251);
  Md5 pieces;
  for (std::size_t at = 0; at < whole.size(); at += 7777)
    pieces.Update(whole.data() + at, std::min<std::size_t>(7777, whole.size() - at));
  Md5 moved = std::move(pieces);
  EXPECT_EQ(moved.FinishText(), Md5::TextOf(whole));
  // A zero byte is digested, not taken as the end of a string.
  EXPECT_NE(Md5::TextOf(std::string_view("a\0b", 3)), Md5::TextOf("a"));
}

TEST(Md5, ASpentDigestRefusesFurtherUse) {
  Md5 md5;
  md5.Update("abc", 3);
  EXPECT_EQ(md5.FinishText(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_THROW(md5.Update("x", 1), std::runtime_error);
  EXPECT_THROW(md5.FinishText(), std::runtime_error);
}

}  // namespace
}  // namespace engine
