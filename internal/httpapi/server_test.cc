// SPDX-License-Identifier: Apache-2.0

#include "httpapi/server.h"

#include <gtest/gtest.h>

#include "tests/support/test_node.h"

namespace httpapi {
namespace {

// Checks that withPort normalises an address as the cases expect: lowercase host, scheme, path,
// query and surrounding spaces dropped. It adds the node's port 8443 only where none is given and
// brackets a bare IPv6 host. The result is empty when nothing is left.
TEST(WithPort, CompletesAddressesWithTheNodesPort) {
  testsupport::NodeOptions options;
  options.port = 8443;
  auto node = testsupport::TestNode::Make(options);
  ASSERT_TRUE(node.ok()) << node.status().message();
  const Server& server = *(*node)->server;
  struct Case {
    const char* address;
    const char* want;
  };
  const Case cases[] = {
      {"Peer.Example:9000/qarv?x=1", "peer.example:9000"},
      {"host", "host:8443"},
      {"https://host/", "host:8443"},
      {"http://Host:1234", "host:1234"},
      {"::1", "[::1]:8443"},
      {"[::1]", "[::1]:8443"},
      {"[::1]:9000", "[::1]:9000"},
      {"  peer-b  ", "peer-b:8443"},
      {"10.0.0.5", "10.0.0.5:8443"},
      {"   ", ""},
      {"", ""},
      {"https://", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(server.withPort(c.address), c.want);
  }
}

}  // namespace
}  // namespace httpapi
