#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "frames/frames.h"
#include "httpapi/event_stream.h"
#include "httpapi/test_node.h"
#include "httpapi/test_node_fixture.h"

namespace httpapi {
namespace {

using namespace std::chrono_literals;
using testing::PeerKey;
using testing::PingMessage;
using testing::TestNode;

// A reply that another thread may watch while the stream writes it, and
// that can stall its writer the way a client that reads nothing stalls a
// connection.
class StreamRecorder : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (status_ == 0) status_ = status;
  }
  base::Status Write(std::string_view data) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (stalled_) {
      held_writes_ += 1;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !stalled_; });
    }
    if (gone_) return base::Status::Of(kErrClientGone);
    if (status_ == 0) status_ = 200;
    body_.append(data);
    return base::Status::Ok();
  }
  base::Status Flush() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (gone_) return base::Status::Of(kErrClientGone);
    ++flushes_;
    flushed_ = body_.size();
    changed_.notify_all();
    return base::Status::Ok();
  }

  // Until Release, every Write waits.
  void Stall() {
    std::lock_guard<std::mutex> lock(mu_);
    stalled_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    stalled_ = false;
    changed_.notify_all();
  }
  // Waits up to five seconds for a Write to be held by Stall.
  bool WaitForHeldWrite() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 5s, [&] { return held_writes_ > 0; });
  }
  // Later writes fail as on a broken connection.
  void Break() {
    std::lock_guard<std::mutex> lock(mu_);
    gone_ = true;
  }

  // Waits up to five seconds for the flushed body, what the client has
  // been sent, to contain `text`.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 5s, [&] {
      return std::string_view(body_).substr(0, flushed_).find(text) != std::string::npos;
    });
  }
  std::string body() {
    std::lock_guard<std::mutex> lock(mu_);
    return body_;
  }
  int status() {
    std::lock_guard<std::mutex> lock(mu_);
    return status_;
  }
  int flushes() {
    std::lock_guard<std::mutex> lock(mu_);
    return flushes_;
  }

 private:
  Headers header_;  // set by the stream before any other thread looks
  std::mutex mu_;
  std::condition_variable changed_;
  std::string body_;
  size_t flushed_ = 0;
  int status_ = 0;
  int flushes_ = 0;
  bool stalled_ = false;
  int held_writes_ = 0;
  bool gone_ = false;
};

// One event stream on its own thread, as the server runs it for a request.
class OpenStream {
 public:
  OpenStream(frames::Store& store, std::chrono::milliseconds keepalive = 25s)
      : done_(base::Context().WithCancel()),
        thread_([this, &store, keepalive] { ServeEventStream(reply, done_, store, keepalive); }) {}
  ~OpenStream() { Leave(); }

  // The client goes away; returns once the stream has ended.
  void Leave() {
    done_.Cancel();
    reply.Release();
    if (thread_.joinable()) thread_.join();
  }
  // Returns once the stream has ended by itself.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  StreamRecorder reply;

 private:
  base::Context done_;
  std::thread thread_;
};

std::string eventText(std::string_view type, const frames::Meta& meta) {
  return "event: " + std::string(type) + "\ndata: {\"type\":\"" + std::string(type) +
         "\",\"frame\":" + meta.MarshalJson() + "}\n\n";
}

