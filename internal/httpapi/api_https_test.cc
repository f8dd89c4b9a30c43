// SPDX-License-Identifier: Apache-2.0

// The API over real HTTPS: nodes served on 127.0.0.1 with free ports, asked
// with libcurl or with each other's client.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/json_writer.h"
#include "base/strings.h"
#include "tests/support/https_call.h"
#include "tests/support/https_server.h"
#include "tests/support/peer_body.h"
#include "tests/support/test_node.h"

namespace httpapi {
namespace {

using namespace std::chrono_literals;
using testsupport::PeerKey;
using testsupport::PingMessage;
using testsupport::TestNode;
using testsupport::AnswerEvery;
using testsupport::PeerBody;
using testsupport::ServedHttps;

using Answer = testsupport::HttpsAnswer;

// Each test gets fresh nodes: A as CSU 0001 and B as TMH 0002.
class ApiHttpsTest : public ::testing::Test {
 protected:
  // Returns nullptr on failure after recording a non-fatal failure, so SetUp's ASSERT_NE ends the
  // test.
  static std::unique_ptr<TestNode> make(testsupport::NodeOptions options) {
    base::Result<std::unique_ptr<TestNode>> made = TestNode::Make(std::move(options));
    EXPECT_TRUE(made.ok()) << made.status().message();
    return made.ok() ? std::move(*made) : nullptr;
  }

  void SetUp() override {
    a_ = make({.node_type = "CSU", .node_id = "0001"});
    b_ = make({.node_type = "TMH", .node_id = "0002"});
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }

