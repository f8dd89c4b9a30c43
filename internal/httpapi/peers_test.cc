// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json_writer.h"
#include "base/strings.h"
#include "tests/support/peer_body.h"
#include "tests/support/scoped_file_size_limit.h"
#include "tests/support/test_node.h"
#include "tests/support/test_node_fixture.h"

namespace httpapi {
namespace {

using testsupport::PeerKey;
using testsupport::TestNode;

// Every peer these tests save says who it is.
constexpr std::string_view kNodeId = "TMH / 42";

// Every saved peer gets the same node id, which the expected bodies repeat.
std::string peerBody(std::string_view name, std::string_view address, std::string_view pem,
                     std::string_view rename = "") {
  return testsupport::PeerBody(name, address, pem, kNodeId, rename);
}

using PeersApiTest = testsupport::NodeTest;

// With no peers the key "peers" is still present, as an empty array.
TEST_F(PeersApiTest, EmptyDirectoryListsNoPeers) {
  Response reply = node_->Serve("GET", "/api/peers");
  EXPECT_EQ(reply.status(), 200);
  EXPECT_EQ(reply.body(), "{\"peers\":[]}\n");
}

TEST_F(PeersApiTest, SaveCompletesTheAddressAndAnswersThePeerObject) {
  const PeerKey key = PeerKey::Generate();
  Response saved =
      node_->Serve("PUT", "/api/peers", peerBody(" c ", "https://Peer-C/qarv", key.pem));
  EXPECT_EQ(saved.status(), 200);
  // A peer never heard from has the zero timestamp as last_seen.
  std::string peer = "{\"address\":\"peer-c:8443\",\"has_key\":true,\"kid\":\"" + key.kid +
                           "\",\"last_seen\":\"0001-01-01T00:00:00Z\",\"name\":\"c\","
                           "\"node_id\":\"TMH / 42\",\"public_key_pem\":" +
                           base::QuoteJson(base::TrimSpace(key.pem));
  // first_seen is set when the peer is saved, so it is read back from the store; a new key's
  // first_seen and last_seen are equal.
  const std::string taken =
      node_->peers->Get("c")->key_history.at(0).first_seen.Rfc3339Nano();
  peer += ",\"key_history\":[{\"kid\":\"" + key.kid + "\",\"source\":\"saved\",\"first_seen\":\"" +
          taken + "\",\"last_seen\":\"" + taken + "\"}]}";
  // previous_kid is empty because no peer "c" existed before this save.
  EXPECT_EQ(saved.body(), "{\"peer\":" + peer + ",\"previous_kid\":\"\"}\n");

  Response listed = node_->Serve("GET", "/api/peers");
  EXPECT_EQ(listed.body(), "{\"peers\":[" + peer + "]}\n");
}

TEST_F(PeersApiTest, SaveWithoutKeyHasNoKeyAndNoKid) {
  // Without a PEM the peer has no key, an empty kid and an empty key history; a bracketed IPv6
  // address with its own port is kept as given.
  Response saved = node_->Serve("PUT", "/api/peers", peerBody("d", "[::1]:9000", ""));
  EXPECT_EQ(saved.body(),
            "{\"peer\":{\"address\":\"[::1]:9000\",\"has_key\":false,\"kid\":\"\","
            "\"last_seen\":\"0001-01-01T00:00:00Z\",\"name\":\"d\",\"node_id\":\"TMH / 42\","
            "\"public_key_pem\":\"\",\"key_history\":[]},\"previous_kid\":\"\"}\n");
}

TEST_F(PeersApiTest, ReplacingAKeyIsLoggedAndAnsweredWithThePreviousKid) {
  const PeerKey first = PeerKey::Generate();
  const PeerKey second = PeerKey::Generate();
  ASSERT_EQ(node_->Serve("PUT", "/api/peers", peerBody("e", "peer-e", first.pem)).status(), 200);
  // Saving the same key again answers its kid as previous_kid, yet logs nothing, since
  // noteKeyChange stays silent when the two kids are equal.
  Response same = node_->Serve("PUT", "/api/peers", peerBody("e", "peer-e", first.pem));
  EXPECT_NE(same.body().find("\"previous_kid\":\"" + first.kid + "\""), std::string::npos);
  // The log may hold nothing at all, so only its last line is checked when there is one.
  EXPECT_TRUE(node_->LogLines().empty() ||
              node_->LogLines().back().find("key of e changed") == std::string::npos);

  Response changed = node_->Serve("PUT", "/api/peers", peerBody("e", "peer-e", second.pem));
  EXPECT_EQ(changed.status(), 200);
  EXPECT_NE(changed.body().find("\"previous_kid\":\"" + first.kid + "\""), std::string::npos);
  // A different key is logged with both kids, and the history keeps both, oldest first.
  EXPECT_TRUE(node_->Logged("key of e changed from " + first.kid + " to " + second.kid));
  const std::optional<peers::Peer> stored = node_->peers->Get("e");
  ASSERT_EQ(stored->key_history.size(), 2u);
  EXPECT_EQ(stored->key_history[0].kid, first.kid);
  EXPECT_EQ(stored->key_history[1].kid, second.kid);
}

TEST_F(PeersApiTest, RenameLeavesOnePeerUnderTheNewName) {
  ASSERT_EQ(node_->Serve("PUT", "/api/peers", peerBody("old", "peer-c", "")).status(), 200);
  // Remember marks the address as seen, giving the peer a last_seen the rename must carry over to
  // the new name.
  node_->peers->Remember("peer-c:8443", "");  // seen, so the rename must keep the time
  const base::Timestamp seen = node_->peers->Get("old")->last_seen;

  Response renamed =
      node_->Serve("PUT", "/api/peers", peerBody("new", "peer-c", "", "old"));
  ASSERT_EQ(renamed.status(), 200);
  ASSERT_EQ(node_->peers->List().size(), 1u);
  EXPECT_FALSE(node_->peers->Get("old").has_value());
  EXPECT_EQ(node_->peers->Get("new")->last_seen.Rfc3339Nano(), seen.Rfc3339Nano());
  EXPECT_NE(node_->Serve("GET", "/api/peers").body().find("\"name\":\"new\""), std::string::npos);
}

TEST_F(PeersApiTest, SaveRefusals) {
  struct Case {
    const char* name;
    std::string body;
    std::string want_prefix;
  };
  // Every refusal is a 400 whose error starts with the given prefix. The "too long" body is over
  // the 64 KiB read limit; the quotes in the prefixes are escaped because the message sits inside
  // a JSON string.
  const Case cases[] = {
      {"not JSON", "{name", "could not read the request: "},
      {"empty body", "", "could not read the request: "},
      {"member of the wrong type", "{\"name\":5}", "could not read the request: "},
      {"too long", "{\"name\":\"" + std::string(64 * 1024, 'x') + "\"}",
       "could not read the request: http: request body too large"},
      {"no name", peerBody(" ", "peer-c", ""), "peers: a peer needs a name"},
      {"no address", peerBody("c", "  ", ""), "peers: a peer needs a host:port address"},
      {"user name in the address", peerBody("c", "trusted-peer.example@127.0.0.1:29450", ""),
       "peers: \\\"trusted-peer.example@127.0.0.1:29450\\\" is not a host:port address"},
      {"unusable key", peerBody("c", "peer-c", "not a key"), "peers: public key of \\\"c\\\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response reply = node_->Serve("PUT", "/api/peers", c.body);
    EXPECT_EQ(reply.status(), 400);
    // rfind at position 0 returning 0 is a prefix test on the body.
    EXPECT_EQ(reply.body().rfind("{\"error\":\"" + c.want_prefix, 0), 0u) << reply.body();
  }
  // No refused save leaves a peer behind.
  EXPECT_TRUE(node_->peers->List().empty());
}

TEST_F(PeersApiTest, DeleteTwice) {
  ASSERT_EQ(node_->Serve("PUT", "/api/peers", peerBody("b", "peer-b", "")).status(), 200);
  Response first = node_->Serve("DELETE", "/api/peers/b");
  EXPECT_EQ(first.status(), 200);
  EXPECT_EQ(first.body(), "{\"removed\":true}\n");
  // Once removed, the same name answers 404 with the quoted name.
  Response second = node_->Serve("DELETE", "/api/peers/b");
  EXPECT_EQ(second.status(), 404);
  EXPECT_EQ(second.body(), "{\"error\":\"no peer \\\"b\\\"\"}\n");
}

TEST_F(PeersApiTest, DeleteThatCannotWriteThePeerFileIs500) {
  ASSERT_EQ(node_->Serve("PUT", "/api/peers", peerBody("b", "peer-b", "")).status(), 200);
  Response reply;
  {
    // While no_room is in scope the peer file cannot be written; the block ends it before the
    // checks below.
    testsupport::ScopedFileSizeLimit no_room(0);
    reply = node_->Serve("DELETE", "/api/peers/b");
  }
  // A delete that fails to write answers 500, unlike a failed save, which the handler answers with
  // 400.
  EXPECT_EQ(reply.status(), 500);
  EXPECT_EQ(reply.body().rfind("{\"error\":\"peers: write ", 0), 0u) << reply.body();
}

// An error means "not saved": a key that could not be written verifies
// nothing, so that frames from its peer keep one verdict.
TEST_F(PeersApiTest, SaveThatCannotWriteThePeerFileChangesNothing) {
  const PeerKey key = PeerKey::Generate();
  ASSERT_EQ(node_->Serve("PUT", "/api/peers", peerBody("b", "peer-b", "")).status(), 200);
  // This frame arrives while the peer has no key, so its verdict is "no-key".
  node_->AddReceived("before", "peer-b:8443", key.Sign(testsupport::PingMessage()),
                     testsupport::PingMessage());
  Response reply;
  {
    testsupport::ScopedFileSizeLimit no_room(0);
    reply = node_->Serve("PUT", "/api/peers", peerBody("b", "peer-b", key.pem));
  }
  EXPECT_EQ(reply.status(), 400);
  EXPECT_EQ(reply.body().rfind("{\"error\":\"peers: write ", 0), 0u) << reply.body();
  // After the failed save the peer still has no key, its address maps to no key, and the earlier
  // frame keeps its verdict.
  EXPECT_FALSE(node_->peers->Get("b")->HasKey());
  EXPECT_FALSE(node_->peers->KeyFor("peer-b:8443"));
  EXPECT_EQ(node_->frames->Get("before")->verification, "no-key");
}

TEST_F(PeersApiTest, FetchKeyOfUnknownPeerIs404) {
  // The unknown name is refused before any connection is tried.
  Response reply = node_->Serve("POST", "/api/peers/nobody/fetch-key");
  EXPECT_EQ(reply.status(), 404);
  EXPECT_EQ(reply.body(), "{\"error\":\"no peer \\\"nobody\\\"\"}\n");
}

TEST_F(PeersApiTest, FetchKeyFromUnreachablePeerIs502AndChangesNothing) {
  // Port 1 on the loopback: nothing listens there, so the connection is
  // refused at once.
  ASSERT_EQ(node_->Serve("PUT", "/api/peers", peerBody("b", "127.0.0.1:1", "")).status(), 200);
  Response reply = node_->Serve("POST", "/api/peers/b/fetch-key");
  EXPECT_EQ(reply.status(), 502);
  // The client's error text is forwarded, starting with the address it tried.
  EXPECT_EQ(reply.body().rfind("{\"error\":\"client: fetch identity from 127.0.0.1:1: ", 0), 0u)
      << reply.body();
  const std::optional<peers::Peer> peer = node_->peers->Get("b");
  EXPECT_FALSE(peer->HasKey());
  // The failed fetch leaves the stored peer as it was, node id included.
  EXPECT_EQ(peer->node_id, "TMH / 42");
}

// An address stored before addresses were checked is never connected to.
TEST(PeersApi, FetchKeyRefusesAStoredAddressThatIsNoHostAndPort) {
  testsupport::NodeOptions options;
  // The peer file is written directly, so this address never went through the address check that
  // Save applies.
  options.peer_file = R"({"peers":[{"name":"b","address":"trusted-peer.example@127.0.0.1:1"}]})";
  base::Result<std::unique_ptr<TestNode>> node = TestNode::Make(options);
  ASSERT_TRUE(node.ok()) << node.status().message();
  Response reply = (*node)->Serve("POST", "/api/peers/b/fetch-key");
  // Fetch-key refuses with 400 before connecting, and the body is the address check's own message,
  // without the "peers: " prefix that save errors carry.
  EXPECT_EQ(reply.status(), 400);
  EXPECT_EQ(reply.body(), "{\"error\":\"\\\"trusted-peer.example@127.0.0.1:1\\\" is not a "
                          "host:port address (a host name or IP address, IPv6 in brackets, and a "
                          "port number)\"}\n");
  EXPECT_FALSE((*node)->peers->Get("b")->HasKey());
}

}  // namespace
}  // namespace httpapi
