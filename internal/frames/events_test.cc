// SPDX-License-Identifier: Apache-2.0

#include "frames/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frames/frames.h"
#include "tests/support/frame_store_fixture.h"

namespace frames {
namespace {

using std::chrono::milliseconds;
using EventsTest = testsupport::FrameStoreFixture;

// Add of this frame produces the event that the tests read back by the id "f-n".
Frame sentFrame(int n) {
  Frame frame;
  frame.id = "f-" + std::to_string(n);
  frame.direction = "sent";
  return frame;
}

// TryPush drops events once 32 are queued, so the idle queue keeps f-0 to f-31 and loses f-32 to
// f-39, while the active one, drained after each Add, sees all 40.
TEST_F(EventsTest, SubscriberThatReadsNothingKeepsTheFirst32) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  Subscription idle = store->Subscribe();
  Subscription active = store->Subscribe();
  for (int i = 0; i < 40; ++i) {
    store->Add(sentFrame(i));
    // The active subscriber keeps up; the idle one is full after 32.
    const std::optional<Event> event = active.events->Next(milliseconds(0));
    ASSERT_TRUE(event.has_value()) << i;
    EXPECT_EQ(event->frame.id, "f-" + std::to_string(i));
  }
  for (int i = 0; i < 32; ++i) {
    const std::optional<Event> event = idle.events->Next(milliseconds(0));
    ASSERT_TRUE(event.has_value()) << i;
    EXPECT_EQ(event->frame.id, "f-" + std::to_string(i));
  }
  // An open but empty queue returns nothing without having ended, which is how Ended() tells a
  // timeout from the end.
  EXPECT_FALSE(idle.events->Next(milliseconds(0)).has_value());
  EXPECT_FALSE(idle.events->Ended());
  // Room again: later events arrive.
  store->Add(sentFrame(99));
  EXPECT_EQ(idle.events->Next(milliseconds(0))->frame.id, "f-99");
}

TEST_F(EventsTest, CancelEndsTheQueueOnceAndMayBeRepeated) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  Subscription subscription = store->Subscribe();
  store->Add(sentFrame(1));
  EXPECT_EQ(store->SubscriberCount(), 1u);
  // The second cancel finds the queue already removed and does nothing, so f-2 never reaches it.
  subscription.cancel();
  subscription.cancel();
  EXPECT_EQ(store->SubscriberCount(), 0u);
  store->Add(sentFrame(2));
  // The event from before the cancel is still there, then the end.
  EXPECT_EQ(subscription.events->Next(milliseconds(0))->frame.id, "f-1");
  EXPECT_FALSE(subscription.events->Next(milliseconds(0)).has_value());
  EXPECT_TRUE(subscription.events->Ended());
}

TEST_F(EventsTest, CloseEndsEveryQueueAfterItsEvents) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  Subscription first = store->Subscribe();
  Subscription second = store->Subscribe();
  store->Add(sentFrame(1));
  ASSERT_TRUE(store->Close().ok());
  EXPECT_EQ(store->SubscriberCount(), 0u);
  for (Subscription* subscription : {&first, &second}) {
    EXPECT_EQ(subscription->events->Next(milliseconds(0))->frame.id, "f-1");
    // The queue is closed and empty, so Next returns at once instead of waiting out the 1000 ms.
    EXPECT_FALSE(subscription->events->Next(milliseconds(1000)).has_value());
    EXPECT_TRUE(subscription->events->Ended());
  }
  // Cancelling after Close, and after the store is gone, does nothing.
  first.cancel();
  // Once the store is gone, the cancel function's weak reference fails to lock and the call does
  // nothing.
  store.reset();
  first.cancel();
  second.cancel();
}

TEST_F(EventsTest, DestroyingTheStoreEndsItsQueues) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  Subscription subscription = store->Subscribe();
  store.reset();
  EXPECT_TRUE(subscription.events->Ended());
  subscription.cancel();
}

// Events of other kinds (a scenario step's outcome) reach the same streams
// with their own data, between the frame events, in order.
TEST_F(EventsTest, AnnouncedEventsCarryTheirOwnData) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  Subscription subscription = store->Subscribe();
  store->Add(sentFrame(1));
  // The announced event is queued after the frame event, and its json is the given text, not an
  // encoding made by WriteJson.
  store->Announce("scenario.step", R"({"type":"scenario.step","step":{"index":1}})");
  const std::optional<Event> frame_event = subscription.events->Next(milliseconds(0));
  const std::optional<Event> announced = subscription.events->Next(milliseconds(0));
  ASSERT_TRUE(frame_event && announced);
  EXPECT_EQ(frame_event->type, "frame.sent");
  EXPECT_EQ(announced->type, "scenario.step");
  ASSERT_NE(announced->json, nullptr);
  EXPECT_EQ(*announced->json, R"({"type":"scenario.step","step":{"index":1}})");
}

