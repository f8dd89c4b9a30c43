// SPDX-License-Identifier: Apache-2.0

#include "httpserver/https_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/https_server.h"
#include "tests/support/keys.h"

namespace httpserver {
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
  // `tune` gets the raw OpenSSL handle before any handshake, so a test can narrow the protocol
  // versions offered. With `connect` false, the io_context and TLS state exist but no socket is
  // opened until Connect, which lets a test build the client first and open its socket later.
  explicit RawClient(int port, std::function<void(SSL*)> tune = nullptr, bool connect = true)
      : port_(port), tls_(ssl::context::tls_client), stream_(ioc_, tls_) {
    // The client does not check the server's certificate, so the generated test certificate needs
    // no trusted issuer.
    tls_.set_verify_mode(ssl::verify_none);
    if (tune) tune(stream_.native_handle());
    if (connect) Connect();
  }

  void Connect() {
    stream_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    // A 5 second SO_RCVTIMEO makes a blocking read fail with a timeout error instead of hanging
    // the test. ServerClosed relies on that error being neither eof nor reset.
    timeval limit{5, 0};
    setsockopt(stream_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  // Returns the error instead of throwing: a falsy code means the handshake succeeded, which is
  // why tests write ASSERT_FALSE(client.Handshake()).
  boost::system::error_code Handshake() {
    boost::system::error_code ec;
    stream_.handshake(ssl::stream_base::client, ec);
    return ec;
  }

  // Throws boost::system::system_error on any write failure, since no error_code is passed.
  void Send(std::string_view raw) { asio::write(stream_, asio::buffer(raw)); }
  // For a server that may stop reading before the end.
  void SendIgnoringErrors(std::string_view raw) {
    boost::system::error_code ignored;
    asio::write(stream_, asio::buffer(raw), ignored);
  }

  // Reads exactly one response. `buffer_` keeps any bytes read past it, so a 100 Continue and the
  // final answer can arrive in one read and still be returned by two calls.
  http::response<http::string_body> Read() {
    http::response<http::string_body> response;
    http::read(stream_, buffer_, response);
    return response;
  }

  // For a parser the test configures itself, such as one told to skip the body of a HEAD answer.
  template <class Parser>
  void ReadInto(Parser& parser) {
    http::read(stream_, buffer_, parser);
  }

  // Stops after the header, leaving the body to ReadSome on the same parser.
  void ReadHeader(http::response_parser<http::buffer_body>& parser) {
    http::read_header(stream_, buffer_, parser);
  }
  // The next body bytes as they arrive (a read may bring only framing).
  std::string ReadSome(http::response_parser<http::buffer_body>& parser) {
    // Each pass points the parser's buffer body at this 4 KiB array. After the read, body().size
    // is the space still free in it.
    char data[4096];
    while (!parser.is_done()) {
      parser.get().body().data = data;
      parser.get().body().size = sizeof data;
      boost::system::error_code ec;
      // need_buffer only means the array filled up, so it is not treated as a failure.
      http::read_some(stream_, buffer_, parser, ec);
      if (ec && ec != http::error::need_buffer) throw boost::system::system_error(ec);
      // Loops only while a read wrote no body bytes (only chunk framing, or nothing), and stops at
      // the first byte. For example, 13 bytes written leaves size 4083, so 13 bytes are returned.
      // If the parser finishes with no new bytes, the result is empty.
      if (parser.get().body().size != sizeof data) break;
    }
    return std::string(data, sizeof data - parser.get().body().size);
  }

  // Whether the server closed the connection (rather than the read timing out).
  bool ServerClosed() {
    char byte;
    boost::system::error_code ec;
    // A single byte is read. A byte arriving, or the 5 second receive timeout, gives a result
    // other than these three codes, and so false. stream_truncated covers a TCP close without TLS
    // close_notify.
    stream_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
           ec == asio::error::connection_reset;
  }

  void Close() {
    boost::system::error_code ignored;
    // Closes only the TCP socket, with no TLS close_notify, as a client that simply vanishes
    // would.
    stream_.next_layer().close(ignored);
  }

 private:
  // Members are initialised in declaration order, so `ioc_` and `tls_` must stay above `stream_`,
  // which the constructor builds from both.
  int port_;
  asio::io_context ioc_;
  ssl::context tls_;
  ssl::stream<tcp::socket> stream_;
  // Holds bytes read past the current message, for the next Read or ReadSome.
  beast::flat_buffer buffer_;
};

Response text(std::string_view body, int status = 200) {
  Response response;
  response.Header().Set("Content-Type", "text/plain");
  response.WriteHeader(status);
  response.Write(body);
  return response;
}

// Routes every request to `handler`, answered at once on the connection.
Dispatcher atOnce(Handler handler) {
  // Route{handler} leaves every other Route field at its default, unlike slowOnPool's route, which
  // sets `waits`.
  return [handler](Request&) { return Route{handler}; };
}

// Routes "/slow" to `slow` on the work pool, everything else to an answer
// with the path.
Dispatcher slowOnPool(Handler slow) {
  return [slow](Request& r) {
    // Only "/slow" goes to the pool; every other path is answered on the connection's coroutine.
    if (r.path() == "/slow") return Route{.handler = slow, .waits = true};
    return Route{[](Request& r) { return text(r.path()); }};
  };
}

// A handler that waits until released, then answers with its path.
Handler blockingUntil(std::shared_future<void> released) {
  return [released](Request& r) {
    // The 10 second cap lets a handler finish even if the test never releases it; whether it was
    // released is ignored.
    released.wait_for(10s);
    return text(r.path());
  };
}

// A stream the test feeds from its own thread.
class FedStream : public StreamSource {
 public:
  // `destroyed` is set once the server has let go of the stream.
  explicit FedStream(std::shared_ptr<std::atomic<bool>> destroyed =
                         std::make_shared<std::atomic<bool>>(false))
      : destroyed_(std::move(destroyed)) {}
  // Tests poll this flag to see that the server has dropped its last reference to the stream.
  ~FedStream() override { destroyed_->store(true); }

  // Stored under `mu_` because Push runs on the test's thread while the server calls Start and
  // Next on its own.
  void Start(std::function<void()> wake) override {
    std::lock_guard<std::mutex> lock(mu_);
    wake_ = std::move(wake);
  }
  // Drains every queued piece into one Piece, so two pushes between calls arrive joined. The time
  // is ignored and wake_at is left unset; the stream moves on only when Push calls wake.
  Piece Next(Clock::time_point) override {
    std::lock_guard<std::mutex> lock(mu_);
    Piece piece;
    while (!pieces_.empty()) {
      piece.bytes += pieces_.front();
      pieces_.pop_front();
    }
    piece.ended = finished_;
    return piece;
  }

  // A push before Start finds `wake_` empty and calls nothing; the piece stays queued for the
  // first Next. `finished_` takes each push's flag, so only the last push decides whether the
  // stream has ended.
  void Push(std::string piece, bool finish = false) {
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pieces_.push_back(std::move(piece));
      finished_ = finish;
      wake = wake_;
    }
    // wake is called after the lock is released, so `mu_` is free should the server call Next from
    // inside it.
    if (wake) wake();
  }
 private:
  std::mutex mu_;
  std::deque<std::string> pieces_;
  bool finished_ = false;
  std::function<void()> wake_;
  const std::shared_ptr<std::atomic<bool>> destroyed_;
};

// A stream of `count` pieces of `size` bytes, each made as soon as the
// previous one has been written; counts the pieces made.
class FloodStream : public StreamSource {
 public:
  FloodStream(int count, size_t size, std::atomic<int>* made)
      : count_(count), size_(size), made_(made) {}
  void Start(std::function<void()>) override {}
  // Only Next writes `made_`, so its load-then-store needs no atomic increment.
  Piece Next(Clock::time_point now) override {
    Piece piece;
    const int n = made_->load();
    if (n == count_) {
      piece.ended = true;
      return piece;
    }
    // Piece n is filled with the letter 'a' + n % 26; for example, piece 27 is all 'b'. This lets
    // the reader check that pieces arrived in order.
    piece.bytes.assign(size_, static_cast<char>('a' + n % 26));
    made_->store(n + 1);
    // A wake time of now asks for the next piece as soon as this one has been written, with no
    // Push involved.
    piece.wake_at = now;
    return piece;
  }

