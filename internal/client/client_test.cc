// SPDX-License-Identifier: Apache-2.0

#include "client/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <vector>

#include "httpserver/https_server.h"
#include "jws/jws.h"
#include "tests/support/https_server.h"
#include "tests/support/keys.h"
#include "tests/support/loopback_port.h"

namespace client {
namespace {

using namespace std::chrono_literals;

// What a peer saw of one request.
struct Seen {
  std::string method;
  std::string path;
  // Kept whole so that tests can check that a header is absent as well as what a present one
  // holds.
  httpserver::Headers headers;
  std::string body;
  // The client's address and port as the peer saw them; equal values across requests show that a
  // single kept connection carried them.
  std::string remote_addr;
};

// A peer on 127.0.0.1 that presents a self-signed certificate and answers
// with the test's handler, recording every request.
class ClientTest : public ::testing::Test {
 protected:
  static const testsupport::ServerCert& cert() {
    // Made once for the whole test binary, so each test compares fingerprints against the same
    // certificate the peer presents.
    static const testsupport::ServerCert cert = testsupport::MakeServerCert();
    return cert;
  }

  // The peer's handlers run on its work pool, so that one may wait for its
  // client to give up.
  void StartPeer(std::function<void(httpserver::Response&, httpserver::Request&)> answer) {
    httpserver::HttpsOptions options;
    options.cert_pem = cert().cert_pem;
    options.key_pem = cert().key_pem;
    options.dispatcher = testsupport::AnswerEvery(
        [this, answer](httpserver::Response& w, httpserver::Request& r) {
          {
            // Handlers run on the peer's pool while the test thread may call seen(), so both take
            // mu_.
            std::lock_guard<std::mutex> lock(mu_);
            seen_.push_back({r.method(), r.path(), r.headers(),
                             *r.ReadBody(httpserver::kMaxRequestBody), r.remote_addr()});
          }
          // The request is recorded before the handler runs, so even a handler that never answers
          // in time has its request in seen_.
          answer(w, r);
        });
    peer_ = std::make_unique<testsupport::ServedHttps>(std::move(options));
    ASSERT_TRUE(peer_->ok()) << peer_->status().message();
    // The peer's host and port as the client takes them; endpoint adds the scheme and path.
    address_ = peer_->address();
  }

