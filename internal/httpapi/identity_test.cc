// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json_writer.h"
#include "tests/support/test_node.h"

namespace httpapi {
namespace {

using testsupport::PeerKey;
using testsupport::PingMessage;
using testsupport::TestNode;

// Each test gets a fresh node of type "CSU" with id "0001"; the expected label "CSU / 0001" in
// want() follows from those two values.
class IdentityApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::unique_ptr<TestNode>> made =
        TestNode::Make({.node_type = "CSU", .node_id = "0001"});
    // An ASSERT failing in SetUp ends the test before node_ is used.
    ASSERT_TRUE(made.ok()) << made.status().message();
    node_ = std::move(*made);
  }

  // The answer expected with the given counters.
  std::string want(int frames, int unread) const {
    // The expected body is built from the node's own identity, frame store, peer store and record
    // store values, so the generated kid, fingerprint, PEM, expiry and paths match; only the two
    // counters are passed in.
    const identity::Identity& id = node_->identity;
    // Quoting with the same escaping the writer uses keeps paths and the multi-line PEM comparable
    // byte for byte.
    const auto q = [](std::string_view text) { return base::QuoteJson(text); };
    // advertise, default_peer and started are the fixed values TestNode gives the node; short_kid
    // is expected to be the first 8 characters of kid.
    return "{\"advertise\":\"node.test:8443\",\"alg\":\"ES384\",\"cert_not_after\":" +
           q(id.cert_not_after.Rfc3339Nano()) +
           ",\"default_peer\":\"peer.test:8443\",\"files\":{\"cert\":" + q(id.cert_path) +
           ",\"frames\":" + q(node_->frames->LogPath()) + ",\"key\":" + q(id.key_path) +
           ",\"node\":" + q(id.node_path) + ",\"peers\":" + q(node_->peers->Path()) +
           ",\"records\":" + q(node_->records->Dir()) + "},\"fingerprint\":" + q(id.fingerprint) +
           ",\"frames\":" + std::to_string(frames) + ",\"kid\":" + q(id.kid) +
           ",\"label\":\"CSU / 0001\",\"node_id\":\"0001\",\"node_type\":\"CSU\","
           "\"public_key_pem\":" +
           q(id.public_key_pem) + ",\"short_kid\":" + q(id.kid.substr(0, 8)) +
           ",\"started\":\"2026-12-14T10:46:02Z\",\"unread\":" + std::to_string(unread) + "}\n";
  }

  std::unique_ptr<TestNode> node_;
};

// The body holds fifteen top-level keys, from "advertise" to "unread", and "files" holds six
// paths.
TEST_F(IdentityApiTest, AnswersTheFifteenKeysInOrder) {
  Response reply = node_->Serve("GET", "/api/identity");
  EXPECT_EQ(reply.status(), 200);
  EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.body(), want(0, 0));
  // A 16-character kid makes short_kid its first half.
  EXPECT_EQ(node_->identity.kid.size(), 16u);
  // The certificate is expected under the identity directory under that file name.
  EXPECT_EQ(node_->identity.cert_path, node_->identity.dir + "/qarv-cert.pem");
}

// One received frame and one sent frame: frames counts both (2), while unread counts only the
// received one (1).
TEST_F(IdentityApiTest, CountersFollowTheFrames) {
  const PeerKey key = PeerKey::Generate();
  // The received frame carries a real signature over the ping message, made with a key no peer
  // holds.
  node_->AddReceived("f-1", "peer-b:8443", key.Sign(PingMessage()), PingMessage());
  node_->AddSent("f-2", "peer-b:8443");
  EXPECT_EQ(node_->Serve("GET", "/api/identity").body(), want(2, 1));
}

TEST_F(IdentityApiTest, NeverSendsThePrivateKey) {
  // The private key is encoded to PEM here only to know what text must not appear in the body.
  base::Result<std::string> private_pem = jws::EncodePrivateKeyPEM(node_->identity.key);
  ASSERT_TRUE(private_pem.ok());
  const std::string body = node_->Serve("GET", "/api/identity").body();
  EXPECT_EQ(body.find("PRIVATE KEY"), std::string::npos);
  // Not even the key's base64 body, whatever the framing.
  const std::string first_line = private_pem->substr(private_pem->find('\n') + 1, 64);
  EXPECT_EQ(body.find(first_line), std::string::npos);
}

}  // namespace
}  // namespace httpapi