 private:
  const int count_;
  const size_t size_;
  std::atomic<int>* made_;
};

// A server on 127.0.0.1 with a free port whose routes the test sets, served
// on a thread of its own, closed at the end of each test.
class HttpsServerTest : public ::testing::Test {
 protected:
  void Start(Dispatcher dispatcher, std::chrono::milliseconds header_timeout = 10s,
             size_t max_connections = 1024) {
    // Static, so the certificate is generated once and shared by every test in the binary.
    static const testsupport::ServerCert cert = testsupport::MakeServerCert();
    HttpsOptions options;
    options.port = 0;
    options.cert_pem = cert.cert_pem;
    options.key_pem = cert.key_pem;
    options.dispatcher = std::move(dispatcher);
    options.error_log = &log_;
    options.header_timeout = header_timeout;
    // One I/O thread: that no request holds up another must not depend on
    // having several.
    options.io_threads = 1;
    options.max_connections = max_connections;
    // The fixture's two-thread pool. `pool_` is declared before `served_`, so it is destroyed
    // after the server, which must not outlive it.
    options.work_pool = pool_.get();
    served_ = std::make_unique<testsupport::ServedHttps>(std::move(options));
    // Inside a helper, ASSERT_TRUE only returns from Start; the failure still marks the test as
    // failed.
    ASSERT_TRUE(served_->ok()) << served_->status().message();
  }

