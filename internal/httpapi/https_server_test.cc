/*
 * Tests HttpsServer end to end over real TLS on the loopback. Each fixture test starts a server
 * with its own handler and limits, drives it byte by byte through RawClient, and checks statuses,
 * headers, bodies, timing and closed connections. The fixture runs Serve on an async thread.
 * TearDown destroys the server, which makes Serve return, and then checks its status. Timing
 * checks allow a few seconds against limits of 300 ms to 1.5 s, and always stay under RawClient's
 * 5 s read timeout. The HttpsServerListen tests call Listen directly to check its error messages.
 */
#include "httpapi/https_server.h"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "httpapi/test_cert.h"

namespace httpapi {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A blocking TLS client that speaks raw HTTP/1.1, so a test controls every
// byte and can leave at any moment. Reads give up after a few seconds
// instead of hanging the test.
class RawClient {
 public:
  // tune receives the native SSL handle before connecting and handshaking, so a test can restrict
  // the TLS versions the client offers.
  explicit RawClient(int port, std::function<void(SSL*)> tune = nullptr)
      : tls_(ssl::context::tls_client), stream_(ioc_, tls_) {
    // The server's certificate is self-signed, so a verifying client would fail every handshake.
    tls_.set_verify_mode(ssl::verify_none);
    if (tune) tune(stream_.native_handle());
    stream_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // A 5 s SO_RCVTIMEO makes a blocking read fail instead of hanging. ServerClosed depends on
    // this to tell a silent server from a closed one.
    timeval limit{5, 0};
    setsockopt(stream_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  // The error is returned rather than thrown, so a test can expect a refusal. A non-empty error
  // code converts to true, so ASSERT_FALSE(Handshake()) asserts success.
  boost::system::error_code Handshake() {
    boost::system::error_code ec;
    stream_.handshake(ssl::stream_base::client, ec);
    return ec;
  }

  void Send(std::string_view raw) { asio::write(stream_, asio::buffer(raw)); }
  // For a server that may stop reading before the end.
  void SendIgnoringErrors(std::string_view raw) {
    boost::system::error_code ignored;
    asio::write(stream_, asio::buffer(raw), ignored);
  }

  // buffer_ outlives each call because a read may take in bytes beyond the current response, and a
  // later read must find them there.
  http::response<http::string_body> Read() {
    http::response<http::string_body> response;
    http::read(stream_, buffer_, response);
    return response;
  }

  template <class Parser>
  void ReadInto(Parser& parser) {
    http::read(stream_, buffer_, parser);
  }

  void ReadHeader(http::response_parser<http::buffer_body>& parser) {
    http::read_header(stream_, buffer_, parser);
  }
  // The next body bytes as they arrive (a read may bring only framing).
  std::string ReadSome(http::response_parser<http::buffer_body>& parser) {
    // Each pass points the body at the whole 4096-byte array, and read_some lowers body().size by
    // what it stores. need_buffer only means the array filled up. The loop stops at the first pass
    // that stored anything, so passes that brought only chunk framing are repeated. For example,
    // 13 bytes stored leave size 4083, and 4096 − 4083 = 13 bytes are returned.
    char data[4096];
    while (!parser.is_done()) {
      parser.get().body().data = data;
      parser.get().body().size = sizeof data;
      boost::system::error_code ec;
      http::read_some(stream_, buffer_, parser, ec);
      if (ec && ec != http::error::need_buffer) throw boost::system::system_error(ec);
      if (parser.get().body().size != sizeof data) break;
    }
    return std::string(data, sizeof data - parser.get().body().size);
  }

  // Whether the server closed the connection (rather than the read timing out).
  bool ServerClosed() {
    // A one-byte read distinguishes the cases. eof, stream_truncated (TCP closed without a TLS
    // close_notify) and connection_reset count as closed. A receive timeout or an arriving byte
    // yields false.
    char byte;
    boost::system::error_code ec;
    stream_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
           ec == asio::error::connection_reset;
  }

  // Only the TCP socket is closed, with no TLS shutdown, as when a client simply vanishes.
  void Close() {
    boost::system::error_code ignored;
    stream_.next_layer().close(ignored);
  }

 private:
  // ioc_ and tls_ are declared before stream_ because stream_'s constructor takes both, and
  // members are built in declaration order.
  asio::io_context ioc_;
  ssl::context tls_;
  ssl::stream<tcp::socket> stream_;
  beast::flat_buffer buffer_;
};

// A server on 127.0.0.1 with a free port whose handler the test sets, served
// on a thread of its own, closed at the end of each test.
class HttpsServerTest : public ::testing::Test {
 protected:
  void Start(Handler handler, std::chrono::milliseconds header_timeout = 10s, int io_threads = 1,
             size_t max_connections = 1024) {
    // The certificate is static, so it is generated once and shared by every fixture test.
    static const testing::TestCert cert = testing::MakeSelfSignedCert();
    HttpsOptions options;
    options.port = 0;
    options.cert_pem = cert.cert_pem;
    options.key_pem = cert.key_pem;
    options.handler = std::move(handler);
    options.error_log = &log_;
    options.header_timeout = header_timeout;
    // One I/O thread: that no request holds up another must not depend on
    // having several.
    options.io_threads = io_threads;
    options.max_connections = max_connections;
    auto server = HttpsServer::Listen(std::move(options));
    ASSERT_TRUE(server.ok()) << server.status().message();
    server_ = std::move(server).value();
    // Serve blocks, so it runs on a thread of its own. The future keeps its Status for TearDown or
    // for the test to check.
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }

  // valid() guards against the case where a test has already consumed the future with get(), as
  // ShutdownWithoutActiveRequestsEndsServing does.
  void TearDown() override {
    server_.reset();  // closes everything, waits for Serve to return
    if (serving_.valid()) EXPECT_TRUE(serving_.get().ok());
  }

  int port() const { return server_->port(); }

  // The logger discards everything, so connection errors that a test provokes on purpose print
  // nothing.
  base::Logger log_{[](std::string_view) {}};
  std::unique_ptr<HttpsServer> server_;
  std::future<base::Status> serving_;
};

// Used where only the fact of an answer matters. The body combines method, path and remote
// address.
Handler echo() {
  return [](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(r.method() + " " + r.path() + " from " + r.remote_addr());
  };
}

// The handler records each request's remote address. Three requests yielding one address, with its
// port, show that no new connection was opened between them.
TEST_F(HttpsServerTest, AnswersAndKeepsTheConnectionAlive) {
  std::mutex mu;
  std::set<std::string> remotes;
  Start([&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard<std::mutex> lock(mu);
      remotes.insert(r.remote_addr());
    }
    w.Header().Set("X-Test", "yes");
    w.WriteHeader(202);
    (void)w.Write("hello ");
    (void)w.Write(r.path());
  });
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  for (const char* path : {"/one", "/two%20x", "/three"}) {
    SCOPED_TRACE(path);
    client.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    auto response = client.Read();
    EXPECT_EQ(response.result_int(), 202);
    EXPECT_EQ(response["X-Test"], "yes");
    // A length that matches the body shows that an answer this short is sent whole, with
    // Content-Length instead of chunked encoding.
    EXPECT_EQ(response[http::field::content_length], std::to_string(response.body().size()));
    EXPECT_TRUE(response.keep_alive());
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(remotes.size(), 1u) << "all three requests came over one connection";
  EXPECT_EQ(remotes.begin()->rfind("127.0.0.1:", 0), 0u);
}

TEST_F(HttpsServerTest, HeadGetsTheLengthWithoutTheBody) {
  Start([](ResponseWriter& w, Request&) { (void)w.Write("twelve bytes"); });
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("HEAD /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::string_body> head;
  // Without skip, the parser would wait for the 12 bytes that Content-Length announces.
  head.skip(true);  // a HEAD answer has no body, whatever its length says
  client.ReadInto(head);
  EXPECT_EQ(head.get()[http::field::content_length], "12");
  // Had body bytes followed the HEAD answer, this would read them instead.
  client.Send("GET /y HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "twelve bytes");
}

// A handler that answers with its path, "/slow" only once released.
Handler blockingOnSlow(std::shared_future<void> released) {
  return [released](ResponseWriter& w, Request& r) {
    if (r.path() == "/slow") released.wait_for(10s);
    (void)w.Write(r.path());
  };
}

// Start defaults to one I/O thread, so /fast being answered within 3 s shows that the blocked
// /slow handler does not occupy it.
TEST_F(HttpsServerTest, SlowHandlerDoesNotHoldUpOthers) {
  std::promise<void> release;
  Start(blockingOnSlow(release.get_future().share()));
  RawClient slow(port());
  ASSERT_FALSE(slow.Handshake());
  slow.Send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");

  RawClient fast(port());
  ASSERT_FALSE(fast.Handshake());
  const auto start = std::chrono::steady_clock::now();
  fast.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(fast.Read().body(), "/fast");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  release.set_value();
  EXPECT_EQ(slow.Read().body(), "/slow");
}

TEST_F(HttpsServerTest, FlushedPiecesArriveBeforeTheHandlerEnds) {
  std::promise<void> second;
  std::shared_future<void> go_on = second.get_future().share();
  // The handler waits on go_on between its two flushes, so the first piece can only have arrived
  // because Flush sent it while the handler was still running.
  Start([&](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Type", "text/event-stream");
    w.WriteHeader(200);
    (void)w.Write(": connected\n\n");
    (void)w.Flush();
    go_on.wait_for(10s);
    (void)w.Write("event: x\n\n");
    (void)w.Flush();
  });
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  client.ReadHeader(parser);
  EXPECT_EQ(client.ReadSome(parser), ": connected\n\n");
  // The body length was unknown when the first piece was flushed, so the answer is chunked.
  EXPECT_EQ(parser.get()[http::field::transfer_encoding], "chunked");
  EXPECT_EQ(parser.get()[http::field::content_type], "text/event-stream");
  second.set_value();
  EXPECT_EQ(client.ReadSome(parser), "event: x\n\n");
}

// Flushed pieces are queued rather than waited for, but only so far: a
// client that does not read holds up its own handler, once a bounded amount
// is queued, and nothing else; when it reads, every byte comes in order.
TEST_F(HttpsServerTest, ClientThatDoesNotReadHoldsUpOnlyItsOwnHandler) {
  // 512 pieces of 64 KiB make 32 MiB, far more than the queue and the socket buffers can hold.
  constexpr int kPieces = 512;
  constexpr size_t kPieceSize = 64 * 1024;  // 32 MiB in all: more than sockets buffer
  std::atomic<int> flushed{0};
  Start(
      [&](ResponseWriter& w, Request& r) {
        if (r.path() != "/flood") {
          (void)w.Write(r.path());
          return;
        }
        for (int i = 0; i < kPieces; ++i) {
          if (!w.Write(std::string(kPieceSize, static_cast<char>('a' + i % 26))).ok()) return;
          if (!w.Flush().ok()) return;
          ++flushed;
        }
      },
      10s, /*io_threads=*/1);
  RawClient flooded(port());
  ASSERT_FALSE(flooded.Handshake());
  flooded.Send("GET /flood HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  // Beast's default response body limit is below 32 MiB, so it is raised to the full size.
  parser.body_limit(kPieces * kPieceSize);
  flooded.ReadHeader(parser);
  // After 300 ms in which the client read nothing, the handler must be stuck short of its last
  // piece.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(flushed.load(), kPieces);

  // The flood's handler is blocked on the only I/O thread's connection, yet another client is
  // still answered.
  RawClient other(port());
  ASSERT_FALSE(other.Handshake());
  other.Send("GET /other HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(other.Read().body(), "/other");

  std::string body;
  while (!parser.is_done() && body.size() < kPieces * kPieceSize) body += flooded.ReadSome(parser);
  ASSERT_EQ(body.size(), kPieces * kPieceSize);
  for (int i = 0; i < kPieces; ++i) {
    const std::string_view piece(body.data() + i * kPieceSize, kPieceSize);
    ASSERT_EQ(piece.find_first_not_of(static_cast<char>('a' + i % 26)), std::string_view::npos)
        << "piece " << i;
  }
  // Once the client reads, every Write and Flush succeeds and the handler completes all pieces.
  EXPECT_EQ(flushed.load(), kPieces);
}

TEST_F(HttpsServerTest, HandlerLearnsThatTheClientLeft) {
  std::promise<bool> noticed;
  Start([&](ResponseWriter& w, Request& r) {
    (void)w.Flush();
    // The test expects WaitFor to report true, meaning the context became done, within 3 s of the
    // client closing.
    noticed.set_value(r.context().WaitFor(10s));
  });
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  client.ReadHeader(parser);
  const auto start = std::chrono::steady_clock::now();
  client.Close();
  auto result = noticed.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The header stops inside the Host line. With a 300 ms header_timeout, the server must close well
// before the client's own 5 s read timeout.
TEST_F(HttpsServerTest, UnfinishedHeaderIsClosedAfterTheLimit) {
  Start(echo(), /*header_timeout=*/300ms);
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET / HTTP/1.1\r\nHost: local");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ServerClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The request announces 1000 body bytes but sends 3. With no further piece within 300 ms, the
// connection is given up.
TEST_F(HttpsServerTest, BodyThatStopsArrivingIsClosedAfterTheLimit) {
  Start(echo(), /*header_timeout=*/300ms);
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("POST /qarv HTTP/1.1\r\nHost: local\r\nContent-Length: 1000\r\n\r\nabc");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ServerClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Three slots are in use: busy has a handler at work, stalled_in_body stops in its body, and
// stalled_in_header starts 100 ms later and stops in its header.
TEST_F(HttpsServerTest, FullHouseGivesTheLongestWaitingSlotToANewcomer) {
  std::promise<void> release;
  Start(blockingOnSlow(release.get_future().share()), 10s, 1, /*max_connections=*/3);
  RawClient busy(port());
  ASSERT_FALSE(busy.Handshake());
  busy.Send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
  RawClient stalled_in_body(port());
  ASSERT_FALSE(stalled_in_body.Handshake());
  stalled_in_body.Send("POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\nabc");
  // The 100 ms gap makes stalled_in_body the one that has waited longest.
  std::this_thread::sleep_for(100ms);
  RawClient stalled_in_header(port());
  ASSERT_FALSE(stalled_in_header.Handshake());
  stalled_in_header.Send("GET /late HTTP/1.1\r\nHost: loc");
  // Only a connection that has waited a second for its client gives way.
  std::this_thread::sleep_for(1100ms);

  // By now both stalled connections have waited more than a second, so the newcomer takes the
  // older one's slot.
  RawClient newcomer(port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(newcomer.Handshake());
  newcomer.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(newcomer.Read().body(), "/fast");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // The one that waited longest made room; the younger one and the one
  // whose handler was at work carry on.
  EXPECT_TRUE(stalled_in_body.ServerClosed());
  // This completes "Host: localhost". The 10 s header_timeout has not yet run out for this
  // connection.
  stalled_in_header.Send("alhost\r\n\r\n");
  EXPECT_EQ(stalled_in_header.Read().body(), "/late");
  release.set_value();
  EXPECT_EQ(busy.Read().body(), "/slow");
}

// With a single slot, the flood handler ends up blocked on a full queue. After 1.5 s its client
// has not taken its answer for more than a second, so its slot goes to the newcomer.
TEST_F(HttpsServerTest, FullHouseGivesTheSlotOfAClientThatTakesNoAnswer) {
  Start(
      [](ResponseWriter& w, Request& r) {
        if (r.path() != "/flood") {
          (void)w.Write(r.path());
          return;
        }
        // More than the sockets buffer, so that the handler ends up waiting.
        for (int i = 0; i < 1024; ++i) {
          if (!w.Write(std::string(64 * 1024, 'x')).ok() || !w.Flush().ok()) return;
        }
      },
      10s, 1, /*max_connections=*/1);
  RawClient flooded(port());
  ASSERT_FALSE(flooded.Handshake());
  flooded.Send("GET /flood HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::this_thread::sleep_for(1500ms);

  RawClient newcomer(port());
  ASSERT_FALSE(newcomer.Handshake());
  newcomer.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(newcomer.Read().body(), "/fast");
}

// Both slots hold handlers at work and neither connection waits on its client, so the newcomer
// cannot take a slot. It must still be waiting after 500 ms.
TEST_F(HttpsServerTest, FullHouseOfWorkingHandlersMakesANewcomerWait) {
  std::promise<void> release;
  Start(blockingOnSlow(release.get_future().share()), 10s, 1, /*max_connections=*/2);
  RawClient first(port()), second(port());
  for (RawClient* client : {&first, &second}) {
    ASSERT_FALSE(client->Handshake());
    client->Send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  std::this_thread::sleep_for(100ms);

  // The newcomer runs on its own thread because its connect or handshake blocks until a slot
  // frees.
  std::future<std::string> newcomer = std::async(std::launch::async, [this] {
    RawClient client(port());
    if (client.Handshake()) return std::string("handshake failed");
    client.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
    return client.Read().body();
  });
  EXPECT_EQ(newcomer.wait_for(500ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(first.Read().body(), "/slow");
  EXPECT_EQ(second.Read().body(), "/slow");
  EXPECT_EQ(newcomer.get(), "/fast");
}

// The body is 100 bytes longer than kMaxRequestBody. The handler sees exactly kMaxRequestBody
// bytes and gets kErrBodyTooLarge when it asks for more. The answer then closes the connection.
TEST_F(HttpsServerTest, LongBodyIsCutAndTheConnectionClosed) {
  std::promise<std::pair<size_t, bool>> seen;
  Start([&](ResponseWriter& w, Request& r) {
    seen.set_value({r.ReadBody(kMaxRequestBody)->size(),
                    r.ReadBodyMax(kMaxRequestBody).status().Is(kErrBodyTooLarge)});
    (void)w.Write("ok");
  });
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  const std::string body(kMaxRequestBody + 100, 'x');
  client.Send("POST /qarv HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
  // The server stops reading at the limit and may close before the last bytes are written, so
  // write errors are expected here.
  client.SendIgnoringErrors(body);
  auto response = client.Read();
  EXPECT_EQ(response.body(), "ok");
  EXPECT_FALSE(response.keep_alive());
  auto [size, too_large] = seen.get_future().get();
  EXPECT_EQ(size, kMaxRequestBody);
  EXPECT_TRUE(too_large);
}

// With Expect: 100-continue, the server sends an interim 100 answer, which Read takes as a
// response of its own, before the client sends the body. The chunks "abc" and "de" then arrive
// joined.
TEST_F(HttpsServerTest, ChunkedBodyAndContinueAreRead) {
  Start([](ResponseWriter& w, Request& r) { (void)w.Write(*r.ReadBody(100)); });
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("POST /qarv HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
              "Transfer-Encoding: chunked\r\n\r\n");
  http::response<http::string_body> interim = client.Read();
  EXPECT_EQ(interim.result_int(), 100);
  client.Send("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "abcde");
}

TEST_F(HttpsServerTest, MalformedRequestsGet400) {
  Start(echo());
  // The three requests are a bad percent escape, an escaped NUL byte, and a request line with no
  // HTTP version. Each uses a fresh connection, because a 400 closes the one it is sent on.
  for (const char* raw : {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n",
                          "BAD REQUEST\r\n\r\n"}) {
    SCOPED_TRACE(raw);
    RawClient client(port());
    ASSERT_FALSE(client.Handshake());
    client.Send(raw);
    auto response = client.Read();
    EXPECT_EQ(response.result_int(), 400);
    EXPECT_FALSE(response.keep_alive());
  }
}

TEST_F(HttpsServerTest, TlsBelowOneTwoIsRefused) {
  Start(echo());
  struct Case {
    int max_version;
    bool refused;
  };
  for (const Case& c : {Case{TLS1_VERSION, true}, Case{TLS1_1_VERSION, true},
                        Case{TLS1_2_VERSION, false}, Case{TLS1_3_VERSION, false}}) {
    SCOPED_TRACE(c.max_version);
    RawClient client(port(), [&](SSL* ssl) {
      // Security level 0 keeps the client's OpenSSL from refusing to offer TLS 1.0 and 1.1 itself.
      // Any refusal therefore comes from the server.
      SSL_set_security_level(ssl, 0);
      SSL_set_min_proto_version(ssl, TLS1_VERSION);
      SSL_set_max_proto_version(ssl, c.max_version);
    });
    EXPECT_EQ(static_cast<bool>(client.Handshake()), c.refused);
  }
}

// idle has finished its request, while stream's handler waits up to 30 s on its context. Shutdown
// with a 400 ms deadline must close idle, time out on stream, and leave stream's handler running.
TEST_F(HttpsServerTest, GracefulShutdownClosesIdleAndWaitsForActive) {
  std::atomic<bool> stream_ended{false};
  Start([&](ResponseWriter& w, Request& r) {
    if (r.path() == "/events") {
      (void)w.Flush();
      r.context().WaitFor(30s);
      stream_ended = true;
      return;
    }
    (void)w.Write("ok");
  });
  RawClient idle(port());
  ASSERT_FALSE(idle.Handshake());
  idle.Send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(idle.Read().body(), "ok");

  RawClient stream(port());
  ASSERT_FALSE(stream.Handshake());
  stream.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  stream.ReadHeader(parser);

  const auto start = std::chrono::steady_clock::now();
  base::Status shutdown = server_->Shutdown(base::Context().WithTimeout(400ms));
  EXPECT_TRUE(shutdown.Is(base::kErrDeadlineExceeded)) << shutdown.message();
  EXPECT_EQ(shutdown.message(), "context deadline exceeded");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_TRUE(idle.ServerClosed());
  EXPECT_FALSE(stream_ended);

  // A new connection is no longer taken.
  EXPECT_THROW(RawClient late(port()), boost::system::system_error);

  server_->Close();  // what the node does not need to wait for
  // Close cancels the stream's context and waits for its handler to return, so the flag is already
  // set when Close returns.
  EXPECT_TRUE(stream_ended);
}

// The one connection is idle after its answer, so Shutdown closes it and returns ok. Serve then
// returns ok as well. get() consumes the future, so TearDown skips its own check.
TEST_F(HttpsServerTest, ShutdownWithoutActiveRequestsEndsServing) {
  Start(echo());
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  client.Read();
  EXPECT_TRUE(server_->Shutdown(base::Context().WithTimeout(5s)).ok());
  ASSERT_EQ(serving_.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(serving_.get().ok());
}

// The first server binds a free port and the second tries the same one. The whole message is
// compared, cause included.
TEST(HttpsServerListen, PortInUseIsReported) {
  const testing::TestCert cert = testing::MakeSelfSignedCert();
  HttpsOptions options;
  options.cert_pem = cert.cert_pem;
  options.key_pem = cert.key_pem;
  options.handler = echo();
  auto first = HttpsServer::Listen(options);
  ASSERT_TRUE(first.ok()) << first.status().message();
  options.port = (*first)->port();
  auto second = HttpsServer::Listen(options);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().message(),
            "listen on :" + std::to_string(options.port) + ": bind: Address already in use");
}

// A key from another certificate does not match, so Listen fails. Only the "httpapi: tls: " prefix
// is checked, since the cause text is OpenSSL's.
TEST(HttpsServerListen, UnusableKeyIsReported) {
  const testing::TestCert cert = testing::MakeSelfSignedCert();
  const testing::TestCert other = testing::MakeSelfSignedCert();
  HttpsOptions options;
  options.cert_pem = cert.cert_pem;
  options.key_pem = other.key_pem;
  options.handler = echo();
  auto server = HttpsServer::Listen(options);
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(server.status().message().rfind("httpapi: tls: ", 0), 0u) << server.status().message();
}

}  // namespace
}  // namespace httpapi