TEST(EventQueueTest, NextWaitsForAnEventOrTheTimeout) {
  EventQueue queue;
  const auto start = std::chrono::steady_clock::now();
  // Nothing is pushed, so the full 50 ms pass and the queue is still open.
  EXPECT_FALSE(queue.Next(milliseconds(50)).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  EXPECT_FALSE(queue.Ended());

  // The push after 20 ms signals the condition variable, so Next returns well before its 10 s
  // timeout.
  std::thread producer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    queue.TryPush(std::make_shared<const Event>(Event{"frame.sent", Meta{}}));
  });
  const std::optional<Event> event = queue.Next(milliseconds(10000));
  producer.join();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->type, "frame.sent");
}

TEST(EventQueueTest, CloseWakesAWaitingReader) {
  EventQueue queue;
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    queue.Close();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.Next(milliseconds(10000)).has_value());
  closer.join();
  // The 5 s bound is far below the 10 s timeout, so passing shows that Close woke the reader.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
  EXPECT_TRUE(queue.Ended());
  EXPECT_FALSE(queue.TryPush(std::make_shared<const Event>()));
}

std::shared_ptr<const Event> sentEvent(int n) {
  return std::make_shared<const Event>(Event{"frame.sent", Meta{.id = "f-" + std::to_string(n)}});
}

std::vector<std::string> ids(const std::vector<std::shared_ptr<const Event>>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event->frame.id);
  return out;
}

// With two events queued, Take(3) raises the threshold to 3; the producer's third push meets it
// and signals, so all three come back in order.
TEST(EventQueueTest, TakeWaitsForTheCountThenTakesEverythingInOrder) {
  EventQueue queue;
  queue.TryPush(sentEvent(1));
  queue.TryPush(sentEvent(2));
  std::thread producer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    queue.TryPush(sentEvent(3));
  });
  const auto start = std::chrono::steady_clock::now();
  const auto taken = queue.Take(3, start + std::chrono::seconds(10));
  producer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ids(taken), (std::vector<std::string>{"f-1", "f-2", "f-3"}));
  // A deadline of now on an empty queue returns nothing at once.
  EXPECT_TRUE(queue.Take(1, std::chrono::steady_clock::now()).empty());
}

TEST(EventQueueTest, TakeReturnsWhatIsQueuedWhenTheTimeRunsOut) {
  EventQueue queue;
  queue.TryPush(sentEvent(1));
  queue.TryPush(sentEvent(2));
  const auto start = std::chrono::steady_clock::now();
  // Ten events never arrive, so Take waits the full 50 ms and returns the two it has, with the
  // queue still open.
  const auto taken = queue.Take(10, start + milliseconds(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  EXPECT_EQ(ids(taken), (std::vector<std::string>{"f-1", "f-2"}));
  EXPECT_FALSE(queue.Ended());
}

TEST(EventQueueTest, TakeReturnsTheRestWhenTheQueueCloses) {
  EventQueue queue;
  queue.TryPush(sentEvent(1));
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    queue.Close();
  });
  const auto start = std::chrono::steady_clock::now();
  // Only one of the five events arrives; Close wakes the Take, which returns that one.
  const auto taken = queue.Take(5, start + std::chrono::seconds(10));
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ids(taken), (std::vector<std::string>{"f-1"}));
  EXPECT_TRUE(queue.Ended());
}

// A consumer without a thread of its own is called when its batch is full
// and when the queue closes, and never again once it has taken its waker
// away.
TEST(EventQueueTest, WakerRunsAtTheBatchSizeAndOnCloseUntilRemoved) {
  // Trace: TakeNow(3) sets the threshold to 3, so pushes 1 and 2 leave wakes at 0 and push 3 makes
  // it 1. TakeNow(1) drains the queue and lowers the threshold, so push 4 makes it 2, and Close
  // makes it 3.
  EventQueue queue;
  int wakes = 0;
  queue.SetWaker([&] { ++wakes; });
  EXPECT_TRUE(queue.TakeNow(3).empty());
  queue.TryPush(sentEvent(1));
  queue.TryPush(sentEvent(2));
  EXPECT_EQ(wakes, 0);
  queue.TryPush(sentEvent(3));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(ids(queue.TakeNow(1)), (std::vector<std::string>{"f-1", "f-2", "f-3"}));
  queue.TryPush(sentEvent(4));
  EXPECT_EQ(wakes, 2);
  queue.Close();
  EXPECT_EQ(wakes, 3);

  EventQueue removed;
  removed.SetWaker([&] { ++wakes; });
  // Setting nullptr removes the waker, so neither the push nor Close on this queue changes the
  // count.
  removed.SetWaker(nullptr);
  removed.TryPush(sentEvent(1));
  removed.Close();
  EXPECT_EQ(wakes, 3);
}

TEST_F(EventsTest, PublishedEventsShareTheirJson) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  Subscription first = store->Subscribe();
  Subscription second = store->Subscribe();
  store->Add(sentFrame(1));
  const std::optional<Event> one = first.events->Next(milliseconds(0));
  const std::optional<Event> two = second.events->Next(milliseconds(0));
  ASSERT_TRUE(one.has_value() && two.has_value());
  ASSERT_NE(one->json, nullptr);
  // Publish pushes one shared Event to both queues, so the two copies carry the same json pointer,
  // and its text equals a fresh WriteJson.
  EXPECT_EQ(one->json, two->json);
  base::JsonWriter json;
  one->WriteJson(json);
  EXPECT_EQ(*one->json, json.str());
}

}  // namespace
}  // namespace frames
