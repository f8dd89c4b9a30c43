// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frames/frames.h"
#include "httpapi/event_stream.h"
#include "tests/support/test_node.h"
#include "tests/support/test_node_fixture.h"

namespace httpapi {
namespace {

using namespace std::chrono_literals;
using testsupport::PeerKey;
using testsupport::PingMessage;
using testsupport::TestNode;

// Runs an event stream the way the HTTPS server does, on a thread of its
// own: Next whenever the stream asked to be woken, its time came or a write
// has finished, each non-empty piece one write. A test may stall the
// writes, the way a client that reads nothing stalls its connection, and
// watch what has been written.
class OpenStream {
 public:
  explicit OpenStream(frames::Store& store, std::chrono::milliseconds keepalive = 25s) {
    ServeEventStream(reply_, store, keepalive);
    source_ = reply_.stream();
    thread_ = std::thread([this] { run(); });
  }
  ~OpenStream() { Leave(); }

  // The client goes away: the server lets go of the stream. Returns once it
  // has.
  void Leave() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      leaving_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    source_.reset();
    reply_ = Response();
  }
  // Returns once the stream has ended by itself.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // Until Release, every write waits.
  void Stall() {
    std::lock_guard<std::mutex> lock(mu_);
    stalled_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    stalled_ = false;
    changed_.notify_all();
  }
  // Waits up to five seconds for a write to be held by Stall.
  bool WaitForHeldWrite() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 5s, [&] { return held_writes_ > 0; });
  }
  // Waits up to five seconds for what has been written to contain `text`.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 5s, [&] { return body_.find(text) != std::string::npos; });
  }
  std::string body() {
    std::lock_guard<std::mutex> lock(mu_);
    return body_;
  }
  int writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
  const Response& reply() const { return reply_; }

 private:
  void run() {
    source_->Start([this] {
      std::lock_guard<std::mutex> lock(mu_);
      woken_ = true;
      changed_.notify_all();
    });
    while (true) {
      httpserver::StreamSource::Piece piece = source_->Next(std::chrono::steady_clock::now());
      std::unique_lock<std::mutex> lock(mu_);
      if (!piece.bytes.empty()) {
        if (stalled_) {
          ++held_writes_;
          changed_.notify_all();
          changed_.wait(lock, [&] { return !stalled_ || leaving_; });
        }
        if (leaving_) return;
        body_ += piece.bytes;
        ++writes_;
        changed_.notify_all();
        // The server asks again as soon as a write has finished.
        if (!piece.ended) continue;
      }
      if (piece.ended || leaving_) return;
      changed_.wait_until(lock, piece.wake_at, [&] { return woken_ || leaving_; });
      woken_ = false;
    }
  }

  Response reply_;
  std::shared_ptr<httpserver::StreamSource> source_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string body_;
  int writes_ = 0;
  bool woken_ = false;
  bool stalled_ = false;
  int held_writes_ = 0;
  bool leaving_ = false;
  std::thread thread_;
};

std::string eventText(std::string_view type, const frames::Meta& meta) {
  return "event: " + std::string(type) + "\ndata: {\"type\":\"" + std::string(type) +
         "\",\"frame\":" + meta.MarshalJson() + "}\n\n";
}

