// SPDX-License-Identifier: Apache-2.0

// The frame exchange: the send endpoint, the inbound endpoint and automatic
// replies, driven through the request router with in-memory replies, and
// between two nodes served over real TLS on loopback.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/json_writer.h"
#include "frames/frames.h"
#include "httpapi/auto_responder.h"
#include "httpapi/server.h"
#include "httpserver/https_server.h"
#include "jws/jws.h"
#include "peers/peers.h"
#include "tests/support/https_server.h"
#include "tests/support/loopback_port.h"
#include "tests/support/ping_message.h"
#include "tests/support/scoped_file_size_limit.h"
#include "tests/support/test_node.h"

namespace httpapi {
namespace {

using namespace std::chrono_literals;
// Exercises a node's frame exchange, which has three parts. The /api/send endpoint signs a JSON
// message, delivers it to a peer and records a "sent" frame with its transport outcome. The /qarv
// endpoint takes a compact signed token, records a "received" frame with a verification verdict
// and learns the sender as a peer. A Responder is offered each received frame and may send an
// automatic reply. Most tests drive the router in memory through Node::Call, which hands
// Request::Parts straight to the TestNode. The TwoNodes tests serve two nodes over HTTPS on
// loopback, so sends cross a real TLS connection. Failing peers are made from a released loopback
// port, a socket that listens but never handshakes, or small HTTPS servers that answer fixed
// statuses.
const std::string kPing = testsupport::PingMessage();

// The answer to kPing: origin and target swapped, the request's head as the
// reference.
constexpr char kPong[] =
    R"({"qarv":"https://qarv.example/schema/1.3.0/","head":{"record_type":"ping",)"
    R"("record_direction":"response","record_udt":"2026-11-03T10:38:05+01:00",)"
    R"("record_pagination":1021,"record_version":"1.3.0","origin_type":"TMH",)"
    R"("origin_id":"D:tmh.qarv.example","target_type":"CSU","target_id":"E:DE*PID*E10001",)"
    R"("context_type":"INF","context_id":"G:81497ea2-e60a-4b26-a05f-4a80b438055f",)"
    R"("error_code":"000000","error_text":null},"record":{"ping":"Here."},)"
    R"("participants":null,"references":[{"reference_id":"I:ref","head":{)"
    R"("record_type":"ping","record_direction":"request",)"
    R"("record_udt":"2026-11-03T10:38:00+01:00","record_pagination":1020,)"
    R"("record_version":"1.3.0","origin_type":"CSU","origin_id":"E:DE*PID*E10001",)"
    R"("target_type":"TMH","target_id":"D:tmh.qarv.example","context_type":"INF",)"
    R"("context_id":"G:81497ea2-e60a-4b26-a05f-4a80b438055f","error_code":"000000",)"
    R"("error_text":null}}]})";

// A loopback port on which nothing listens: bound, then released.
int closedPort() {
  // A zero port is recorded as a test failure but still returned, so the caller goes on with it.
  const int port = testsupport::FreeLoopbackPort();
  if (port == 0) ADD_FAILURE() << "no free port";
  return port;
}

// A whole node (testsupport::TestNode) whose own port and advertised address
// are `port` on 127.0.0.1; Serve() puts it on HTTPS there.
class Node {
 public:
  // `port` is both the node's own port and, through advertise_, the address it advertises and its
  // default peer. Tests that never call Serve leave it at 8443 and only use the router in memory.
  Node(const std::string& node_type, const std::string& node_id, int port = 8443,
       std::shared_ptr<Responder> responder = nullptr)
      : advertise_("127.0.0.1:" + std::to_string(port)) {
    testsupport::NodeOptions options;
    options.node_type = node_type;
    options.node_id = node_id;
    options.port = port;
    options.advertise = advertise_;
    options.default_peer = advertise_;
    options.responder = std::move(responder);
    base::Result<std::unique_ptr<testsupport::TestNode>> made = testsupport::TestNode::Make(options);
    // gtest reports an exception that escapes a test body as a failure of that test, so a node
    // that cannot be made ends the test there.
    if (!made.ok()) throw std::runtime_error(made.status().message());
    node_ = std::move(*made);
  }
  // Stopping first tears the HTTPS server down while the node it dispatches into, with its logger
  // and work pool, is still alive.
  ~Node() { Stop(); }

  // Gives tests direct access to the node's frame store, peer directory, identity and log.
  testsupport::TestNode* operator->() { return node_.get(); }

  // Serves the API over HTTPS on `port` of all interfaces. `before_answer`,
  // when given, runs after each request's handler and before its answer
  // goes out.
  void Serve(int port, std::function<void(Request&)> before_answer = nullptr) {
    httpserver::HttpsOptions options;
    options.port = port;
    options.cert_pem = node_->identity.tls.cert_pem;
    options.key_pem = node_->identity.tls.key_pem;
    // The dispatcher maps a request head to a Route whose handler produces the response.
    options.dispatcher = node_->server->Handler();
    if (before_answer) {
      // The wrapper keeps the original dispatch, then swaps in a handler that builds the response
      // first, calls before_answer, and only then returns. A hook that blocks therefore holds back
      // the answer to the peer while the handler's work is already done.
      options.dispatcher = [dispatch = std::move(options.dispatcher),
                            before_answer = std::move(before_answer)](Request& head) {
        httpserver::Route route = dispatch(head);
        // before_answer is captured by copy into each route, because every request gets its own
        // Route object.
        route.handler = [handle = std::move(route.handler), before_answer](Request& r) {
          httpserver::Response response = handle(r);
          before_answer(r);
          return response;
        };
        return route;
      };
    }
    // Server errors go to the node's logger, where Logged() can see them.
    options.error_log = &node_->logger;
    options.io_threads = 1;
    options.work_pool = node_->work_pool.get();
    // ASSERT_TRUE in a void helper returns only from Serve, not from the calling test, so a failed
    // start still lets the test run on and fail later.
    https_ = std::make_unique<testsupport::ServedHttps>(std::move(options));
    ASSERT_TRUE(https_->ok()) << https_->status().message();
  }
  // Resetting an empty pointer does nothing, so Stop may run again from the destructor after an
  // explicit call.
  void Stop() { https_.reset(); }