  std::unique_ptr<TestNode> a_;
  std::unique_ptr<TestNode> b_;
};

TEST_F(ApiHttpsTest, FetchKeyTakesThePeersKeyAndLabel) {
  ServedHttps b(b_->identity.tls.cert_pem, b_->identity.tls.key_pem,
                  b_->server->Handler());
  ASSERT_TRUE(b.status().ok()) << b.status().message();
  // A frame B signed, received before A knows B's key.
  a_->AddReceived("from-b", b.address(), *b_->identity.Sign(PingMessage()), PingMessage());
  ASSERT_EQ(a_->Serve("PUT", "/api/peers", PeerBody("b", b.address())).status(), 200);
  ASSERT_EQ(a_->frames->Get("from-b")->verification, "no-key");
  // The subscription is taken before the fetch so that the update the fetch causes is caught.
  frames::Subscription events = a_->frames->Subscribe();

  Response reply = a_->Serve("POST", "/api/peers/b/fetch-key");
  EXPECT_EQ(reply.status(), 200);
  // The previous save had no key: the fetched one is the first of the history.
  const auto fetchedAt = [&] { return a_->peers->Get("b")->key_history.at(0).first_seen.Rfc3339Nano(); };
  EXPECT_EQ(reply.body(), "{\"fetched\":\"TMH / 0002\",\"peer\":{\"address\":\"" + b.address() +
                              "\",\"has_key\":true,\"kid\":\"" + b_->identity.kid +
                              "\",\"last_seen\":\"0001-01-01T00:00:00Z\",\"name\":\"b\","
                              "\"node_id\":\"TMH / 0002\",\"public_key_pem\":" +
                              base::QuoteJson(base::TrimSpace(b_->identity.public_key_pem)) +
                              ",\"key_history\":[{\"kid\":\"" + b_->identity.kid +
                              "\",\"source\":\"fetched\",\"first_seen\":\"" + fetchedAt() +
                              "\",\"last_seen\":\"" + fetchedAt() + "\"}]},\"previous_kid\":\"\"}\n");
  // Fetching the key re-verifies the stored frame from B.
  EXPECT_EQ(a_->frames->Get("from-b")->verification, "valid");
  // Waits at most one second for the update event.
  std::optional<frames::Event> updated = events.events->Next(1s);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->type, frames::kEventUpdated);
  EXPECT_EQ(updated->frame.verification, "valid");
  events.cancel();
}

// The keyless server answers every request with a label but no public_key_pem. The fetch fails
// with 502 and leaves the peer without a key or node_id, so even the label is not stored.
TEST_F(ApiHttpsTest, FetchKeyFromANodeWithoutKeyIs502AndChangesNothing) {
  ServedHttps keyless(b_->identity.tls.cert_pem, b_->identity.tls.key_pem,
                      AnswerEvery([](Response& w, Request& r) {
                        writeJSON(w, 200, "{\"label\":\"TMH / 9\",\"node_type\":\"TMH\"}");
                      }));
  ASSERT_TRUE(keyless.status().ok()) << keyless.status().message();
  ASSERT_EQ(a_->Serve("PUT", "/api/peers", PeerBody("b", keyless.address())).status(), 200);

  Response reply = a_->Serve("POST", "/api/peers/b/fetch-key");
  EXPECT_EQ(reply.status(), 502);
  EXPECT_EQ(reply.body(),
            "{\"error\":\"client: " + keyless.address() + " published no public key\"}\n");
  const std::optional<peers::Peer> peer = a_->peers->Get("b");
  EXPECT_FALSE(peer->HasKey());
  EXPECT_EQ(peer->node_id, "");
}

// The fetched key goes to the peer as it is when the answer arrives: what a
// person did meanwhile stays done, and a peer that went, was renamed or
// moved meanwhile gets no key.
TEST_F(ApiHttpsTest, FetchKeyAppliesToThePeerAsItIsWhenTheAnswerArrives) {
  std::string identity;
  {
    base::JsonWriter json;
    json.BeginObject().Key("label").String("TMH / 0002");
    json.Key("public_key_pem").String(b_->identity.public_key_pem).EndObject();
    identity = json.Take();
  }
  struct Case {
    std::string name;
    std::string meanwhile_method;
    std::string meanwhile_target;
    std::string meanwhile_body;  // "" for none; "{address}" stands for the peer's
    int status;
    std::string left;  // the peers afterwards, "name@address+key"
  };
  // Only an unchanged peer gets the key. Removing it or renaming it away gives 404, and moving it
  // to another address gives 409. In each of those the peer left behind has no key.
  const Case cases[] = {
      {"unchanged", "", "", "", 200, "b@{address}+key"},
      {"removed", "DELETE", "/api/peers/b", "", 404, ""},
      {"renamed", "PUT", "/api/peers", R"({"name":"c","address":"{address}","rename":"b"})",
       404, "c@{address}"},
      {"moved", "PUT", "/api/peers", R"({"name":"b","address":"elsewhere:1"})", 409,
       "b@elsewhere:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A is made anew for each case so that peers from an earlier case do not carry over.
    a_ = make({.node_type = "CSU", .node_id = "0001"});
    ASSERT_NE(a_, nullptr);
    // `asked` tells the test that the request reached the slow server. `answer` holds the reply
    // back until the change has been made.
    std::promise<void> asked;
    std::promise<void> answer;
    std::shared_future<void> answer_now = answer.get_future().share();
    ServedHttps slow(b_->identity.tls.cert_pem, b_->identity.tls.key_pem,
                     AnswerEvery([&, answer_now](Response& w, Request& r) {
                       asked.set_value();
                       answer_now.wait();
                       writeJSON(w, 200, identity);
                     }));
    ASSERT_TRUE(slow.status().ok());
    // Replaces the first "{address}" (9 characters) with the slow server's address.
    const auto fill = [&](std::string text) {
      const size_t at = text.find("{address}");
      if (at != std::string::npos) text.replace(at, 9, slow.address());
      return text;
    };
    ASSERT_EQ(a_->Serve("PUT", "/api/peers", PeerBody("b", slow.address())).status(), 200);
    // The fetch runs on its own thread because the server's handler blocks until `answer` is set.
    std::future<Response> fetched = std::async(
        std::launch::async, [&] { return a_->Serve("POST", "/api/peers/b/fetch-key"); });
    // Waiting here puts the change between the request and its answer.
    asked.get_future().wait();
    if (!c.meanwhile_method.empty()) {
      Response change =
          a_->Serve(c.meanwhile_method, c.meanwhile_target, fill(c.meanwhile_body));
      ASSERT_EQ(change.status(), 200) << change.body();
    }
    answer.set_value();
    const Response reply = fetched.get();
    EXPECT_EQ(reply.status(), c.status) << reply.body();
    std::string left;
    // Peers are joined with no separator, which is enough since each case leaves at most one.
    for (const peers::Peer& peer : a_->peers->List()) {
      left += peer.name + "@" + peer.address + (peer.HasKey() ? "+key" : "");
    }
    EXPECT_EQ(left, fill(c.left));
  }
}

// Every route of the table answers over HTTPS with the status and content
// type its handler gives.
TEST_F(ApiHttpsTest, EveryRouteAnswersOverHttps) {
  ServedHttps a(a_->identity.tls.cert_pem, a_->identity.tls.key_pem,
                  a_->server->Handler());
  ASSERT_TRUE(a.status().ok()) << a.status().message();
  // A key A does not know signs f-1, which the frame routes below read, mark and verify.
  const PeerKey key = PeerKey::Generate();
  a_->AddReceived("f-1", "peer-b:8443", key.Sign(PingMessage()), PingMessage());
  const std::string url = "https://" + a.address();
  constexpr const char* kJson = "application/json; charset=utf-8";
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    long status;
    const char* content_type;
  };
  // The cases run in order and build on each other. Peer b is saved before it is listed and
  // deleted, so fetch-key afterwards is 404. The record is saved before it is read and deleted.
  const Case cases[] = {
      {"GET", "/api/identity", "", 200, kJson},
      {"GET", "/api/catalog", "", 200, kJson},
      {"GET", "/api/example/ping_request", "", 200, kJson},
      {"GET", "/api/example/ping_request/example", "", 200, kJson},
      {"GET", "/api/frames?limit=1", "", 200, kJson},
      {"GET", "/api/frames/f-1", "", 200, kJson},
      {"POST", "/api/frames/f-1/read", "", 200, kJson},
      {"POST", "/api/frames/read", "", 200, kJson},
      {"POST", "/api/frames/f-1/verify", "{\"public_key_pem\":\"\"}", 200, kJson},
      {"PUT", "/api/peers", PeerBody("b", "peer-b"), 200, kJson},
      {"GET", "/api/peers", "", 200, kJson},
      {"DELETE", "/api/peers/b", "", 200, kJson},
      {"POST", "/api/peers/b/fetch-key", "", 404, kJson},
      {"PUT", "/api/records/ping_request/mine", "{\"a\":1}", 200, kJson},
      {"GET", "/api/records/ping_request", "", 200, kJson},
      {"GET", "/api/records/ping_request/mine", "", 200, kJson},
      {"DELETE", "/api/records/ping_request/mine", "", 200, kJson},
      {"GET", "/schema/1.3.0/ping_request.json", "", 200, "application/schema+json; charset=utf-8"},
      {"HEAD", "/schema/1.3.0/ping_request", "", 200, "application/schema+json; charset=utf-8"},
      {"GET", "/api/frames/nothing", "", 404, kJson},
      {"DELETE", "/api/frames", "", 405, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Answer answer =
        testsupport::HttpsCall({.method = c.method, .url = url + c.path, .body = c.body});
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.content_type != nullptr) {
      EXPECT_EQ(answer.content_type, c.content_type);
    }
  }
}

TEST_F(ApiHttpsTest, EventStreamsOverHttps) {
  ServedHttps a(a_->identity.tls.cert_pem, a_->identity.tls.key_pem,
                  a_->server->Handler());
  ASSERT_TRUE(a.status().ok()) << a.status().message();
  const std::string url = "https://" + a.address() + "/api/events";
  const PeerKey key = PeerKey::Generate();

  // Two clients that leave once they have seen one event.
  const auto listen = [&] {
    // on_body keeps reading until a blank line follows "event: ". Before any event, find("event:
    // ") gives npos, and searching from npos finds nothing.
    return std::async(std::launch::async, [&] {
      return testsupport::HttpsCall({.url = url, .on_body = [](const std::string& body) {
                                       return body.find("\n\n", body.find("event: ")) ==
                                              std::string::npos;
                                     }});
    });
  };
  std::future<Answer> first = listen();
  std::future<Answer> second = listen();
  // Polls up to 500 × 10 ms = 5 s until both streams are subscribed, so the frame is added only
  // once both listen.
  for (int i = 0; i < 500 && a_->frames->SubscriberCount() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(a_->frames->SubscriberCount(), 2u);

  const frames::Meta received =
      a_->AddReceived("f-1", "peer-b:8443", key.Sign(PingMessage()), PingMessage());
  const std::string event = "event: frame.received\ndata: {\"type\":\"frame.received\",\"frame\":" +
                            received.MarshalJson() + "}\n\n";
  for (std::future<Answer>* stream : {&first, &second}) {
    const Answer answer = stream->get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/event-stream");
    // Each stream sees the connect comment, then exactly the one event carrying the stored frame's
    // metadata.
    EXPECT_EQ(answer.body, ": connected\n\n" + event);
  }
  // Both clients left: their subscriptions go with them.
  for (int i = 0; i < 500 && a_->frames->SubscriberCount() > 0; ++i) {
    // Polls up to 5 s for the count to fall to zero after both clients have gone.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(a_->frames->SubscriberCount(), 0u);
}

}  // namespace
}  // namespace httpapi