class EventStreamTest : public testsupport::NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    if (HasFatalFailure()) return;
    key_ = PeerKey::Generate();
  }

  frames::Meta receive(const std::string& id) {
    return node_->AddReceived(id, "peer-b:8443", key_.Sign(PingMessage()), PingMessage());
  }

  // Waits until the store counts `count` subscribers.
  bool waitForSubscribers(size_t count) {
    for (int i = 0; i < 500; ++i) {
      if (node_->frames->SubscriberCount() == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  PeerKey key_;
};

TEST_F(EventStreamTest, ConnectsThenSendsEventBlocksAndEndsWithTheClient) {
  OpenStream stream(*node_->frames);
  ASSERT_TRUE(stream.WaitFor(": connected\n\n"));
  ASSERT_TRUE(waitForSubscribers(1));
  EXPECT_EQ(stream.reply().status(), 200);
  EXPECT_EQ(stream.reply().headers().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(stream.reply().headers().Get("Cache-Control"), "no-store");
  EXPECT_EQ(stream.reply().headers().Get("Connection"), "keep-alive");
  EXPECT_EQ(stream.body(), ": connected\n\n");

  const frames::Meta received = receive("f-1");
  const std::string want = ": connected\n\n" + eventText("frame.received", received);
  ASSERT_TRUE(stream.WaitFor(want));
  EXPECT_EQ(stream.body(), want);
  EXPECT_EQ(stream.writes(), 2);

  stream.Leave();
  EXPECT_EQ(node_->frames->SubscriberCount(), 0u);
}

TEST_F(EventStreamTest, TwoStreamsBothReceiveEveryEvent) {
  OpenStream first(*node_->frames);
  OpenStream second(*node_->frames);
  ASSERT_TRUE(waitForSubscribers(2));

  const frames::Meta received = receive("f-1");
  Response read = node_->Serve("POST", "/api/frames/f-1/read");
  ASSERT_EQ(read.status(), 200);
  frames::Meta updated = received;
  updated.unread = false;
  const std::string want =
      eventText("frame.received", received) + eventText("frame.updated", updated);
  for (OpenStream* stream : {&first, &second}) {
    ASSERT_TRUE(stream->WaitFor(want));
    EXPECT_EQ(stream->body(), ": connected\n\n" + want);
  }

  first.Leave();
  EXPECT_EQ(node_->frames->SubscriberCount(), 1u);
  second.Leave();
  EXPECT_EQ(node_->frames->SubscriberCount(), 0u);
}

TEST_F(EventStreamTest, KeepsAliveWhileIdle) {
  OpenStream stream(*node_->frames, 30ms);
  ASSERT_TRUE(stream.WaitFor(": connected\n\n: keepalive\n\n: keepalive\n\n"));
}

TEST_F(EventStreamTest, EndsWhenTheStoreCloses) {
  OpenStream stream(*node_->frames);
  ASSERT_TRUE(waitForSubscribers(1));
  ASSERT_TRUE(node_->frames->Close().ok());
  stream.Join();
  EXPECT_EQ(stream.body(), ": connected\n\n");
}

// A client that reads nothing stalls its own stream only: frames are still
// added at once and other streams still get every event.
TEST_F(EventStreamTest, StalledClientHoldsUpNeitherIngestNorOtherStreams) {
  OpenStream stalled(*node_->frames);
  OpenStream live(*node_->frames);
  ASSERT_TRUE(waitForSubscribers(2));
  ASSERT_TRUE(stalled.WaitFor(": connected\n\n"));
  stalled.Stall();

  const int frames = 3 * static_cast<int>(frames::EventQueue::kCapacity);
  for (int i = 0; i < frames; ++i) {
    const frames::Meta received = receive("f-" + std::to_string(i));
    ASSERT_TRUE(live.WaitFor(eventText("frame.received", received))) << i;
  }
  EXPECT_EQ(node_->frames->Len(), static_cast<size_t>(frames));
  EXPECT_EQ(stalled.body(), ": connected\n\n");

  // Once its client reads again, the stalled stream gets what its queue kept
  // and ends when the client leaves.
  stalled.Release();
  EXPECT_TRUE(stalled.WaitFor("event: frame.received"));
  stalled.Leave();
  EXPECT_EQ(node_->frames->SubscriberCount(), 1u);
}

TEST_F(EventStreamTest, EventsThatQueuedUpGoOutInOnePiece) {
  OpenStream stream(*node_->frames);
  ASSERT_TRUE(stream.WaitFor(": connected\n\n"));
  stream.Stall();
  std::string want = ": connected\n\n" + eventText("frame.received", receive("f-0"));
  ASSERT_TRUE(stream.WaitForHeldWrite());
  for (int i = 1; i < 6; ++i) {
    want += eventText("frame.received", receive("f-" + std::to_string(i)));
  }
  stream.Release();
  ASSERT_TRUE(stream.WaitFor(want));
  EXPECT_EQ(stream.body(), want);
  // The opening comment, the event the stream was writing when it stalled,
  // then the five that queued meanwhile together.
  EXPECT_EQ(stream.writes(), 3);
}

TEST_F(EventStreamTest, RouteServesTheStreamWhileItsAnswerLives) {
  std::optional<Response> reply = node_->Serve("GET", "/api/events");
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(reply->headers().Get("Content-Type"), "text/event-stream");
  ASSERT_NE(reply->stream(), nullptr);
  EXPECT_EQ(node_->frames->SubscriberCount(), 1u);
  reply.reset();
  EXPECT_EQ(node_->frames->SubscriberCount(), 0u);
}

// Streams hold their connections for as long as their consoles stay; beyond
// the cap a newcomer is refused, so that the connection slots stay free for
// peers, and a stream that ends makes room again.
TEST_F(EventStreamTest, StreamsBeyondTheCapAre503) {
  std::vector<Response> open;
  for (int i = 0; i < kMaxEventStreams; ++i) {
    open.push_back(node_->Serve("GET", "/api/events"));
    ASSERT_EQ(open.back().status(), 200) << i;
  }
  Response refused = node_->Serve("GET", "/api/events");
  EXPECT_EQ(refused.status(), 503);
  EXPECT_EQ(refused.stream(), nullptr);
  EXPECT_EQ(refused.body(), "{\"error\":\"too many event streams are open (" +
                                std::to_string(kMaxEventStreams) + "); try again later\"}\n");
  EXPECT_EQ(node_->frames->SubscriberCount(), static_cast<size_t>(kMaxEventStreams));

  open.pop_back();
  EXPECT_EQ(node_->Serve("GET", "/api/events").status(), 200);
}

}  // namespace
}  // namespace httpapi