  // The router's answer to one request.
  Response Call(const std::string& method, const std::string& target, std::string body,
                        Headers headers = {}, const std::string& remote = "10.0.0.5:51234",
                        base::Context context = {}) {
    Request::Parts parts;
    parts.method = method;
    parts.target = target;
    parts.headers = std::move(headers);
    parts.body = std::move(body);
    parts.remote_addr = remote;
    // A cancelable context passed here lets a test cut the request short, as
    // StopsWhenTheConsoleGoesAway does.
    parts.context = std::move(context);
    // The router answers synchronously; no socket is involved.
    return node_->Serve(std::move(parts));
  }

  bool Logged(const std::string& line) { return node_->Logged(line); }

  // The only frame of the store.
  frames::Frame OnlyFrame() {
    // Empty filters with a limit of 0 read every frame; the first argument filters by direction,
    // as List("sent", ...) elsewhere shows.
    std::vector<frames::Meta> list = node_->frames->List("", "", 0);
    if (list.size() != 1) {
      // On a wrong count a default Frame is returned, so the caller's expectations fail instead of
      // indexing past the list.
      ADD_FAILURE() << list.size() << " frames";
      return {};
    }
    return *node_->frames->Get(list[0].id);
  }

  // Public so the TwoNodes tests can address one node from the other.
  const std::string advertise_;

