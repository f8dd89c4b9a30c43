// SPDX-License-Identifier: Apache-2.0

#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Each case pairs a text with its Quote result. Escape must give the same text without the outer
// quotes.
TEST(QuoteTest, EscapesWhatWouldNotShow) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // é and € are printable and stay raw. The no-break space, zero-width space and byte-order mark
  // are escaped, and each invalid byte is shown on its own.
  const Case cases[] = {
      {"", R"("")"},
      {"Offer 2.1_final-b", R"("Offer 2.1_final-b")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // é and € stay
      {"\xff\xc3", R"("\xff\xc3")"},                                  // invalid bytes
      {"\xc0\xaf", R"("\xc0\xaf")"},                                  // overlong "/"
      {"\xc2\xa0|\xe2\x80\x8b|\xef\xbb\xbf", R"("\u00a0|\u200b|\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(Quote(c.text), c.quoted);
    // substr(1, size - 2) strips exactly the first and last character, the two quotes.
    EXPECT_EQ(Escape(c.text), c.quoted.substr(1, c.quoted.size() - 2));
  }
}

}  // namespace
}  // namespace base