class EventStreamTest : public testing::NodeTest {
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
  ASSERT_TRUE(stream.reply.WaitFor(": connected\n\n"));
  ASSERT_TRUE(waitForSubscribers(1));
  EXPECT_EQ(stream.reply.status(), 200);
  EXPECT_EQ(stream.reply.Header().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(stream.reply.Header().Get("Cache-Control"), "no-store");
  EXPECT_EQ(stream.reply.Header().Get("Connection"), "keep-alive");
  EXPECT_EQ(stream.reply.body(), ": connected\n\n");

  const frames::Meta received = receive("f-1");
  const std::string want = ": connected\n\n" + eventText("frame.received", received);
  ASSERT_TRUE(stream.reply.WaitFor(want));
  EXPECT_EQ(stream.reply.body(), want);
  EXPECT_EQ(stream.reply.flushes(), 2);

  stream.Leave();
  EXPECT_EQ(node_->frames->SubscriberCount(), 0u);
}

TEST_F(EventStreamTest, TwoStreamsBothReceiveEveryEvent) {
  OpenStream first(*node_->frames);
  OpenStream second(*node_->frames);
  ASSERT_TRUE(waitForSubscribers(2));

  const frames::Meta received = receive("f-1");
  ResponseRecorder read = node_->Serve("POST", "/api/frames/f-1/read");
  ASSERT_EQ(read.status(), 200);
  frames::Meta updated = received;
  updated.unread = false;
  const std::string want =
      eventText("frame.received", received) + eventText("frame.updated", updated);
  for (OpenStream* stream : {&first, &second}) {
    ASSERT_TRUE(stream->reply.WaitFor(want));
    EXPECT_EQ(stream->reply.body(), ": connected\n\n" + want);
  }

  first.Leave();
  EXPECT_EQ(node_->frames->SubscriberCount(), 1u);
  second.Leave();
  EXPECT_EQ(node_->frames->SubscriberCount(), 0u);
}

TEST_F(EventStreamTest, KeepsAliveWhileIdle) {
  OpenStream stream(*node_->frames, 30ms);
  ASSERT_TRUE(stream.reply.WaitFor(": connected\n\n: keepalive\n\n: keepalive\n\n"));
}

TEST_F(EventStreamTest, EndsWhenTheStoreCloses) {
  OpenStream stream(*node_->frames);
  ASSERT_TRUE(waitForSubscribers(1));
  ASSERT_TRUE(node_->frames->Close().ok());
  stream.Join();
  EXPECT_EQ(stream.reply.body(), ": connected\n\n");
}

TEST_F(EventStreamTest, EndsWhenAWriteFails) {
  OpenStream stream(*node_->frames);
  ASSERT_TRUE(waitForSubscribers(1));
  stream.reply.Break();
  receive("f-1");
  stream.Join();
  EXPECT_EQ(node_->frames->SubscriberCount(), 0u);
}

// A client that reads nothing stalls its own stream only: frames are still
// added at once and other streams still get every event.
TEST_F(EventStreamTest, StalledClientHoldsUpNeitherIngestNorOtherStreams) {
  OpenStream stalled(*node_->frames);
  OpenStream live(*node_->frames);
  ASSERT_TRUE(waitForSubscribers(2));
  stalled.reply.Stall();

  const int frames = 3 * static_cast<int>(frames::EventQueue::kCapacity);
  for (int i = 0; i < frames; ++i) {
    const frames::Meta received = receive("f-" + std::to_string(i));
    ASSERT_TRUE(live.reply.WaitFor(eventText("frame.received", received))) << i;
  }
  EXPECT_EQ(node_->frames->Len(), static_cast<size_t>(frames));
  EXPECT_EQ(stalled.reply.body(), ": connected\n\n");

  // Once its client reads again, the stalled stream gets what its queue kept
  // and ends when the client leaves.
  stalled.reply.Release();
  EXPECT_TRUE(stalled.reply.WaitFor("event: frame.received"));
  stalled.Leave();
  EXPECT_EQ(node_->frames->SubscriberCount(), 1u);
}

TEST_F(EventStreamTest, EventsThatQueuedUpGoOutInOnePiece) {
  OpenStream stream(*node_->frames);
  ASSERT_TRUE(waitForSubscribers(1));
  stream.reply.Stall();
  std::string want = ": connected\n\n" + eventText("frame.received", receive("f-0"));
  ASSERT_TRUE(stream.reply.WaitForHeldWrite());
  for (int i = 1; i < 6; ++i) {
    want += eventText("frame.received", receive("f-" + std::to_string(i)));
  }
  stream.reply.Release();
  ASSERT_TRUE(stream.reply.WaitFor(want));
  EXPECT_EQ(stream.reply.body(), want);
  // The opening comment, the event the stream was writing when it stalled,
  // then the five that queued meanwhile together.
  EXPECT_EQ(stream.reply.flushes(), 3);
}

TEST_F(EventStreamTest, RouteServesTheStream) {
  auto done = base::Context().WithCancel();
  StreamRecorder reply;
  std::thread served([&] {
    Request::Parts parts;
    parts.method = "GET";
    parts.target = "/api/events";
    parts.context = done;
    base::Result<Request> request = Request::Make(std::move(parts));
    ASSERT_TRUE(request.ok());
    node_->server->Handler()(reply, *request);
  });
  EXPECT_TRUE(reply.WaitFor(": connected\n\n"));
  EXPECT_TRUE(waitForSubscribers(1));
  done.Cancel();
  served.join();
  EXPECT_EQ(node_->frames->SubscriberCount(), 0u);
}

}  // namespace
}  // namespace httpapi