 private:
  std::unique_ptr<testsupport::TestNode> node_;
  std::unique_ptr<testsupport::ServedHttps> https_;
};

// `message` is spliced in unquoted and must be JSON text itself, while the peer and in_reply_to
// are quoted. For example, sendBody("b:1", "{}") gives {"peer":"b:1","message":{}}, and an empty
// in_reply_to leaves that member out.
std::string sendBody(const std::string& peer, const std::string& message,
                     const std::string& in_reply_to = "") {
  std::string body = "{\"peer\":" + base::QuoteJson(peer) + ",\"message\":" + message;
  if (!in_reply_to.empty()) body += ",\"in_reply_to\":" + base::QuoteJson(in_reply_to);
  return body + "}";
}

// An empty argument leaves its header out entirely, which differs from sending the header with an
// empty value, as SenderAddress does.
Headers from(const std::string& advertised, const std::string& label = "TMH / NODE-B") {
  Headers headers;
  if (!advertised.empty()) headers.Set("X-QARV-From", advertised);
  if (!label.empty()) headers.Set("X-QARV-Node", label);
  return headers;
}

// --- sending -------------------------------------------------------------

TEST(Send, PeerDownIsRecordedWithStatusZero) {
  // The peer is a released loopback port, so the connection is refused and no HTTP status is ever
  // obtained.
  Node node("CSU", "NODE-A");
  const std::string peer = "127.0.0.1:" + std::to_string(closedPort());
  // "f-earlier" names no stored frame, yet it is kept as given on the sent frame.
  Response reply = node.Call("POST", "/api/send", sendBody(peer, kPing, "f-earlier"));

  // Delivery failure is not an HTTP error of the send endpoint: the answer is 200, and the failure
  // is carried in its body.
  ASSERT_EQ(reply.status(), 200) << reply.body();
  const frames::Frame frame = node.OnlyFrame();
  EXPECT_EQ(frame.direction, "sent");
  EXPECT_EQ(frame.peer.address, peer);
  EXPECT_EQ(frame.peer.address_source, "configured");
  // A frame the node sent itself carries the verdict "self" and starts read.
  EXPECT_EQ(frame.verification, "self");
  EXPECT_EQ(frame.in_reply_to, "f-earlier");
  EXPECT_FALSE(frame.unread);
  EXPECT_EQ(frame.record_type, "ping");
  ASSERT_TRUE(frame.trans.has_value());
  // Status 0 stands for no HTTP answer at all.
  EXPECT_EQ(frame.trans->status, 0);
  // rfind(prefix, 0) == 0 tests that the error starts with the prefix; what follows it is the
  // system's connection error.
  EXPECT_EQ(frame.trans->error.rfind("client: send to " + peer + ": ", 0), 0u) << frame.trans->error;

  // The answer: keys in ascending order, the frame's summary and transport
  // exactly as the frame list has them.
  base::JsonWriter expected;
  // Keys are written in ascending order: error, frame, jwt, ok, transport. Casting to Meta writes
  // only the frame's summary fields, not its payload.
  expected.BeginObject().Key("error").String(frame.trans->error).Key("frame");
  static_cast<const frames::Meta&>(frame).WriteJson(expected);
  expected.Key("jwt").String(frame.jwt).Key("ok").Bool(false).Key("transport");
  frame.trans->WriteJson(expected);
  expected.EndObject();
  EXPECT_EQ(reply.body(), expected.str() + "\n");
  EXPECT_EQ(reply.headers().Get("Cache-Control"), "no-store");
  // A peer that never answered is not remembered as seen.
  EXPECT_TRUE(node->peers->List().empty());
}

TEST(Send, StopsWhenTheConsoleGoesAway) {
  // A peer that takes the connection but never completes the handshake.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // addr has a zero port, so bind lets the kernel choose one, and getsockname reads the chosen
  // port back into addr.
  socklen_t size = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const std::string peer = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  Node node("CSU", "NODE-A");
  // The request's context is canceled after 300 ms from another thread, as when the console closes
  // the connection.
  const base::Context gone = base::Context().WithCancel();
  std::thread leaving([gone] {
    std::this_thread::sleep_for(300ms);
    gone.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  Response reply =
      node.Call("POST", "/api/send", sendBody(peer, kPing), {}, "127.0.0.1:5000", gone);
  const auto took = std::chrono::steady_clock::now() - started;
  // Joined before the socket is closed, so the cancel has happened by the time the checks run.
  leaving.join();
  ::close(silent);

  EXPECT_LT(took, 5s);  // far below the client's own 15 s
  const frames::Frame frame = node.OnlyFrame();
  EXPECT_EQ(frame.trans->status, 0);
  // The cancellation ends the send and is recorded as its transport error, with status 0 as for an
  // unreachable peer.
  EXPECT_EQ(frame.trans->error, "client: send to " + peer + ": context canceled");
  EXPECT_EQ(reply.status(), 200);
}

TEST(Send, MessageIsSignedAndStoredByteForByte) {
  Node node("CSU", "NODE-A");
  const std::string message =
      "{ \"record\" : {\"ping\": \"Are you there?\"},\n  \"head\":{\"record_type\":\"ping\"} }";
  // Text after the first JSON value is not read.
  Response reply = node.Call(
      "POST", "/api/send",
      sendBody("127.0.0.1:" + std::to_string(closedPort()), message) + " trailing {[");
  ASSERT_EQ(reply.status(), 200) << reply.body();

  const frames::Frame frame = node.OnlyFrame();
  auto token = jws::Parse(frame.jwt);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token->payload, message);
  EXPECT_EQ(frame.payload, message);
  // The token verifies against the node's own public key and names the node's key id.
  EXPECT_TRUE(token->Verify(node->identity.key.Public()).ok());
  EXPECT_EQ(token->header.kid, node->identity.kid);
}

TEST(Send, BadRequestsAreRefusedWithoutAFrame) {
  Node node("CSU", "NODE-A");
  // The padding alone is 1 << 20 = 1,048,576 bytes, so the body is longer than 1 MiB.
  const std::string too_long =
      "{\"peer\":\"b\",\"message\":{\"pad\":\"" + std::string(1 << 20, 'x') + "\"}}";
  // All cases share one node; the final Len check shows that no refusal left a frame behind.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"", 400, "could not read the request: EOF"},
      {"  \n", 400, "could not read the request: EOF"},
      {"{\"peer\":\"b\"", 400, "could not read the request: unexpected EOF"},
      {too_long, 400, "could not read the request: http: request body too large"},
      {"[1,2]", 400, "could not read the request: cannot read a JSON array as an object"},
      {"{\"peer\":7}", 400,
       "could not read the request: member \"peer\" is a JSON number, not a string"},
      {"{\"message\":{}}", 400, "no peer address given"},
      {"{\"peer\":\" \\t\",\"message\":{}}", 400, "no peer address given"},
      {"null", 400, "no peer address given"},
      {"{\"peer\":\"b\"}", 400, "no message given"},
      {"{\"peer\":\"trusted.example@127.0.0.1:1\",\"message\":{}}", 400,
       "\"trusted.example@127.0.0.1:1\" is not a host:port address (a host name or IP address, "
       "IPv6 in brackets, and a port number)"},
      {"{\"peer\":\"b:1\",\"message\":{\"a\":" + std::string(1024, '[') +
           std::string(1024, ']') + "}}",
       400, "could not read the request: JSON nested more than 1024 levels deep"},
      {"{\"peer\":\"b\",\"message\":[1,2]}", 400, "the message is not a JSON object"},
      {"{\"peer\":\"b\",\"message\":null}", 400, "the message is not a JSON object"},
      {"{\"peer\":\"b\",\"message\":\"{}\"}", 400, "the message is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    Response reply = node.Call("POST", "/api/send", c.body);
    EXPECT_EQ(reply.status(), c.status);
    base::JsonWriter expected;
    expected.BeginObject().Key("error").String(c.error).EndObject();
    // Every refusal is exactly one {"error":...} object followed by a newline.
    EXPECT_EQ(reply.body(), expected.str() + "\n");
  }
  EXPECT_EQ(node->frames->Len(), 0u);
}

// Whatever the node takes as a record it can send: numbers of any size, and
// nesting as deep as a record may be.
TEST(Send, NumbersOfAnySizeAndTheDeepestMessageAreSent) {
  Node node("CSU", "NODE-A");
  const std::string peer = "127.0.0.1:" + std::to_string(closedPort());
  const std::string messages[] = {
      R"({"head":{"record_type":"ping"},"serial":123456789012345678901234567890,"r":1e400})",
      "{\"a\":" + std::string(1023, '[') + std::string(1023, ']') + "}",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message.substr(0, 40));
    Response reply = node.Call("POST", "/api/send", sendBody(peer, message));
    ASSERT_EQ(reply.status(), 200) << reply.body();
    // A limit of 1 reads the newest frame, the one this send just recorded.
    EXPECT_TRUE(node->frames->Get(node->frames->List("", "", 1)[0].id)->payload == message);
  }
}

// With the frame log unwritable, a send that reached its peer is no
// success: the answer says that the message went but is not recorded.
TEST(Send, FrameThatCannotBeLoggedIsReportedNotAnsweredAsSent) {
  Node node("CSU", "NODE-A");
  // A peer that takes every frame and writes nothing, so that only the
  // sender's log meets the full disk.
  std::atomic<int> taken{0};
  // The receiver reuses the node's own certificate and answers 202 with an empty object to every
  // request.
  testsupport::ServedHttps receiver(node->identity.tls.cert_pem, node->identity.tls.key_pem,
                                    testsupport::AnswerEvery([&taken](Response& w, Request& r) {
                                      ++taken;
                                      writeJSON(w, 202, "{}");
                                    }));
  ASSERT_TRUE(receiver.status().ok());
  const std::string peer = receiver.address();
  Response reply;
  {
    // The file size limit lasts only for this scope, so the frame log's append fails during the
    // call and the limit is lifted afterwards.
    testsupport::ScopedFileSizeLimit full_disk(1);
    reply = node.Call("POST", "/api/send", sendBody(peer, kPing));
  }
  // The answer is 503: the error starts with the frame log's error and ends by naming the peer
  // that did receive the message.
  EXPECT_EQ(reply.status(), 503);
  EXPECT_EQ(reply.body().rfind("{\"error\":\"frame log: frames: append to ", 0), 0u)
      << reply.body();
  EXPECT_NE(reply.body().find("; it was delivered to " + peer + " but is not recorded\"}"),
            std::string::npos)
      << reply.body();
  EXPECT_EQ(node->frames->Len(), 0u);
  // Exactly one delivery reached the peer; the failed log write did not cause a second one.
  EXPECT_EQ(taken.load(), 1);
}

TEST(Send, MemberNamesMatchWithoutRegardToCase) {
  Node node("CSU", "NODE-A");
  const std::string peer = "127.0.0.1:" + std::to_string(closedPort());
  // "Peer" and "MESSAGE" match despite their case. The escaped name decodes to message, and as the
  // later duplicate it replaces MESSAGE's array: the stored payload is kPing.
  Response reply = node.Call(
      "POST", "/api/send",
      "{\"Peer\":\"" + peer + "\",\"MESSAGE\":[],\"mess\\u0061ge\":" + kPing + "}");
  ASSERT_EQ(reply.status(), 200) << reply.body();
  EXPECT_EQ(node.OnlyFrame().payload, kPing);
}

// --- receiving -----------------------------------------------------------

TEST(Inbound, SignedTokenFromUnknownSender) {
  Node node("CSU", "NODE-A");
  const testsupport::PeerKey sender = testsupport::PeerKey::Generate();
  const std::string token = sender.Sign(kPing);
  Response reply =
      node.Call("POST", "/qarv", "\n " + token + " \r\n", from("Peer-B.local"));

  ASSERT_EQ(reply.status(), 202) << reply.body();
  const frames::Frame frame = node.OnlyFrame();
  // The accepting answer names the receiving node by its label and gives the id of the new frame.
  EXPECT_EQ(reply.body(), "{\"node\":\"CSU / NODE-A\",\"received\":\"" + frame.id + "\"}\n");
  EXPECT_EQ(reply.headers().Get("X-QARV-Node"), "CSU / NODE-A");
  EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json; charset=utf-8");

  EXPECT_EQ(frame.direction, "received");
  // The advertised host is lowercased and, having no port, gets 8443.
  EXPECT_EQ(frame.peer.address, "peer-b.local:8443");
  EXPECT_EQ(frame.peer.address_source, "advertised");
  EXPECT_EQ(frame.peer.name, "");
  EXPECT_EQ(frame.peer.node_id, "TMH / NODE-B");
  EXPECT_EQ(frame.peer.remote_addr, "10.0.0.5:51234");
  // An unknown sender has no stored key, so the verdict is "no-key", and the frame is still
  // accepted.
  EXPECT_EQ(frame.verification, "no-key");
  EXPECT_EQ(frame.jwt, token);
  EXPECT_EQ(frame.payload, kPing);
  EXPECT_FALSE(frame.trans.has_value());
  // Received frames start unread, unlike sent ones.
  EXPECT_TRUE(frame.unread);
  EXPECT_TRUE(node.Logged("received ping request from peer-b.local:8443 (no-key)"));

  // The unknown sender is remembered as a keyless peer named after its label.
  const std::vector<peers::Peer> known = node->peers->List();
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].name, "TMH / NODE-B");
  EXPECT_EQ(known[0].address, "peer-b.local:8443");
  // The sender's key is not learned from its token; a key only counts once it is stored.
  EXPECT_FALSE(known[0].HasKey());
  EXPECT_FALSE(known[0].last_seen.is_zero);
}

