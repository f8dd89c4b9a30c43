// SPDX-License-Identifier: Apache-2.0

#include "base/base64url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace base {
namespace {

TEST(Base64UrlTest, MatchesTheStandardVectors) {
  // RFC 4648 section 10, less the padding, plus the two URL-safe digits.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& [plain, encoded] : rows) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(Base64UrlEncode(plain), encoded);
    EXPECT_EQ(*Base64UrlDecode(encoded), plain);
  }
}

}  // namespace
}  // namespace base
