// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <string>

#include "base/quote.h"
#include "peers/peers.h"

namespace peers {
namespace {

TEST(NormalizeAddressTest, GivesTheStoredForm) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  // The rows show the rules: only lower-case schemes are removed, each in turn; text is cut at the
  // first "/", "?" or "#"; hosts are lower-cased and IPv6 hosts re-bracketed; what does not split
  // into host and port comes back whole in lower case.
  const Case cases[] = {
      {"https://Node-A:8443/path?x", "node-a:8443"},
      {"https://Node-A:8443/qarv", "node-a:8443"},
      {"http://node-a:80", "node-a:80"},
      {"https://http://node-a:1", "node-a:1"},
      {"  \tnode-a:8443\r\n", "node-a:8443"},
      {"[FE80::1]:8443", "[fe80::1]:8443"},
      {"https://[FE80::1]:8443/qarv", "[fe80::1]:8443"},
      {"Node-B", "node-b"},
      {"Peer.Example:9000/qarv?x=1", "peer.example:9000"},
      {"host:9000#frag", "host:9000"},
      {"host?x=1:2", "host"},
      {"https://host/", "host"},
      {"10.0.0.7:8443", "10.0.0.7:8443"},
      {":8443", ":8443"},
      {"host:", "host:"},
      // An upper-case scheme stays: cut at its first slash, "HTTPS:" splits.
      {"HTTPS://Node-A:8443", "https:"},
      // Texts that do not split come back whole in lower case.
      {"::1", "::1"},
      {"FE80::1", "fe80::1"},
      {"[::1]", "[::1]"},
      {"[::1]x:1", "[::1]x:1"},
      {"[::1]:1:2", "[::1]:1:2"},
      {"a[b:1", "a[b:1"},
      {"a]b:1", "a]b:1"},
      {"A:B:C", "a:b:c"},
      {"", ""},
      {" \t\n", ""},
      {"https://", ""},
      {"/only/path", ""},
      // Blanks left by the removed scheme or path go too.
      {"https:// Node-A:8443", "node-a:8443"},
      {"node-a:8443 /qarv", "node-a:8443"},
      {"Node-A ?x", "node-a"},
      {"https://\t/x", ""},
      {"[ FE80::1 ]:8443", "[fe80::1]:8443"},
      {"[\f\v]:1", ":1"},
      {"Node-A :1", "node-a:1"},
  };
  // Each expected form is also checked to be a fixed point, so a stored address never changes on
  // reload.
  for (const Case& c : cases) {
    SCOPED_TRACE("address \"" + c.text + "\"");
    EXPECT_EQ(NormalizeAddress(c.text), c.normalized);
    // The stored form is what normalising it again gives.
    EXPECT_EQ(NormalizeAddress(c.normalized), c.normalized);
  }
}

TEST(CheckAddressTest, HostAndPortOnly) {
  // Accepted: a bare host with no port, an IPv4-mapped IPv6 address in brackets, underscores and
  // punycode labels.
  const std::string usable[] = {
      "node-a:8443", "node-a", "10.0.0.7:1", "[fe80::1]:65535", "[::ffff:10.0.0.1]:8443",
      "lab_node.example:8443", "xn--bcher-kva.example:443",
  };
  for (const std::string& address : usable) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(CheckAddress(address).ok()) << CheckAddress(address).message();
  }
  // Refused: a user part before "@", ports 0, 65536, empty, signed or non-numeric, unbracketed
  // IPv6, a zone index, a name in brackets, blanks, control and non-ASCII bytes, separators, a
  // 254-character name, and a NUL inside brackets.
  const std::string refused[] = {
      "", "trusted-peer.example@127.0.0.1:29450", "user:pass@host:1", "host:0", "host:65536",
      "host:", ":8443", "host:+1", "host:port", "host:1x", "::1", "fe80::1:8443",
      "[fe80::1%eth0]:1", "[node-a]:1", "[::1]", "a b:1", "a%20b:1", "a\tb:1", "host\r\nX: y:1",
      "b\xc3\xbc" "cher.example:1", "a;b:1", "a,b:1", "host:1:2", "a[b:1", std::string(254, 'a'),
      std::string("[::1\0x@evil]:1", 15),
  };
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    const base::Status status = CheckAddress(address);
    ASSERT_FALSE(status.ok());
    // Every refusal carries the same message, with the address quoted.
    EXPECT_EQ(status.message(), base::Quote(address) +
                                    " is not a host:port address (a host name or IP address, IPv6 "
                                    "in brackets, and a port number)");
  }
}

}  // namespace
}  // namespace peers