TEST(Inbound, VerdictFollowsTheStoredKey) {
  Node node("CSU", "NODE-A");
  const testsupport::PeerKey sender = testsupport::PeerKey::Generate();
  const testsupport::PeerKey stranger = testsupport::PeerKey::Generate();
  peers::Peer keyed;
  keyed.name = "b";
  keyed.address = "peer-b:9000";
  keyed.public_key_pem = sender.pem;
  // The stored key is looked up by the advertised address peer-b:9000 that each request below
  // sends.
  ASSERT_TRUE(node->peers->Save("", keyed).ok());

  struct Case {
    const testsupport::PeerKey* signer;
    std::string verdict;
  } cases[] = {{&sender, "valid"}, {&stranger, "invalid"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    Response reply = node.Call("POST", "/qarv", c.signer->Sign(kPing), from("peer-b:9000"));
    // The verdict never changes the answer: a token by the wrong key is still accepted with 202
    // and only marked "invalid".
    EXPECT_EQ(reply.status(), 202);  // whatever the verdict
    const frames::Frame frame = *node->frames->Get(node->frames->List("", "", 1)[0].id);
    EXPECT_EQ(frame.verification, c.verdict);
    // The frame takes the peer's name from the directory entry.
    EXPECT_EQ(frame.peer.name, "b");
    EXPECT_TRUE(node.Logged("received ping request from peer-b:9000 (" + c.verdict + ")"));
  }
  // Known already: nothing new in the directory.
  EXPECT_EQ(node->peers->List().size(), 1u);
}

// A node label longer than 256 bytes is ignored, for the frame and the
// directory alike, and logged once a sender, however many frames it sends.
TEST(Inbound, LongNodeLabelsAreIgnoredAndLoggedOnceASender) {
  Node node("CSU", "NODE-A");
  const testsupport::PeerKey sender = testsupport::PeerKey::Generate();
  const std::string token = sender.Sign(kPing);
  // A label of 60,000 bytes is far past the 256-byte limit.
  const std::string label(60000, 'L');
  // peer-b sends twice and peer-c once, so the log must name each sender exactly once.
  for (const char* address : {"peer-b:9000", "peer-b:9000", "peer-c:9000"}) {
    ASSERT_EQ(node.Call("POST", "/qarv", token, from(address, label)).status(), 202);
    EXPECT_EQ(node->frames->List("", "", 1)[0].peer.node_id, "");
  }
  const std::string line = "ignored the node label of peer-b:9000: 60000 bytes, more than 256";
  const std::vector<std::string> lines = node->LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << ::testing::PrintToString(lines);
  EXPECT_TRUE(node.Logged("ignored the node label of peer-c:9000: 60000 bytes, more than 256"));
  // With its label ignored, the learned peer is named after its address.
  EXPECT_EQ(node->peers->ByAddress("peer-b:9000")->name, "peer-b:9000");
  EXPECT_EQ(node->peers->ByAddress("peer-b:9000")->node_id, "");

  // Exactly 256 bytes is kept, so the limit includes 256.
  const std::string longest(256, 'L');
  ASSERT_EQ(node.Call("POST", "/qarv", token, from("peer-d:9000", longest)).status(), 202);
  EXPECT_EQ(node->frames->List("", "", 1)[0].peer.node_id, longest);
  EXPECT_EQ(node->peers->ByAddress("peer-d:9000")->node_id, longest);
}

TEST(Inbound, PeerTextCannotBreakTheLogLine) {
  Node node("CSU", "NODE-A");
  const testsupport::PeerKey sender = testsupport::PeerKey::Generate();
  const std::string forged =
      R"({"head":{"record_type":"ping\n2026/01/01 00:00:00 received x","record_direction":"re\u0007q\u0085\t"}})";
  ASSERT_EQ(node.Call("POST", "/qarv", sender.Sign(forged), from("peer-b")).status(), 202);
  // Newline, BEL, the other control character and the tab from record_type and record_direction
  // are written as escapes, so the forged text stays on one log line.
  EXPECT_TRUE(node.Logged(
      "received ping\\n2026/01/01 00:00:00 received x re\\aq\\u0085\\t from peer-b:8443 (no-key)"))
      << ::testing::PrintToString(node->LogLines());
  // An advertised address with control characters or bytes that are not
  // UTF-8 is not taken, so none of it reaches the log either.
  ASSERT_EQ(node.Call("POST", "/qarv", sender.Sign(kPing), from("peer\tb\xc2\x85\xff:1"))
                .status(),
            202);
  // The refused address falls back to the connection's host with port 8443.
  EXPECT_TRUE(node.Logged("received ping request from 10.0.0.5:8443 (no-key)"))
      << ::testing::PrintToString(node->LogLines());
}

// The one depth limit: what a record may hold, a frame may hold, and no more.
TEST(Inbound, PayloadNestedDeeperThanAMessageMayBeIsRefusedButRecorded) {
  Node node("CSU", "NODE-A");
  const testsupport::PeerKey sender = testsupport::PeerKey::Generate();
  const auto nested = [](size_t depth) {
    // nested(d) is one object plus d - 1 arrays, so its depth is d: nested(1024) is at the limit
    // and nested(1025) is one level past it.
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  ASSERT_EQ(node.Call("POST", "/qarv", sender.Sign(nested(1024)), from("peer-b")).status(), 202);
  Response reply =
      node.Call("POST", "/qarv", sender.Sign(nested(1025)), from("peer-b"));
  EXPECT_EQ(reply.status(), 400);
  // The depth error is prefixed with "payload:", which tells it apart from the token errors.
  EXPECT_EQ(reply.body(), "{\"error\":\"payload: JSON nested more than 1024 levels deep\"}\n");
  // The refused frame is still stored, as "invalid" and with the 400 it answered.
  const frames::Frame refused = *node->frames->Get(node->frames->List("", "", 1)[0].id);
  EXPECT_EQ(refused.verification, "invalid");
  EXPECT_EQ(refused.trans->status, 400);
}

// A frame the log cannot take is not taken: the peer hears 503 with the
// log's error and may deliver it again; nothing is held or learned.
TEST(Inbound, FrameThatCannotBeLoggedIs503AndLeavesNoTrace) {
  Node node("CSU", "NODE-A");
  const testsupport::PeerKey sender = testsupport::PeerKey::Generate();
  const std::string token = sender.Sign(kPing);
  Response reply;
  {
    // As in the send test, the limit makes the frame log's append fail, here with the system's
    // "File too large".
    testsupport::ScopedFileSizeLimit full_disk(1);
    reply = node.Call("POST", "/qarv", token, from("peer-b"));
  }
  EXPECT_EQ(reply.status(), 503);
  EXPECT_EQ(reply.body().rfind("{\"error\":\"frames: append to ", 0), 0u) << reply.body();
  EXPECT_NE(reply.body().find("File too large"), std::string::npos) << reply.body();
  // Nothing of the refused delivery survives: no frame, no learned peer, no "received" log line.
  EXPECT_EQ(node->frames->Len(), 0u);
  EXPECT_TRUE(node->peers->List().empty());
  EXPECT_FALSE(node.Logged("received ping request from peer-b:8443 (no-key)"));

  // Delivered again once there is room, it is taken.
  EXPECT_EQ(node.Call("POST", "/qarv", token, from("peer-b")).status(), 202);
  EXPECT_EQ(node->frames->Len(), 1u);
}

TEST(Inbound, SenderAddress) {
  struct Case {
    std::string advertised;
    std::string remote;
    std::string address;
    std::string source;
  } cases[] = {
      {"", "10.0.0.5:51234", "10.0.0.5:8443", "inferred"},
      {"Peer-B.local", "10.0.0.5:51234", "peer-b.local:8443", "advertised"},
      {"https://Peer-B.local:9000/qarv", "10.0.0.5:51234", "peer-b.local:9000", "advertised"},
      {"Peer.Example:9000/qarv?x=1", "10.0.0.5:51234", "peer.example:9000", "advertised"},
      {"::1", "10.0.0.5:51234", "[::1]:8443", "advertised"},
      // Anything but a host and a port is not taken; the connection tells.
      {"trusted-peer.example@127.0.0.1:29450", "10.0.0.5:51234", "10.0.0.5:8443", "inferred"},
      {"user:pw@peer-b:9000", "10.0.0.5:51234", "10.0.0.5:8443", "inferred"},
      {"peer-b:0", "10.0.0.5:51234", "10.0.0.5:8443", "inferred"},
      {"peer\tb:9000", "10.0.0.5:51234", "10.0.0.5:8443", "inferred"},
      {"peer-b\xc2\x85:9000", "10.0.0.5:51234", "10.0.0.5:8443", "inferred"},
      {"peer-\xff:9000", "10.0.0.5:51234", "10.0.0.5:8443", "inferred"},
      {" \t ", "10.0.0.5:51234", "10.0.0.5:8443", "inferred"},
      {"", "[::1]:40000", "[::1]:8443", "inferred"},
  };
  // One node serves every case; each iteration reads the newest frame, which is the one just
  // received.
  Node node("CSU", "NODE-A");
  const testsupport::PeerKey sender = testsupport::PeerKey::Generate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advertised + " from " + c.remote);
    Headers headers;
    // The header is set even when empty, unlike from(), which leaves it out.
    headers.Set("X-QARV-From", c.advertised);
    Response reply = node.Call("POST", "/qarv", sender.Sign(kPing), headers, c.remote);
    ASSERT_EQ(reply.status(), 202);
    const frames::Meta frame = node->frames->List("", "", 1)[0];
    EXPECT_EQ(frame.peer.address, c.address);
    EXPECT_EQ(frame.peer.address_source, c.source);
    EXPECT_EQ(frame.peer.remote_addr, c.remote);
  }
}

