// SPDX-License-Identifier: Apache-2.0

#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Each row gives an address, whether SplitHostPort must accept it and, only for accepted rows, the
// expected host and port. The host and port of refused rows are never compared.
TEST(SplitHostPortTest, Table) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    const char* port;
  };
  // The rows expect an empty host or port to be accepted when the colon is present. They expect
  // "::1" without brackets, and bracketed hosts with no port, to be refused.
  const Case cases[] = {
      {"10.0.0.5:51234", true, "10.0.0.5", "51234"},
      {"[::1]:8443", true, "::1", "8443"},
      {"host:", true, "host", ""},
      {":8443", true, "", "8443"},
      {"host", false, "", ""},
      {"::1", false, "", ""},
      {"[::1]", false, "", ""},
      {"[::1:8443", false, "", ""},
      {"[::1]x:1", false, "", ""},
      {"[::1]:1:2", false, "", ""},
      {"a[b:1", false, "", ""},
      {"a]b:1", false, "", ""},
      // Brackets must enclose exactly the host: none inside it or the port.
      {"[a[b]:1", false, "", ""},
      {"[a]b]:1", false, "", ""},
      {"[::1]:8[443", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::optional<HostPort> split = SplitHostPort(c.address);
    // ASSERT_EQ ends the test before split is dereferenced when it holds no value.
    ASSERT_EQ(split.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(split->host, c.host);
      EXPECT_EQ(split->port, c.port);
    }
  }
}

}  // namespace
}  // namespace base
