// SPDX-License-Identifier: Apache-2.0

// Frame events for live clients: each subscriber owns a bounded queue that
// the store fills without ever waiting, so a stalled client cannot hold up
// adding frames.

#ifndef QARV_FRAMES_EVENTS_H_
#define QARV_FRAMES_EVENTS_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "frames/frame.h"

namespace frames {

inline constexpr std::string_view kEventReceived = "frame.received";
inline constexpr std::string_view kEventSent = "frame.sent";
inline constexpr std::string_view kEventUpdated = "frame.updated";

struct Event {
  std::string type;
  // The frame right after the change; entirely empty for the event that
  // marks every frame read.
  Meta frame;
  // The event as WriteJson writes it, made once when the event is published
  // and shared by every subscriber, so that a hundred streams do not encode
  // it a hundred times. Null on an event that was not published. An event
  // announced with data of its own (Store::Announce) carries that instead.
  std::shared_ptr<const std::string> json;

  // {"type":..., "frame":{...}}
  void WriteJson(base::JsonWriter& out) const;
};

// A first-in, first-out queue of events with fixed room, written by the
// store and read by one consumer. Safe for concurrent use.
class EventQueue {
 public:
  static constexpr size_t kCapacity = 32;

  EventQueue() = default;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Waits up to `timeout` for the next event. Returns nothing when the time
  // ran out or when the queue has ended (closed, and every event still in it
  // taken); Ended() tells the two apart.
  std::optional<Event> Next(std::chrono::milliseconds timeout);
  // Waits until at least `count` events are queued, the queue is closed, or
  // `deadline` has passed, then takes every queued event, oldest first (none
  // when the time ran out on an empty queue). A consumer that wants events
  // in batches is woken once per batch rather than once per event.
  std::vector<std::shared_ptr<const Event>> Take(size_t count,
                                                 std::chrono::steady_clock::time_point deadline);
  // True once the queue is closed and empty: no event will come any more.
  bool Ended();

  // For a consumer that waits on no thread of its own (a coroutine): `wake`
  // runs each time a push leaves the queue holding the count last given to
  // TakeNow (1 at first) or more, and when the queue closes. It runs on the
  // pushing or closing thread with the queue's lock held, so it must return
  // at once and must not call the queue; once SetWaker has returned, the
  // waker it replaced (nullptr removes it) never runs again.
  void SetWaker(std::function<void()> wake);
  // Takes every queued event, oldest first, without waiting, and sets how
  // many queued events run the waker next (clamped to 1..kCapacity).
  std::vector<std::shared_ptr<const Event>> TakeNow(size_t wake_at);

  // Adds `event` if there is room; drops it and returns false when the
  // queue is full or closed. Never waits for the consumer. The event is
  // shared, not copied: publishing to many queues costs a pointer each.
  bool TryPush(std::shared_ptr<const Event> event);
  // Ends the queue after the events it holds. Later calls do nothing.
  void Close();

 private:
  base::Mutex mu_;
  base::CondVar cv_;  // an event was pushed, or the queue closed
  std::deque<std::shared_ptr<const Event>> events_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  // How many queued events wake the waiting consumer.
  size_t wake_at_ GUARDED_BY(mu_) = 1;
  std::function<void()> waker_ GUARDED_BY(mu_);
};

// What Subscribe hands out: the queue to read, and the function that ends
// the subscription (any number of calls; only the first has an effect, and
// none after the store was closed or destroyed).
struct Subscription {
  std::shared_ptr<EventQueue> events;
  std::function<void()> cancel;
};

// The live subscriber queues of one store. Shared with every cancel
// function, so that a cancel that comes after the store is gone finds an
// empty set rather than a dangling store.
class Subscribers : public std::enable_shared_from_this<Subscribers> {
 public:
  Subscription Subscribe();
  // Hands `event`, with its json filled in, to every queue that has room.
  void Publish(const Event& event);
  // Closes and forgets every queue.
  void CloseAll();
  // Number of live queues.
  size_t Count();

 private:
  void cancel(const std::shared_ptr<EventQueue>& queue);

  // Held while queues are written or closed, so that no event goes into a
  // queue that is being closed. Never held together with the store's lock.
  base::Mutex mu_;
  std::vector<std::shared_ptr<EventQueue>> queues_ GUARDED_BY(mu_);
};

}  // namespace frames

#endif  // QARV_FRAMES_EVENTS_H_