TEST(Inbound, BodiesThatAreNoTokenAreRefusedButRecorded) {
  // The token's payload alone is over 1 MiB, so the whole body is longer than the inbound read
  // takes.
  const std::string oversized = testsupport::PeerKey::Generate().Sign(
      std::string("{\"pad\":\"") + std::string(1 << 20, 'x') + "\"}");
  struct Case {
    std::string name;
    std::string body;
    std::string error;
    // The recorded jwt is the body trimmed of surrounding whitespace and, for the oversized case,
    // cut to its first 1 << 20 bytes.
    std::string jwt;          // as recorded
    // Only a body that is itself JSON yields a record type; kPing gives "ping".
    std::string record_type;  // read by the store from a JSON body
  } cases[] = {
      {"empty", "", "jws: malformed compact token", "", ""},
      {"JSON message", std::string("  ") + kPing + "\n", "jws: malformed compact token", kPing,
       "ping"},
      {"over 1 MiB", oversized, "jws: malformed compact token", oversized.substr(0, 1 << 20),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node per case, so OnlyFrame sees just that case's frame.
    Node node("CSU", "NODE-A");
    Response reply = node.Call("POST", "/qarv", c.body, from("peer-b"));
    EXPECT_EQ(reply.status(), 400);
    EXPECT_EQ(reply.body().rfind("{\"error\":\"" + c.error, 0), 0u) << reply.body();
    // The node label header is sent on refusals too.
    EXPECT_EQ(reply.headers().Get("X-QARV-Node"), "CSU / NODE-A");

    const frames::Frame frame = node.OnlyFrame();
    EXPECT_EQ(frame.verification, "invalid");
    EXPECT_EQ(frame.jwt, c.jwt);
    EXPECT_EQ(frame.payload, c.jwt);
    EXPECT_EQ(frame.record_type, c.record_type);
    EXPECT_EQ(frame.peer.address, "peer-b:8443");
    EXPECT_TRUE(frame.unread);
    ASSERT_TRUE(frame.trans.has_value());
    EXPECT_EQ(frame.trans->status, 400);
    const std::string answered = reply.body();
    EXPECT_NE(answered.find(frame.trans->error), std::string::npos);
    // Rejections are logged with the connection's address rather than the advertised one.
    EXPECT_TRUE(node.Logged("rejected frame from 10.0.0.5:51234: " + frame.trans->error));
    // Nothing is learned about a sender whose body was no token.
    EXPECT_TRUE(node->peers->List().empty());
  }
}

TEST(Inbound, EmptyBodyAnswersTheTokenError) {
  Node node("CSU", "NODE-A");
  // No headers and no body at all: the token error is still the answer.
  Response reply = node.Call("POST", "/qarv", "");
  EXPECT_EQ(reply.status(), 400);
  EXPECT_EQ(reply.body(), "{\"error\":\"jws: malformed compact token\"}\n");
}

// --- automatic replies ---------------------------------------------------

// Answers ping requests with kPong and collects the outcomes.
class PongResponder : public Responder {
 public:
  // Called for each received frame, including refused ones. Frames that are not requests get no
  // reply. The mutex guards against the server's threads running this while the test thread reads
  // the results.
  std::optional<std::string> Respond(const frames::Frame& frame) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++asked_;
    if (frame.record_direction != "request") return std::nullopt;
    return payload_;
  }
  // `reply` is null when no reply frame came about, as when signing fails; otherwise the frame is
  // copied, so the outcome outlives the caller's frame.
  void Replied(const frames::Frame& request, const frames::Frame* reply,
               const base::Status& error) override {
    std::lock_guard<std::mutex> lock(mu_);
    outcomes_.push_back({request, reply ? std::optional<frames::Frame>(*reply) : std::nullopt,
                         error});
    // Wakes Await so it can recheck the count.
    changed_.notify_all();
  }

  struct Outcome {
    frames::Frame request;
    std::optional<frames::Frame> reply;
    base::Status error;
  };
  // Waits up to 20 s for `count` outcomes.
  std::vector<Outcome> Await(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, 20s, [&] { return outcomes_.size() >= count; });
    return outcomes_;
  }
  int asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }
  // What to answer requests with from now on; nothing leaves them alone.
  void Answer(std::optional<std::string> payload) {
    std::lock_guard<std::mutex> lock(mu_);
    payload_ = std::move(payload);
  }

 private:
  // Starts out answering with kPong; TwoNodes tests switch it off or back on through Answer.
  std::optional<std::string> payload_ = kPong;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  int asked_ = 0;
};

