#include "frames/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frames/frames.h"
#include "frames/test_store.h"

namespace frames {
namespace {

using std::chrono::milliseconds;
using EventsTest = testing::StoreTest;

Frame sentFrame(int n) {
  Frame frame;
  frame.id = "f-" + std::to_string(n);
  frame.direction = "sent";
  return frame;
}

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
    EXPECT_FALSE(subscription->events->Next(milliseconds(1000)).has_value());
    EXPECT_TRUE(subscription->events->Ended());
  }
  // Cancelling after Close, and after the store is gone, does nothing.
  first.cancel();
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

TEST(EventQueueTest, NextWaitsForAnEventOrTheTimeout) {
  EventQueue queue;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.Next(milliseconds(50)).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  EXPECT_FALSE(queue.Ended());

  std::thread producer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    queue.TryPush(Event{"frame.sent", Meta{}});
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
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
  EXPECT_TRUE(queue.Ended());
  EXPECT_FALSE(queue.TryPush(Event{}));
}

}  // namespace
}  // namespace frames