  // A copy is returned, so the caller can index it after the lock is released while handlers may
  // still append.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  // Accepts any certificate, because the peer's is self-signed; these advertise and label values
  // are the ones the delivery test expects as X-QARV-From and X-QARV-Node.
  std::unique_ptr<Client> client_ = Client::New(/*insecure_peers=*/true, "node-a:8443", "CSU / 1001");
  std::string address_;

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
  // Declared last so that it goes first, while what its handlers use is
  // still there.
  std::unique_ptr<testsupport::ServedHttps> peer_;
};

std::function<void(httpserver::Response&, httpserver::Request&)> answerWith(
    int status, std::string body = "", std::string node = "") {
  // Captures by value because the handler outlives this call and runs on the peer's threads;
  // X-QARV-Node is set only for a non-empty node, so a test can see an absent header leave
  // node_label empty.
  return [=](httpserver::Response& w, httpserver::Request&) {
    if (!node.empty()) w.Header().Set("X-QARV-Node", node);
    w.WriteHeader(status);
    w.Write(body);
  };
}

// A port on 127.0.0.1 where nothing listens.
int closedPort() { return testsupport::FreeLoopbackPort(); }

TEST_F(ClientTest, SendDeliversTheTokenAndReportsTheAnswer) {
  StartPeer(answerWith(202, R"({"node":"TMH / 2002","received":"f-1"})", "TMH / 2002"));
  auto [result, error] = client_->Send(base::Context(), address_, "aaa.bbb.ccc");
  ASSERT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(result.status, 202);
  EXPECT_TRUE(result.OK());
  EXPECT_EQ(result.node_label, "TMH / 2002");
  // The client reads the fingerprint from the certificate of the live connection, so it must match
  // the one made from the peer's own DER.
  EXPECT_EQ(result.cert_fingerprint, jws::Fingerprint(cert().der));

  ASSERT_EQ(seen().size(), 1u);
  const Seen request = seen()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/qarv");
  EXPECT_EQ(request.body, "aaa.bbb.ccc");
  EXPECT_EQ(request.headers.Get("Content-Type"), "application/jwt");
  EXPECT_EQ(request.headers.Get("X-QARV-From"), "node-a:8443");
  EXPECT_EQ(request.headers.Get("X-QARV-Node"), "CSU / 1001");
  // Send adds an empty "Expect:" header so that libcurl does not wait for "100 Continue"; it must
  // not reach the peer at all.
  EXPECT_FALSE(request.headers.Has("Expect"));
}

TEST_F(ClientTest, SendLeavesOutEmptyHeaders) {
  StartPeer(answerWith(202));
  // A separate client with empty advertise and label, so neither header is sent.
  auto bare = Client::New(true, "", "");
  auto [result, error] = bare->Send(base::Context(), address_, "t");
  ASSERT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(result.node_label, "");
  EXPECT_FALSE(seen()[0].headers.Has("X-QARV-From"));
  EXPECT_FALSE(seen()[0].headers.Has("X-QARV-Node"));
}

TEST_F(ClientTest, ConnectionIsReusedAndStillReportsTheFingerprint) {
  StartPeer(answerWith(202));
  // Three sends on one client; the second and third reuse the connection and so have no handshake.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto [result, error] = client_->Send(base::Context(), address_, "t");
    ASSERT_TRUE(error.ok()) << error.message();
    // The fingerprint is still right on reused connections because it is asked of the live
    // connection each time a status line arrives.
    EXPECT_EQ(result.cert_fingerprint, jws::Fingerprint(cert().der));
  }
  const std::vector<Seen> requests = seen();
  ASSERT_EQ(requests.size(), 3u);
  // The same client port for every request shows that one connection carried all three.
  EXPECT_EQ(requests[1].remote_addr, requests[0].remote_addr);
  EXPECT_EQ(requests[2].remote_addr, requests[0].remote_addr);
}

TEST_F(ClientTest, RejectionCarriesTheStatusLine) {
  StartPeer(answerWith(400, R"({"error":"jws: malformed compact token"})", "TMH / 2002"));
  auto [result, error] = client_->Send(base::Context(), address_, "not a token");
  EXPECT_EQ(result.status, 400);
  EXPECT_FALSE(result.OK());
  EXPECT_EQ(result.node_label, "TMH / 2002");
  // The reason phrase comes from the peer's status line; on a rejection the node label is still
  // reported, since the headers arrived.
  EXPECT_EQ(error.message(), "client: " + address_ + " rejected the frame: 400 Bad Request");
}

TEST_F(ClientTest, NothingListeningGivesStatusZero) {
  // Nothing listens, so no status line ever arrives: headers_done stays false and Send reports
  // status 0 with the "send to" prefix.
  const std::string address = "127.0.0.1:" + std::to_string(closedPort());
  auto [result, error] = client_->Send(base::Context(), address, "t");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.cert_fingerprint, "");
  // Only the prefix is checked, because the cause text comes from libcurl.
  EXPECT_EQ(error.message().rfind("client: send to " + address + ": ", 0), 0u) << error.message();
}

TEST_F(ClientTest, CheckedCertificatesRefuseASelfSignedPeer) {
  StartPeer(answerWith(202));
  auto checking = Client::New(/*insecure_peers=*/false, "node-a:8443", "CSU / 1001");
  // With checking on, the self-signed certificate fails in the handshake, so no request reaches
  // the handler.
  auto [result, error] = checking->Send(base::Context(), address_, "t");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(error.message().rfind("client: send to " + address_ + ": ", 0), 0u) << error.message();
  EXPECT_NE(error.message().find("certificate"), std::string::npos) << error.message();
  EXPECT_TRUE(seen().empty());
}