TEST(AutoReply, UndeliverableReplyIsRecordedAndReported) {
  auto responder = std::make_shared<PongResponder>();
  // The advertised address of the sender is a released port, so the automatic reply cannot be
  // delivered.
  Node node("CSU", "NODE-A", 8443, responder);
  const std::string back = "127.0.0.1:" + std::to_string(closedPort());
  const testsupport::PeerKey sender = testsupport::PeerKey::Generate();
  ASSERT_EQ(node.Call("POST", "/qarv", sender.Sign(kPing), from(back)).status(), 202);

  // The reply is reported through Replied, which the test waits for because it may come after Call
  // has returned.
  const auto outcomes = responder->Await(1);
  ASSERT_EQ(outcomes.size(), 1u);
  const auto& outcome = outcomes[0];
  EXPECT_EQ(outcome.request.record_direction, "request");
  ASSERT_TRUE(outcome.reply.has_value());
  EXPECT_EQ(outcome.reply->direction, "sent");
  EXPECT_EQ(outcome.reply->in_reply_to, outcome.request.id);
  EXPECT_EQ(outcome.reply->peer.address, back);
  EXPECT_EQ(outcome.reply->peer.address_source, "advertised");
  EXPECT_EQ(outcome.reply->payload, kPong);
  EXPECT_EQ(outcome.reply->trans->status, 0);
  // The reported error is the reply frame's transport error.
  EXPECT_EQ(outcome.error.message(), outcome.reply->trans->error);
  EXPECT_TRUE(node.Logged("auto-reply to " + back + ": " + outcome.error.message()));
  // Two frames: the received ping and the undelivered reply, which is recorded all the same.
  EXPECT_EQ(node->frames->Len(), 2u);
}