  // Only when Start ran; a failing Stop fails the test.
  void TearDown() override {
    if (served_) {
      EXPECT_TRUE(served_->Stop().ok());
    }
  }

  int port() const { return served_->port(); }

  // Returns a copy under the lock, since the server's threads may still be appending.
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_lines_;
  }

  std::mutex log_mu_;
  std::vector<std::string> log_lines_;
  // Every line the server logs is appended under `log_mu_`, from whichever server thread logs it.
  base::Logger log_{[this](std::string_view line) {
    std::lock_guard<std::mutex> lock(log_mu_);
    log_lines_.emplace_back(line);
  }};
  // Exactly two threads; WaitingHandlersQueueForThePool compares the handlers' peak concurrency
  // with this size.
  std::unique_ptr<WorkPool> pool_ = std::move(*WorkPool::Start(2));
  std::unique_ptr<testsupport::ServedHttps> served_;
};

TEST_F(HttpsServerTest, AnswersAndKeepsTheConnectionAlive) {
  std::mutex mu;
  std::set<std::string> remotes;
  Start(atOnce([&](Request& r) {
    {
      std::lock_guard<std::mutex> lock(mu);
      // The client's address and port. One entry after three requests means all three shared one
      // TCP connection.
      remotes.insert(r.remote_addr());
    }
    Response response;
    response.Header().Set("X-Test", "yes");
    response.WriteHeader(202);
    response.Write("hello ");
    response.Write(r.path());
    return response;
  }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  // The target is percent-decoded before the handler sees it: "/two%20x" reaches r.path() as "/two
  // x".
  for (auto [target, path] : {std::pair{"/one", "/one"}, {"/two%20x", "/two x"}, {"/three", "/three"}}) {
    SCOPED_TRACE(target);
    client.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    auto response = client.Read();
    EXPECT_EQ(response.result_int(), 202);
    EXPECT_EQ(response["X-Test"], "yes");
    EXPECT_EQ(response.body(), std::string("hello ") + path);
    EXPECT_EQ(response[http::field::content_length], std::to_string(response.body().size()));
    EXPECT_FALSE(response[http::field::date].empty());
    EXPECT_TRUE(response.keep_alive());
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(remotes.size(), 1u) << "all three requests came over one connection";
  EXPECT_EQ(remotes.begin()->rfind("127.0.0.1:", 0), 0u);
}

TEST_F(HttpsServerTest, HeadGetsTheLengthWithoutTheBody) {
  Start(atOnce([](Request&) { return text("twelve bytes"); }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("HEAD /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::string_body> head;
  head.skip(true);  // a HEAD answer has no body, whatever its length says
  client.ReadInto(head);
  // "twelve bytes" is 12 characters, so the HEAD answer states the length of the GET body it
  // leaves out.
  EXPECT_EQ(head.get()[http::field::content_length], "12");
  // Had body bytes followed the HEAD answer, this would read them instead.
  client.Send("GET /y HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "twelve bytes");
}

// An answer or a streamed piece goes out whole whatever its size, below,
// at and past the 16 KiB of one TLS record.
TEST_F(HttpsServerTest, AnswersAndPiecesOfAnySizeArriveWhole) {
  auto stream = std::make_shared<FedStream>();
  Start(atOnce([&](Request& r) {
    if (r.path() == "/events") {
      Response response;
      response.Stream(stream);
      return response;
    }
    // The path gives the length: "/70" becomes "70" after substr(1), stoul turns that into 70, and
    // the answer is 70 'a's.
    return text(std::string(std::stoul(r.path().substr(1)), 'a'));
  }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  // Sizes chosen around one TLS record: 0, 1, just under 16 KiB, exactly 16 KiB, 70 KiB (five
  // records), and 1 MiB.
  const size_t sizes[] = {0, 1, 16 * 1024 - 300, 16 * 1024, 70 * 1024, 1024 * 1024};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    client.Send("GET /" + std::to_string(size) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto response = client.Read();
    EXPECT_EQ(response.body().size(), size);
    EXPECT_EQ(response.body().find_first_not_of('a'), std::string::npos);
  }

  client.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  client.ReadHeader(parser);
  for (size_t size : sizes) {
    // An empty push carries no body bytes for ReadSome to wait on.
    if (size == 0) continue;
    SCOPED_TRACE(size);
    stream->Push(std::string(size, 'b'));
    std::string piece;
    while (piece.size() < size) piece += client.ReadSome(parser);
    EXPECT_EQ(piece, std::string(size, 'b'));
  }
}

TEST_F(HttpsServerTest, WaitingHandlerDoesNotHoldUpOthers) {
  std::promise<void> release;
  // The slow request holds one pool thread until `release` is set, while the single I/O thread
  // stays free.
  Start(slowOnPool(blockingUntil(release.get_future().share())));
  RawClient slow(port());
  ASSERT_FALSE(slow.Handshake());
  slow.Send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");

  RawClient fast(port());
  ASSERT_FALSE(fast.Handshake());
  const auto start = std::chrono::steady_clock::now();
  fast.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(fast.Read().body(), "/fast");
  // The fast answer must not wait for the slow handler, which is still blocked at this point.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  release.set_value();
  EXPECT_EQ(slow.Read().body(), "/slow");
}

// More waiting requests than the pool has threads queue for them; every one
// is answered, and the server starts no thread for them.
TEST_F(HttpsServerTest, WaitingHandlersQueueForThePool) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  Start(slowOnPool([&](Request& r) {
    // `running` counts the handlers inside this lambda at once, and `most` keeps the peak.
    const int now = ++running;
    // On failure compare_exchange_weak reloads `seen`, so the loop ends once `now` is no longer
    // above the peak or the swap succeeds. Running counts of 1 then 2 leave `most` at 2.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Sleeping makes concurrent handlers overlap, so the peak can reach the pool's size.
    std::this_thread::sleep_for(20ms);
    --running;
    return text(r.path());
  }));
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    ASSERT_FALSE(clients.back()->Handshake());
    clients.back()->Send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  for (auto& client : clients) EXPECT_EQ(client->Read().body(), "/slow");
  // Eight requests, yet never more than two handlers at once, matching the pool's two threads; at
  // least two did run together.
  EXPECT_EQ(most.load(), static_cast<int>(pool_->size()));
}

TEST_F(HttpsServerTest, StreamedPiecesGoOutAsTheSourceMakesThem) {
  auto stream = std::make_shared<FedStream>();
  Start(atOnce([&](Request&) {
    Response response;
    response.Header().Set("Content-Type", "text/event-stream");
    response.Stream(stream);
    return response;
  }));
  // Pushed before any request exists: the piece waits in the queue and becomes the body's first
  // chunk.
  stream->Push(": connected\n\n");
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  client.ReadHeader(parser);
  EXPECT_EQ(parser.get().result_int(), 200);
  EXPECT_EQ(parser.get()[http::field::transfer_encoding], "chunked");
  EXPECT_EQ(parser.get()[http::field::content_type], "text/event-stream");
  EXPECT_EQ(client.ReadSome(parser), ": connected\n\n");
  stream->Push("event: x\n\n");
  EXPECT_EQ(client.ReadSome(parser), "event: x\n\n");
  // The last piece also ends the stream, so the terminating chunk follows it.
  stream->Push("event: y\n\n", /*finish=*/true);
  EXPECT_EQ(client.ReadSome(parser), "event: y\n\n");
  std::string rest;
  while (!parser.is_done()) rest += client.ReadSome(parser);
  EXPECT_EQ(rest, "");

  // A stream that ended leaves the connection for the next request.
  client.Send("GET /again HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> again;
  client.ReadHeader(again);
  EXPECT_EQ(again.get().result_int(), 200);
}

// A client that does not read holds up its own stream, once the socket's
// buffers are full, and nothing else; when it reads, every byte comes in
// order.
TEST_F(HttpsServerTest, ClientThatDoesNotReadHoldsUpOnlyItsOwnStream) {
  constexpr int kPieces = 512;
  // 512 × 64 KiB = 32 MiB.
  constexpr size_t kPieceSize = 64 * 1024;  // 32 MiB in all: more than sockets buffer
  std::atomic<int> made{0};
  Start(atOnce([&](Request& r) {
    if (r.path() != "/flood") return text(r.path());
    Response response;
    response.Stream(std::make_shared<FloodStream>(kPieces, kPieceSize, &made));
    return response;
  }));
  RawClient flooded(port());
  ASSERT_FALSE(flooded.Handshake());
  flooded.Send("GET /flood HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  // Raised to the whole 32 MiB so the parser's default body limit does not cut the read short.
  parser.body_limit(kPieces * kPieceSize);
  flooded.ReadHeader(parser);
  std::this_thread::sleep_for(300ms);
  // After 300 ms with nothing read, not every piece has been made: writes are blocked on full
  // socket buffers, and the source waits with them.
  EXPECT_LT(made.load(), kPieces);

  RawClient other(port());
  ASSERT_FALSE(other.Handshake());
  other.Send("GET /other HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The other connection is answered on the same single I/O thread while the flooded stream is
  // stalled.
  EXPECT_EQ(other.Read().body(), "/other");

  std::string body;
  while (!parser.is_done() && body.size() < kPieces * kPieceSize) body += flooded.ReadSome(parser);
  ASSERT_EQ(body.size(), kPieces * kPieceSize);
  for (int i = 0; i < kPieces; ++i) {
    const std::string_view piece(body.data() + i * kPieceSize, kPieceSize);
    // Piece i must be all 'a' + i % 26, which fails if any piece is lost, repeated or out of
    // order.
    ASSERT_EQ(piece.find_first_not_of(static_cast<char>('a' + i % 26)), std::string_view::npos)
        << "piece " << i;
  }
  EXPECT_EQ(made.load(), kPieces);
}

TEST_F(HttpsServerTest, WaitingHandlerLearnsThatTheClientLeft) {
  std::promise<bool> noticed;
  Start(slowOnPool([&](Request& r) {
    // Blocks for up to 10 s until the request's context is done; the test expects true, meaning it
    // was done before the limit.
    noticed.set_value(r.context().WaitFor(10s));
    return text("late");
  }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Gives the request time to reach the handler on the pool before the client leaves.
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  client.Close();
  auto result = noticed.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HttpsServerTest, StreamEndsWhenTheClientLeaves) {
  const auto destroyed = std::make_shared<std::atomic<bool>>(false);
  Start(atOnce([destroyed](Request&) {
    Response response;
    response.Stream(std::make_shared<FedStream>(destroyed));
    return response;
  }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  client.ReadHeader(parser);
  client.Close();
  // Polls for up to 300 × 10 ms = 3 s for the stream to be destroyed.
  for (int i = 0; i < 300 && !destroyed->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(destroyed->load());
}

TEST_F(HttpsServerTest, UnfinishedHeaderIsClosedAfterTheLimit) {
  // With a 300 ms header timeout, the unfinished "Host: local" line must get the connection closed
  // well before the client's 5 s read limit.
  Start(atOnce([](Request& r) { return text(r.path()); }), /*header_timeout=*/300ms);
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET / HTTP/1.1\r\nHost: local");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ServerClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HttpsServerTest, BodyThatStopsArrivingIsClosedAfterTheLimit) {
  Start(atOnce([](Request& r) { return text(r.path()); }), /*header_timeout=*/300ms);
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  // Announces 1000 body bytes but sends 3. The next piece never arrives within 300 ms, so the
  // connection is closed.
  client.Send("POST /qarv HTTP/1.1\r\nHost: local\r\nContent-Length: 1000\r\n\r\nabc");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ServerClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// A refusal decided from the header goes out before any body byte is read:
// a client that announced a body it never sends is answered at once, and
// one that waits for "100 Continue" gets the refusal instead.
TEST_F(HttpsServerTest, RefusalGoesOutBeforeTheBody) {
  std::atomic<int> handled{0};
  Start([&](Request& r) {
    if (r.path() == "/known") {
      return Route{[&](Request& r) {
        ++handled;
        return text(*r.ReadBody(100));
      }};
    }
    // `reads_body` false refuses without reading the body: the 404 goes out right after the
    // header, and the unread body leaves the connection unusable.
    return Route{.handler = [](Request&) { return text("no such thing", 404); },
                 .reads_body = false};
  });
  struct Case {
    std::string expect;
  };
  // The first case sends no Expect; the second waits for 100 Continue, which it must not get.
  for (const Case& c : {Case{""}, Case{"Expect: 100-continue\r\n"}}) {
    SCOPED_TRACE(c.expect);
    RawClient client(port());
    ASSERT_FALSE(client.Handshake());
    const auto start = std::chrono::steady_clock::now();
    client.Send("PUT /unknown HTTP/1.1\r\nHost: localhost\r\n" + c.expect +
                "Content-Length: 1000\r\n\r\n");
    auto response = client.Read();
    EXPECT_EQ(response.result_int(), 404);
    EXPECT_FALSE(response.keep_alive());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(client.ServerClosed());
  }
  // Only "/unknown" was requested in the loop, so the reading handler never ran.
  EXPECT_EQ(handled.load(), 0);

  // A route that reads gets "100 Continue" first, then the body.
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("PUT /known HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
              "Content-Length: 3\r\n\r\n");
  // The interim 100 Continue is read as a response of its own before the body is sent.
  EXPECT_EQ(client.Read().result_int(), 100);
  client.Send("abc");
  EXPECT_EQ(client.Read().body(), "abc");
}

TEST_F(HttpsServerTest, FullHouseGivesTheLongestWaitingSlotToANewcomer) {
  std::promise<void> release;
  // Three slots: one handler at work, one stalled in its body, one stalled in its header.
  Start(slowOnPool(blockingUntil(release.get_future().share())), 10s, /*max_connections=*/3);
  RawClient busy(port());
  ASSERT_FALSE(busy.Handshake());
  busy.Send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
  RawClient stalled_in_body(port());
  ASSERT_FALSE(stalled_in_body.Handshake());
  stalled_in_body.Send("POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\nabc");
  // The 100 ms gap makes the body-stalled connection clearly the older of the two stalled ones.
  std::this_thread::sleep_for(100ms);
  RawClient stalled_in_header(port());
  ASSERT_FALSE(stalled_in_header.Handshake());
  stalled_in_header.Send("GET /late HTTP/1.1\r\nHost: loc");
  // Only a connection that has waited a second for its client gives way.
  std::this_thread::sleep_for(1100ms);

  RawClient newcomer(port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(newcomer.Handshake());
  newcomer.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The table is full. The body-stalled connection has waited about 1.2 s, the longest, so its
  // slot goes to the newcomer.
  EXPECT_EQ(newcomer.Read().body(), "/fast");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // The one that waited longest made room; the younger one and the one
  // whose handler was at work carry on.
  EXPECT_TRUE(stalled_in_body.ServerClosed());
  // Completes the header it left at "Host: loc", so the request reads "Host: localhost".
  stalled_in_header.Send("alhost\r\n\r\n");
  EXPECT_EQ(stalled_in_header.Read().body(), "/late");
  release.set_value();
  // A handler at work is not waiting for its client, so the busy connection kept its slot.
  EXPECT_EQ(busy.Read().body(), "/slow");
}

TEST_F(HttpsServerTest, FullHouseGivesTheSlotOfAClientThatTakesNoAnswer) {
  std::atomic<int> made{0};
  Start(
      atOnce([&](Request& r) {
        if (r.path() != "/flood") return text(r.path());
        // More than the sockets buffer, so that the answer waits for its
        // client.
        Response response;
        // 1024 × 64 KiB = 64 MiB, which the client never reads.
        response.Stream(std::make_shared<FloodStream>(1024, 64 * 1024, &made));
        return response;
      }),
      10s, /*max_connections=*/1);
  RawClient flooded(port());
  ASSERT_FALSE(flooded.Handshake());
  flooded.Send("GET /flood HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // After 1.5 s the flooded connection has waited more than a second for its client to take bytes,
  // so it qualifies to give way.
  std::this_thread::sleep_for(1500ms);

  RawClient newcomer(port());
  ASSERT_FALSE(newcomer.Handshake());
  newcomer.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(newcomer.Read().body(), "/fast");
}

TEST_F(HttpsServerTest, FullHouseOfWorkingHandlersMakesANewcomerWait) {
  std::promise<void> release;
  // Two slots, both soon held by handlers blocked on the pool.
  Start(slowOnPool(blockingUntil(release.get_future().share())), 10s, /*max_connections=*/2);
  RawClient first(port()), second(port());
  for (RawClient* client : {&first, &second}) {
    ASSERT_FALSE(client->Handshake());
    client->Send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  std::this_thread::sleep_for(100ms);

  // Run on another thread because it blocks until a slot is free, while this thread must still
  // release the handlers.
  std::future<std::string> newcomer = std::async(std::launch::async, [this] {
    RawClient client(port());
    if (client.Handshake()) return std::string("handshake failed");
    client.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
    return client.Read().body();
  });
  // Neither connection is waiting for its client, so after 500 ms the newcomer still has no
  // answer.
  EXPECT_EQ(newcomer.wait_for(500ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(first.Read().body(), "/slow");
  EXPECT_EQ(second.Read().body(), "/slow");
  EXPECT_EQ(newcomer.get(), "/fast");
}

// The highest descriptor number open in this process.
int highestOpenDescriptor() {
  int highest = 0;
  // Linux lists each open descriptor as an entry here. The directory's own descriptor is among
  // them while it is open.
  DIR* dir = opendir("/proc/self/fd");
  // -1 makes the caller's ASSERT_GT fail where /proc is not available.
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..". The other names are descriptor numbers.
    if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
  }
  closedir(dir);
  return highest;
}

// A process out of descriptors cannot accept the newcomer: the server takes
// that like a full table (the connection that has waited longest gives
// way) and says so at most once a second, rather than flooding its log.
TEST_F(HttpsServerTest, OutOfDescriptorsIsAFullTable) {
  Start(atOnce([](Request& r) { return text(r.path()); }));
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) {
    // Three connections that shake hands and then send nothing, so they sit idle.
    idle.push_back(std::make_unique<RawClient>(port()));
    ASSERT_FALSE(idle.back()->Handshake());
  }
  // Built unconnected, so its io_context and TLS state already exist before the limit is
  // tightened; only the socket is opened afterwards.
  RawClient newcomer(port(), nullptr, /*connect=*/false);
  // Lets the idle connections pass the one-second mark that makes them eligible to give way.
  std::this_thread::sleep_for(1100ms);

  // Every descriptor number below the limit taken, but for one: the
  // newcomer's socket takes it, and the server's accept finds none.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int highest = highestOpenDescriptor();
  ASSERT_GT(highest, 0);
  rlimit tight = saved;
  // Allows descriptor numbers up to highest + 1. For example, if the highest is 40, the limit is
  // 42 and 41 is the top number.
  tight.rlim_cur = static_cast<rlim_t>(highest) + 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  // Takes every free number below the limit until open fails.
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  ASSERT_FALSE(fillers.empty());
  // Closing the last filler leaves exactly one free number, which the newcomer's socket takes.
  close(fillers.back());
  fillers.pop_back();

  newcomer.Connect();
  const auto start = std::chrono::steady_clock::now();
  const bool refused = static_cast<bool>(newcomer.Handshake());
  if (!refused) newcomer.Send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const std::string answer = refused ? "handshake failed" : newcomer.Read().body();
  const auto took = std::chrono::steady_clock::now() - start;
  // Restored before any EXPECT, so later tests run with the normal descriptor limit.
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(answer, "/fast");
  EXPECT_LT(took, 3s);
  // The connection idle the longest gave way.
  EXPECT_TRUE(idle.front()->ServerClosed());
  int accept_lines = 0;
  for (const std::string& line : LogLines()) {
    accept_lines += line.find("accept error: Too many open files") != std::string::npos;
  }
  EXPECT_GE(accept_lines, 1);
  // At most one such log line per second: a run of 1.4 s allows at most 2.
  EXPECT_LE(accept_lines, 1 + static_cast<int>(took / 1s));
}

TEST_F(HttpsServerTest, LongBodyIsCutAndTheConnectionClosed) {
  std::promise<std::pair<size_t, bool>> seen;
  Start(atOnce([&](Request& r) {
    // ReadBody returns the body cut at kMaxRequestBody, and ReadBodyMax then reports
    // kErrBodyTooLarge for the same request.
    seen.set_value({r.ReadBody(kMaxRequestBody)->size(),
                    r.ReadBodyMax(kMaxRequestBody).status().Is(kErrBodyTooLarge)});
    return text("ok");
  }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  const std::string body(kMaxRequestBody + 100, 'x');
  client.Send("POST /qarv HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
  // The server stops reading after the limit and may close, so write errors here are expected.
  client.SendIgnoringErrors(body);
  auto response = client.Read();
  EXPECT_EQ(response.body(), "ok");
  // The unread remainder makes the connection unusable, so the answer closes it.
  EXPECT_FALSE(response.keep_alive());
  auto [size, too_large] = seen.get_future().get();
  EXPECT_EQ(size, kMaxRequestBody);
  EXPECT_TRUE(too_large);
}

TEST_F(HttpsServerTest, ChunkedBodyAndContinueAreRead) {
  // The handler reads the body, so the server sends 100 Continue before any chunk arrives.
  Start(atOnce([](Request& r) { return text(*r.ReadBody(100)); }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("POST /qarv HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
              "Transfer-Encoding: chunked\r\n\r\n");
  http::response<http::string_body> interim = client.Read();
  EXPECT_EQ(interim.result_int(), 100);
  // Chunks of 3 and 2 bytes, then the zero-length terminator, decode to "abcde".
  client.Send("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "abcde");
}

TEST_F(HttpsServerTest, MalformedRequestsGet400) {
  Start(atOnce([](Request& r) { return text(r.path()); }));
  // These are an invalid escape, an escape that decodes to NUL, and a line that is not a request
  // line.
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

// A message whose length the server cannot be sure of, as a proxy in front
// of it might read it differently, is refused and its connection closed:
// the body must not be read as the next request.
TEST_F(HttpsServerTest, AmbiguousFramingIsRefusedAndClosed) {
  std::atomic<int> handled{0};
  Start(atOnce([&](Request& r) {
    ++handled;
    return text(r.path());
  }));
  struct Case {
    std::string header;
    int status;
  };
  // The empty header sends HTTP/1.1 without Host. Only a coding named before chunked gets 501;
  // every other case gets 400.
  const Case cases[] = {
      {"Host: x\r\nTransfer-Encoding: gzip\r\n", 400},
      {"Host: x\r\nTransfer-Encoding: xchunked\r\n", 400},
      {"Host: x\r\nTransfer-Encoding: chunked, identity\r\n", 400},
      {"Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
      {"Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Host: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n", 400},
      {"Host: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n", 400},
      {"", 400},
      {"Host: x\r\nHost: y\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    RawClient client(port());
    ASSERT_FALSE(client.Handshake());
    // Each message carries a chunked body followed by a second request. If the server misread the
    // framing, "/smuggled" would reach the handler.
    client.SendIgnoringErrors("POST /x HTTP/1.1\r\n" + c.header +
                              "\r\n3\r\nabc\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
    auto response = client.Read();
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_FALSE(response.keep_alive());
    EXPECT_TRUE(client.ServerClosed());
  }
  // Neither the refused POSTs nor any smuggled GET reached the handler.
  EXPECT_EQ(handled.load(), 0);

  // HTTP/1.0 needs no Host.
  RawClient old(port());
  ASSERT_FALSE(old.Handshake());
  old.Send("GET /old HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.Read().body(), "/old");
}

TEST_F(HttpsServerTest, HandlerThatThrowsGets500) {
  // The handler's exception becomes a 500 answer and one line in the error log.
  Start(atOnce([](Request&) -> Response { throw std::runtime_error("broken"); }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(client.Read().result_int(), 500);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front().find("httpserver: handler for GET /x failed: broken"), std::string::npos);
}

TEST_F(HttpsServerTest, TlsBelowOneTwoIsRefused) {
  Start(atOnce([](Request& r) { return text(r.path()); }));
  struct Case {
    int max_version;
    bool refused;
  };
  for (const Case& c : {Case{TLS1_VERSION, true}, Case{TLS1_1_VERSION, true},
                        Case{TLS1_2_VERSION, false}, Case{TLS1_3_VERSION, false}}) {
    SCOPED_TRACE(c.max_version);
    RawClient client(port(), [&](SSL* ssl) {
      // Security level 0 and a TLS 1.0 minimum let the client offer old versions; the maximum sets
      // the newest it offers in each case.
      SSL_set_security_level(ssl, 0);
      SSL_set_min_proto_version(ssl, TLS1_VERSION);
      SSL_set_max_proto_version(ssl, c.max_version);
    });
    // TLS 1.0 and 1.1 fail the handshake; 1.2 and 1.3 succeed.
    EXPECT_EQ(static_cast<bool>(client.Handshake()), c.refused);
  }
}

TEST_F(HttpsServerTest, GracefulShutdownClosesIdleAndWaitsForActive) {
  const auto stream_ended = std::make_shared<std::atomic<bool>>(false);
  Start(atOnce([stream_ended](Request& r) {
    if (r.path() != "/events") return text("ok");
    Response response;
    response.Stream(std::make_shared<FedStream>(stream_ended));
    return response;
  }));
  RawClient idle(port());
  ASSERT_FALSE(idle.Handshake());
  idle.Send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // After this answer the connection is idle, kept alive for the next request.
  EXPECT_EQ(idle.Read().body(), "ok");

  RawClient events(port());
  ASSERT_FALSE(events.Handshake());
  events.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  http::response_parser<http::buffer_body> parser;
  events.ReadHeader(parser);

  const auto start = std::chrono::steady_clock::now();
  // The open stream keeps `events` active, so Shutdown waits until the 400 ms deadline and then
  // gives up.
  base::Status shutdown = served_->server().Shutdown(start + 400ms);
  EXPECT_TRUE(shutdown.Is(base::kErrDeadlineExceeded)) << shutdown.message();
  EXPECT_EQ(shutdown.message(), "context deadline exceeded");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_TRUE(idle.ServerClosed());
  // Shutdown leaves a stream it could not wait out running; only Close ends it.
  EXPECT_FALSE(stream_ended->load());

  // A new connection is no longer taken.
  EXPECT_THROW(RawClient late(port()), boost::system::system_error);

  served_->server().Close();  // what the node does not need to wait for
  // Close waits for every connection to end, so the stream's source is already destroyed when it
  // returns.
  EXPECT_TRUE(stream_ended->load());
}

TEST_F(HttpsServerTest, ShutdownWithoutActiveRequestsEndsServing) {
  Start(atOnce([](Request& r) { return text(r.path()); }));
  RawClient client(port());
  ASSERT_FALSE(client.Handshake());
  client.Send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  client.Read();
  // With no request in progress, Shutdown returns ok well before its deadline, and serving then
  // ends.
  EXPECT_TRUE(served_->server().Shutdown(std::chrono::steady_clock::now() + 5s).ok());
  ASSERT_TRUE(served_->StopsServingWithin(5s));
  EXPECT_TRUE(served_->Stop().ok());
}

TEST(HttpsServerListen, PortInUseIsReported) {
  const testsupport::ServerCert cert = testsupport::MakeServerCert();
  HttpsOptions options;
  options.cert_pem = cert.cert_pem;
  options.key_pem = cert.key_pem;
  options.dispatcher = atOnce([](Request& r) { return text(r.path()); });
  // Port 0 gets a free port; the second Listen then binds the same port.
  auto first = HttpsServer::Listen(options);
  ASSERT_TRUE(first.ok()) << first.status().message();
  options.port = (*first)->port();
  auto second = HttpsServer::Listen(options);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().message(),
            "listen on :" + std::to_string(options.port) + ": bind: Address already in use");
}

TEST(HttpsServerListen, UnusableKeyIsReported) {
  const testsupport::ServerCert cert = testsupport::MakeServerCert();
  const testsupport::ServerCert other = testsupport::MakeServerCert();
  HttpsOptions options;
  options.cert_pem = cert.cert_pem;
  // A key from another certificate does not match this one, so Listen must fail with the tls
  // prefix.
  options.key_pem = other.key_pem;
  options.dispatcher = atOnce([](Request& r) { return text(r.path()); });
  auto server = HttpsServer::Listen(options);
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(server.status().message().rfind("httpserver: tls: ", 0), 0u) << server.status().message();
}

}  // namespace
}  // namespace httpserver