TEST_F(ClientTest, CallerCancellationAndDeadlineStopTheExchange) {
  StartPeer([](httpserver::Response& w, httpserver::Request& r) {
    // The peer holds the request far longer than the 3 second bound below, so only the caller's
    // context can end the exchange in time.
    r.context().WaitFor(10s);  // a peer that never answers in time
    w.Write("late");
  });
  struct Case {
    const char* name;
    std::function<base::Context()> context;
    const char* cause;
  };
  const Case cases[] = {
      {"cancelled",
       [] {
         base::Context context = base::Context().WithCancel();
         // The detached thread holds its own copy of the context; cancelling it wakes the client's
         // poll through curl_multi_wakeup instead of waiting out the one-second poll.
         std::thread([context] {
           std::this_thread::sleep_for(200ms);
           context.Cancel();
         }).detach();
         return context;
       },
       "context canceled"},
      {"deadline", [] { return base::Context().WithTimeout(200ms); }, "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto [result, error] = client_->Send(c.context(), address_, "t");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(result.status, 0);
    // Matched exactly: the cause is the context's own error text, wrapped once by Send.
    EXPECT_EQ(error.message(), "client: send to " + address_ + ": " + c.cause);
  }
}

TEST_F(ClientTest, SendReadsTheAnswerOnlyUpToItsLimit) {
  // 200 KiB against the 8 KiB kSendAnswerLimit: onBody returns 0 at the cut, libcurl reports a
  // write error, and perform counts that as success because answer_cut is set.
  StartPeer(answerWith(202, std::string(200 * 1024, 'x'), "TMH / 2002"));
  auto [result, error] = client_->Send(base::Context(), address_, "t");
  EXPECT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(result.status, 202);
  // The status and label come from the header, which arrived before the body was cut.
  EXPECT_EQ(result.node_label, "TMH / 2002");
}

TEST_F(ClientTest, FetchIdentityDecodesThePeersIdentity) {
  const std::string full =
      R"({"node_type":"TMH","node_id":"2002","label":"TMH / 2002","advertise":"peer-b:8443",)"
      R"("public_key_pem":"-----BEGIN PUBLIC KEY-----\nAAA\n-----END PUBLIC KEY-----\n",)"
      R"("kid":"0123456789abcdef","fingerprint":"ab:cd","alg":"ES384","frames":3,"extra":{"x":[1]}})";
  // Whitespace around the object is trimmed before decoding; "frames" and "extra" are keys
  // decodeIdentity does not list, so they are skipped.
  StartPeer(answerWith(200, "\n  " + full + "\n\n"));
  auto [identity, error] = client_->FetchIdentity(base::Context(), address_);
  ASSERT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(identity.node_type, "TMH");
  EXPECT_EQ(identity.node_id, "2002");
  EXPECT_EQ(identity.label, "TMH / 2002");
  EXPECT_EQ(identity.advertise, "peer-b:8443");
  EXPECT_EQ(identity.public_key_pem, "-----BEGIN PUBLIC KEY-----\nAAA\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(identity.kid, "0123456789abcdef");
  EXPECT_EQ(identity.fingerprint, "ab:cd");
  EXPECT_EQ(identity.alg, "ES384");

  const Seen request = seen()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/api/identity");
  EXPECT_EQ(request.body, "");
  // An identity fetch carries none of Send's X-QARV headers; both spellings are checked since the
  // case of names as the server keeps them is not assumed.
  for (const auto& [name, value] : request.headers.fields()) {
    EXPECT_NE(name.rfind("X-QARV", 0), 0u) << name;
    EXPECT_NE(name.rfind("x-qarv", 0), 0u) << name;
  }
}

TEST_F(ClientTest, FetchIdentityFailures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // after "client: <address> "
    bool keeps_identity;
  };
  // 70 KiB of padding passes the 64 KiB kIdentityLimit, so the answer is cut inside it and the
  // object never closes, which fails decoding.
  const std::string pad(70 * 1024, ' ');
  // A null public_key_pem leaves the field empty, like "", so both keep the decoded identity with
  // the no-key error.
  const Case cases[] = {
      {"no public key", 200, R"({"node_type":"TMH","node_id":"2002","public_key_pem":""})",
       "published no public key", true},
      {"absent public key", 200, R"({"node_type":"TMH","node_id":"2002","public_key_pem":null})",
       "published no public key", true},
      {"html page", 200, "<!doctype html><html><body>hello</body></html>",
       "did not return a QARV identity: ", false},
      {"trailing text", 200, R"({"public_key_pem":"k"} x)", "did not return a QARV identity: ", false},
      {"two objects", 200, R"({"public_key_pem":"k"}{"public_key_pem":"k"})",
       "did not return a QARV identity: ", false},
      {"not an object", 200, R"(["public_key_pem"])", "did not return a QARV identity: ", false},
      {"text field holds a number", 200, R"({"public_key_pem":"k","kid":7})",
       "did not return a QARV identity: ", false},
      {"empty body", 200, "", "did not return a QARV identity: ", false},
      // Cut at 64 KiB, the object never closes.
      {"over the read limit", 200, R"({"public_key_pem":"k",)" + pad + R"("kid":"x"})",
       "did not return a QARV identity: ", false},
      {"not found", 404, "404 page not found\n", "answered 404 Not Found", false},
      {"accepted is not 200", 202, R"({"public_key_pem":"k"})", "answered 202 Accepted", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientTest::TearDown();
    StartPeer(answerWith(c.status, c.body));
    auto [identity, error] = client_->FetchIdentity(base::Context(), address_);
    // Only a prefix is checked, because decode error texts vary.
    const std::string prefix = "client: " + address_ + " " + c.want;
    EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
    // node_type and node_id show whether FetchIdentity kept the decoded identity or returned an
    // empty one.
    EXPECT_EQ(identity.node_type, c.keeps_identity ? "TMH" : "");
    EXPECT_EQ(identity.node_id, c.keeps_identity ? "2002" : "");
  }
}

TEST_F(ClientTest, FetchIdentityFromNowhere) {
  // No answer arrives, so the error carries the "fetch identity from" prefix rather than a status.
  const std::string address = "127.0.0.1:" + std::to_string(closedPort());
  auto [identity, error] = client_->FetchIdentity(base::Context(), address);
  EXPECT_EQ(error.message().rfind("client: fetch identity from " + address + ": ", 0), 0u)
      << error.message();
}

TEST(Endpoint, TrimsAndRefusesEmptyAddresses) {
  struct Case {
    const char* address;
    const char* want;
  };
  // Spaces, tabs and newlines are trimmed from both ends; a bracketed IPv6 address is passed
  // through as is.
  const Case cases[] = {
      {"peer-b:8443", "https://peer-b:8443/qarv"},
      {"  peer-b:8443\t\n", "https://peer-b:8443/qarv"},
      {"[::1]:8443", "https://[::1]:8443/qarv"},
      {"", "client: no peer address given"},
      {" \t ", "client: no peer address given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    base::Result<std::string> url = endpoint(c.address, "/qarv");
    EXPECT_EQ(url.ok() ? *url : url.status().message(), c.want);
  }
  auto client = Client::New(true, "", "");
  // Send and FetchIdentity return endpoint's error unwrapped, before any connection is tried.
  auto [result, error] = client->Send(base::Context(), "   ", "t");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(error.message(), "client: no peer address given");
  EXPECT_EQ(client->FetchIdentity(base::Context(), "").second.message(), "client: no peer address given");
}

TEST(BuildRequest, MalformedAddressIsABuildError) {
  auto client = Client::New(true, "", "");
  // The address is not empty, so endpoint accepts it; the URL check refuses the result, which Send
  // wraps as "client: build request".
  auto [result, error] = client->Send(base::Context(), "bad host name:99", "t");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(error.message().rfind("client: build request: ", 0), 0u) << error.message();
}

}  // namespace
}  // namespace client