TEST(AutoReply, EveryReceivedFrameIsOfferedAndSigningFailuresReported) {
  auto responder = std::make_shared<PongResponder>();
  // An array is no JSON object, so signing the reply fails before anything is sent.
  responder->Answer("[\"not an object\"]");
  Node node("CSU", "NODE-A", 8443, responder);
  // A body that is no token is offered too.
  ASSERT_EQ(node.Call("POST", "/qarv", std::string(kPing), from("peer-b")).status(), 400);

  const auto outcomes = responder->Await(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].request.verification, "invalid");
  EXPECT_FALSE(outcomes[0].reply.has_value());
  // The signing error reaches Replied as jws::kErrPayloadNotObject, with no reply frame.
  EXPECT_TRUE(outcomes[0].error.Is(jws::kErrPayloadNotObject));
  EXPECT_TRUE(node.Logged("auto-reply to peer-b:8443: jws: payload is not a JSON object"));
  EXPECT_EQ(node->frames->Len(), 1u);  // nothing was sent
}

// --- two nodes over TLS --------------------------------------------------

TEST(TwoNodes, SendAnswerAndAutoReply) {
  // closedPort only finds free ports; each node then listens on its own port and advertises it.
  const int port_a = closedPort();
  const int port_b = closedPort();
  auto responder = std::make_shared<PongResponder>();
  // With no answer set, B's responder stays silent, so B can answer the first ping by hand.
  responder->Answer(std::nullopt);
  Node a("CSU", "NODE-A", port_a);
  Node b("TMH", "NODE-B", port_b, responder);
  a.Serve(port_a);
  b.Serve(port_b);

  // A sends a ping to B.
  Response sent = a.Call("POST", "/api/send", sendBody(b.advertise_, kPing));
  ASSERT_EQ(sent.status(), 200) << sent.body();
  EXPECT_NE(sent.body().find("\"ok\":true"), std::string::npos) << sent.body();
  EXPECT_EQ(sent.body().find("\"error\""), std::string::npos) << sent.body();
  const frames::Frame request = a.OnlyFrame();
  // The node id and certificate fingerprint A records for the peer match B's label and identity.
  EXPECT_EQ(request.peer.node_id, b->identity.Label());
  EXPECT_EQ(request.peer.cert_fingerprint, b->identity.fingerprint);
  EXPECT_EQ(request.trans->status, 202);
  EXPECT_EQ(request.trans->error, "");

  // At B: the ping from A, "no-key", A learned under its label.
  const frames::Frame received = b.OnlyFrame();
  EXPECT_EQ(received.verification, "no-key");
  EXPECT_EQ(received.peer.address, a.advertise_);
  EXPECT_EQ(received.peer.address_source, "advertised");
  EXPECT_EQ(received.peer.node_id, a->identity.Label());
  ASSERT_TRUE(b->peers->Get(a->identity.Label()).has_value());

  // B answers through its own send endpoint; A links the answer to its ping.
  Response answered =
      b.Call("POST", "/api/send", sendBody(received.peer.address, kPong, received.id));
  ASSERT_EQ(answered.status(), 200) << answered.body();
  EXPECT_EQ(b->frames->List("sent", "", 0)[0].in_reply_to, received.id);
  const std::vector<frames::Meta> at_a = a->frames->List("received", "", 0);
  ASSERT_EQ(at_a.size(), 1u);
  EXPECT_EQ(at_a[0].record_direction, "response");
  EXPECT_EQ(at_a[0].peer.name, b->identity.Label());  // remembered when the ping went out
  // A links the two frames both ways: the ping is answered_by the response.
  EXPECT_EQ(a->frames->Get(request.id)->answered_by, at_a[0].id);

  // With A's key stored at B, the next ping verifies, and B's responder
  // answers it by itself.
  peers::Peer keyed = *b->peers->Get(a->identity.Label());
  keyed.public_key_pem = a->identity.public_key_pem;
  ASSERT_TRUE(b->peers->Save(keyed.name, keyed).ok());
  // From here on B answers requests with kPong by itself.
  responder->Answer(kPong);
  ASSERT_EQ(a.Call("POST", "/api/send", sendBody(b.advertise_, kPing)).status(), 200);
  const auto outcomes = responder->Await(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].request.verification, "valid");
  EXPECT_TRUE(outcomes[0].error.ok()) << outcomes[0].error.message();
  // B's reply reached A, which accepted it with 202.
  EXPECT_EQ(outcomes[0].reply->trans->status, 202);
  EXPECT_TRUE(b.Logged("auto-replied ping to " + a.advertise_));
}

