// SPDX-License-Identifier: Apache-2.0

#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context background;
  EXPECT_FALSE(background.Done());
  EXPECT_TRUE(background.Err().ok());
  EXPECT_FALSE(background.Deadline().has_value());
  // The default Context has no state, so Cancel returns without doing anything.
  background.Cancel();
  EXPECT_FALSE(background.Done());
}

TEST(ContextTest, CancelReachesChildrenNotParents) {
  Context parent = Context().WithCancel();
  Context child = parent.WithCancel();
  // A deadline child is still linked into its parent's children, so the cancel below reaches it.
  Context grandchild = child.WithTimeout(1h);
  child.Cancel();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Err().Is(kErrCanceled));
  EXPECT_TRUE(grandchild.Err().Is(kErrCanceled));
  EXPECT_EQ(grandchild.Err().message(), "context canceled");
  // A child of a cancelled context is born cancelled.
  EXPECT_TRUE(child.WithCancel().Done());
}

TEST(ContextTest, DeadlineTakesTheEarlierOfParentAndChild) {
  Context parent = Context().WithTimeout(20ms);
  // The one-hour deadline is clamped to the parent's earlier one, so both report the same time
  // point.
  Context child = parent.WithTimeout(1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  // A 1 ms wait ends well before the 20 ms deadline, so the child is not yet done.
  EXPECT_FALSE(child.WaitFor(1ms));
  // WaitFor caps its wait at the context's deadline.
  EXPECT_TRUE(child.WaitFor(10s));  // returns at the deadline, not after 10 s
  EXPECT_TRUE(child.Err().Is(kErrDeadlineExceeded));
  EXPECT_EQ(child.Err().message(), "context deadline exceeded");
}

TEST(ContextTest, WaitForWakesOnCancelFromAnotherThread) {
  Context context = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    context.Cancel();
  });
  const auto start = Context::Clock::now();
  EXPECT_TRUE(context.WaitFor(10s));
  // Far below the 10 s timeout, so the wait ended on the cancel signal.
  EXPECT_LT(Context::Clock::now() - start, 5s);
  canceller.join();
}

TEST(ContextTest, OnCancelRunsOnceAndNotAfterItsHandleIsGone) {
  Context context = Context().WithCancel();
  std::atomic<int> kept{0};
  std::atomic<int> dropped{0};
  auto keep = context.OnCancel([&] { ++kept; });
  { auto drop = context.OnCancel([&] { ++dropped; }); }
  // This child is dropped at once; cancelling skips its expired link.
  context.WithCancel();  // cancelling goes through children too
  context.Cancel();
  // A second Cancel finds the flag already set and returns, so no callback runs twice.
  context.Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  // Registered after the fact: runs at once.
  int late = 0;
  // The context is already cancelled, so the callback runs on this thread before OnCancel returns.
  auto handle = context.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, ParentCancelRunsChildCallbacks) {
  Context parent = Context().WithCancel();
  // Cancelling the parent cascades to this child's state, which runs the child's own callbacks.
  Context child = parent.WithTimeout(1h);
  bool ran = false;
  auto handle = child.OnCancel([&] { ran = true; });
  parent.Cancel();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace base
