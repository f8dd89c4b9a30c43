// SPDX-License-Identifier: Apache-2.0

// Many threads on one store at once, as the HTTP handlers, event streams and
// shutdown use it. Meant to run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frames/frame_log.h"
#include "frames/frames.h"
#include "tests/support/frame_store_fixture.h"
#include "tests/support/ping_message.h"

namespace frames {
namespace {

using std::chrono::milliseconds;
using ConcurrencyTest = testsupport::FrameStoreFixture;

TEST_F(ConcurrencyTest, AddListMarkVerifySubscribeAndCloseAtOnce) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  constexpr int kAdders = 4;
  constexpr int kPairsPerAdder = 100;
  std::atomic<bool> adding{true};
  std::atomic<int> events_seen{0};
  std::vector<std::thread> threads;

  // Each adder receives requests and sends their responses; every other
  // adder adds the response first, as when a request is recorded late.
  std::vector<std::thread> adders;
  for (int t = 0; t < kAdders; ++t) {
    adders.emplace_back([&, t] {
      const bool response_first = t % 2 == 1;
      for (int i = 0; i < kPairsPerAdder; ++i) {
        testsupport::PingHead request;
        request.record_pagination = std::to_string(t * 1000 + i + 1);
        Frame in;
        in.direction = "received";
        in.unread = true;
        in.peer.address = "10.0.0." + std::to_string(t) + ":8443";
        in.payload = testsupport::PingMessage(request);
        Frame out;
        out.direction = "sent";
        out.verification = "self";
        out.peer.address = in.peer.address;
        out.payload = testsupport::PingMessage(request.Response("1"), {request});
        if (response_first) {
          store->Add(std::move(out));
          store->Add(std::move(in));
        } else {
          store->Add(std::move(in));
          store->Add(std::move(out));
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (adding) {
      for (const Meta& meta : store->List("received", "", 10)) {
        store->MarkRead(meta.id);
        store->SetVerification(meta.id, "valid");
        std::optional<Frame> frame = store->Get(meta.id);
        if (frame) {
          EXPECT_FALSE(frame->payload.empty());
        }
      }
      if (store->UnreadCount() > 50) store->MarkAllRead();
    }
  });
  threads.emplace_back([&] {
    while (adding) {
      store->Peers("");
      store->List("", "10.0.0.1:8443", 0);
      size_t visited = 0;
      store->Each([&](const Frame&) { ++visited; });
      EXPECT_LE(visited, store->Len());
    }
  });
  threads.emplace_back([&] {
    while (adding) {
      Subscription subscription = store->Subscribe();
      while (subscription.events->Next(milliseconds(1))) ++events_seen;
      subscription.cancel();
      subscription.cancel();
    }
  });
  // A long-lived stream that the shutdown ends.
  Subscription stream = store->Subscribe();
  threads.emplace_back([&] {
    while (!stream.events->Ended()) {
      if (stream.events->Next(milliseconds(50))) ++events_seen;
    }
  });

  for (std::thread& adder : adders) adder.join();
  adding = false;
  ASSERT_TRUE(store->Close().ok());
  for (std::thread& thread : threads) thread.join();
  stream.cancel();

  EXPECT_GT(events_seen.load(), 0);
  EXPECT_EQ(store->Len(), size_t{2 * kAdders * kPairsPerAdder});
  // Every response found its own request, in either order.
  std::set<std::string> ids;
  int linked = 0;
  int answered = 0;
  store->Each([&](const Frame& frame) {
    ids.insert(frame.id);
    if (frame.direction == "sent" && !frame.in_reply_to.empty()) ++linked;
    if (frame.direction == "received" && !frame.answered_by.empty()) ++answered;
  });
  EXPECT_EQ(ids.size(), store->Len());
  EXPECT_EQ(linked, kAdders * kPairsPerAdder);
  EXPECT_EQ(answered, kAdders * kPairsPerAdder);
  // And the log holds one readable line per frame.
  base::Result<std::unique_ptr<LogTailReader>> reader = LogTailReader::Open(path_, 100000);
  ASSERT_TRUE(reader.ok());
  size_t lines = 0;
  while ((*reader)->Next()) ++lines;
  EXPECT_EQ(lines, store->Len());
  EXPECT_EQ((*reader)->unreadable(), 0);
}

// A search reads the messages with no lock of the store held, so that a
// peer's frame is added while it runs, however long the messages are.
TEST_F(ConcurrencyTest, FramesAreAddedWhileASearchReadsTheMessages) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  const auto message = [](size_t size) {
    return "{\"record\":{\"text\":\"" + std::string(size, 'a') + "\"}}";
  };
  for (int i = 0; i < 3; ++i) {
    Frame frame;
    frame.direction = kReceived;
    frame.payload = message(200000);
    ASSERT_TRUE(store->Add(std::move(frame)).status.ok());
  }

  ListQuery query;
  query.search = std::string(600, 'a') + "b";
  std::future<Store::Added> added;
  std::future_status add_status = std::future_status::timeout;
  query.while_searching = [&] {
    added = std::async(std::launch::async, [&] {
      Frame frame;
      frame.direction = kReceived;
      frame.payload = message(10);
      return store->Add(std::move(frame));
    });
    // Had the search kept the store's lock, the frame would wait for it to
    // end, and so until this gives up.
    add_status = added.wait_for(std::chrono::seconds(30));
  };
  const ListPage page = store->Query(query);
  EXPECT_EQ(add_status, std::future_status::ready) << "the frame waited for the search";
  EXPECT_TRUE(added.get().status.ok());
  EXPECT_EQ(page.matched, 0);
  EXPECT_TRUE(page.frames.empty());

  // The frame added meanwhile is seen by the next search.
  query.while_searching = nullptr;
  query.search = std::string(10, 'a');
  EXPECT_EQ(store->Query(query).matched, 4);
  query.search = std::string(600, 'a');
  EXPECT_EQ(store->Query(query).matched, 3);
}

}  // namespace
}  // namespace frames