// B answers A's ping by itself and accepts the ping only once the answer
// is delivered, so A holds the answer before it records the ping as sent:
// the ping, when recorded, takes its answer.
TEST(TwoNodes, AnswerThatOvertakesTheAcceptanceIsLinked) {
  const int port_a = closedPort();
  const int port_b = closedPort();
  auto responder = std::make_shared<PongResponder>();
  Node a("CSU", "NODE-A", port_a);
  Node b("TMH", "NODE-B", port_b, responder);
  a.Serve(port_a);
  // B's answer to /qarv waits until the responder has reported its reply to A, at most 20 s, so A
  // receives the pong before its own send returns.
  b.Serve(port_b, [&](Request& r) {
    if (r.path() == "/qarv") responder->Await(1);
  });

  // Subscribing before the send captures every event from the start.
  const frames::Subscription events = a->frames->Subscribe();
  Response sent = a.Call("POST", "/api/send", sendBody(b.advertise_, kPing));
  ASSERT_EQ(sent.status(), 200) << sent.body();
  const auto outcomes = responder->Await(1);
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].error.ok()) << outcomes[0].error.message();

  const std::vector<frames::Meta> requests = a->frames->List("sent", "", 0);
  const std::vector<frames::Meta> answers = a->frames->List("received", "", 0);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(requests[0].answered_by, answers[0].id);
  EXPECT_EQ(answers[0].in_reply_to, requests[0].id);
  // The send endpoint's answer already carries the link to the pong.
  EXPECT_NE(sent.body().find("\"answered_by\":\"" + answers[0].id + "\""), std::string::npos)
      << sent.body();

  // Announced in that order: the answer alone, the ping with its answer,
  // the answer with its ping.
  std::vector<std::string> announced;
  // Next(0ms) drains what is queued without waiting.
  while (std::optional<frames::Event> event = events.events->Next(0ms)) {
    // Each entry is type, id, then in_reply_to and answered_by run together; at most one of the
    // two is set per event, so e.g. the sent ping gives "frame.sent <ping id> <pong id>".
    announced.push_back(event->type + " " + event->frame.id + " " + event->frame.in_reply_to +
                        event->frame.answered_by);
  }
  EXPECT_EQ(announced, (std::vector<std::string>{
                           "frame.received " + answers[0].id + " ",
                           "frame.sent " + requests[0].id + " " + answers[0].id,
                           "frame.updated " + answers[0].id + " " + requests[0].id,
                       }));
}

TEST(TwoNodes, RejectionCarriesThePeersStatusLine) {
  Node a("CSU", "NODE-A");
  // A peer that refuses every frame.
  httpserver::HttpsOptions options;
  options.cert_pem = a->identity.tls.cert_pem;
  options.key_pem = a->identity.tls.key_pem;
  // Every request gets the same refusing route: a 400 error body.
  options.dispatcher = [](Request&) {
    return httpserver::Route{[](Request&) {
      Response w;
      writeError(w, 400, "no");
      return w;
    }};
  };
  options.io_threads = 1;
  // Unlike ServedHttps, Listen only binds, so Serve must run on its own thread, where it blocks
  // until Close.
  auto refusing = httpserver::HttpsServer::Listen(std::move(options));
  ASSERT_TRUE(refusing.ok()) << refusing.status().message();
  std::thread serving([&] { (void)(*refusing)->Serve(); });

  // The listener picked its port, which is read back here.
  const std::string peer = "127.0.0.1:" + std::to_string((*refusing)->port());
  Response sent = a.Call("POST", "/api/send", sendBody(peer, kPing));
  (*refusing)->Close();
  serving.join();

  ASSERT_EQ(sent.status(), 200) << sent.body();
  const frames::Frame frame = a.OnlyFrame();
  EXPECT_EQ(frame.trans->status, 400);
  // The error carries the peer's status line, and the status is kept on the frame.
  EXPECT_EQ(frame.trans->error, "client: " + peer + " rejected the frame: 400 Bad Request");
  EXPECT_NE(sent.body().find("\"ok\":false"), std::string::npos) << sent.body();
  EXPECT_NE(sent.body().find("\"error\":\"client: " + peer + " rejected"), std::string::npos);
  // A peer that refused the frame is not remembered.
  EXPECT_TRUE(a->peers->List().empty());
}

}  // namespace
}  // namespace httpapi
