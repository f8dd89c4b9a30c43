// SPDX-License-Identifier: Apache-2.0

#include "frames/events.h"

#include <algorithm>

namespace frames {

// Only type and frame are written, never the json field, so cached text is not nested inside the
// text made from it.
void Event::WriteJson(base::JsonWriter& out) const {
  out.BeginObject();
  out.Key("type").String(type);
  out.Key("frame");
  frame.WriteJson(out);
  out.EndObject();
}

// The deadline is fixed once, so repeated wake-ups inside the loop do not extend the total wait.
std::optional<Event> EventQueue::Next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  base::MutexLock lock(&mu_);
  while (events_.empty() && !closed_) {
    // When the wait ends without an event the timeout returns nothing; if an event did arrive, the
    // loop exits and that event is taken.
    if (!cv_.WaitUntil(&mu_, deadline) && events_.empty()) return std::nullopt;
  }
  // Reached with an empty queue only when it is closed, so nothing here means the queue has ended.
  if (events_.empty()) return std::nullopt;
  // The event is copied out of the shared pointer, because every other subscriber's queue holds
  // the same object.
  Event event = *events_.front();
  events_.pop_front();
  return event;
}

std::vector<std::shared_ptr<const Event>> EventQueue::Take(
    size_t count, std::chrono::steady_clock::time_point deadline) {
  // A count above capacity could never be reached, since TryPush refuses the 33rd event, so
  // Take(100, ...) waits for 32; a count of 0 becomes 1.
  count = std::clamp<size_t>(count, 1, kCapacity);
  base::MutexLock lock(&mu_);
  // While raised, the threshold makes TryPush signal only once the batch is complete; it is put
  // back to 1 afterwards so that Next is woken on every push.
  wake_at_ = count;
  while (events_.size() < count && !closed_) {
    // On timeout whatever is queued is returned, possibly nothing.
    if (!cv_.WaitUntil(&mu_, deadline)) break;
  }
  wake_at_ = 1;
  std::vector<std::shared_ptr<const Event>> taken(std::make_move_iterator(events_.begin()),
                                                  std::make_move_iterator(events_.end()));
  events_.clear();
  return taken;
}

bool EventQueue::Ended() {
  base::MutexLock lock(&mu_);
  return closed_ && events_.empty();
}

void EventQueue::SetWaker(std::function<void()> wake) {
  base::MutexLock lock(&mu_);
  waker_ = std::move(wake);
}

// Unlike Take, this keeps the new threshold, because it controls when the waker next runs.
std::vector<std::shared_ptr<const Event>> EventQueue::TakeNow(size_t wake_at) {
  base::MutexLock lock(&mu_);
  wake_at_ = std::clamp<size_t>(wake_at, 1, kCapacity);
  std::vector<std::shared_ptr<const Event>> taken(std::make_move_iterator(events_.begin()),
                                                  std::make_move_iterator(events_.end()));
  events_.clear();
  return taken;
}

bool EventQueue::TryPush(std::shared_ptr<const Event> event) {
  bool wake = false;
  {
    base::MutexLock lock(&mu_);
    // A full or closed queue drops the event at once, so a slow consumer never blocks the
    // publisher.
    if (closed_ || events_.size() >= kCapacity) return false;
    events_.push_back(std::move(event));
    // The waker runs inside the lock, while the condition variable is signalled after the lock is
    // released.
    wake = events_.size() >= wake_at_;
    if (wake && waker_) waker_();
  }
  if (wake) cv_.Signal();
  return true;
}

void EventQueue::Close() {
  {
    base::MutexLock lock(&mu_);
    // The closed_ check makes repeat calls no-ops, so the waker runs at most once for closing.
    if (closed_) return;
    closed_ = true;
    if (waker_) waker_();
  }
  cv_.SignalAll();
}

// The queue is registered before the Subscription is returned, so it receives every event
// published after this call.
Subscription Subscribers::Subscribe() {
  auto queue = std::make_shared<EventQueue>();
  {
    base::MutexLock lock(&mu_);
    queues_.push_back(queue);
  }
  // The cancel function holds the set weakly: once the store is gone there
  // is nothing left to remove the queue from, and Close has closed it.
  std::weak_ptr<Subscribers> self = weak_from_this();
  std::weak_ptr<EventQueue> weak_queue = queue;
  return Subscription{std::move(queue), [self, weak_queue] {
                        std::shared_ptr<Subscribers> subscribers = self.lock();
                        std::shared_ptr<EventQueue> queue = weak_queue.lock();
                        if (subscribers && queue) subscribers->cancel(queue);
                      }};
}

// find makes repeat cancels harmless: after the first cancel, or after CloseAll, the queue is no
// longer in the list.
void Subscribers::cancel(const std::shared_ptr<EventQueue>& queue) {
  base::MutexLock lock(&mu_);
  const auto it = std::find(queues_.begin(), queues_.end(), queue);
  if (it == queues_.end()) return;
  queues_.erase(it);
  queue->Close();
}

// The lock is held across every TryPush, so no queue can be closed partway through a publish.
// Announced events arrive with json already set and are not encoded again.
void Subscribers::Publish(const Event& event) {
  base::MutexLock lock(&mu_);
  if (queues_.empty()) return;
  auto published = std::make_shared<Event>(event);
  if (!published->json) {
    base::JsonWriter json;
    event.WriteJson(json);
    published->json = std::make_shared<const std::string>(json.Take());
  }
  for (const std::shared_ptr<EventQueue>& queue : queues_) queue->TryPush(published);
}

void Subscribers::CloseAll() {
  base::MutexLock lock(&mu_);
  // Clearing after closing lets later cancels find nothing and makes Publish return early.
  for (const std::shared_ptr<EventQueue>& queue : queues_) queue->Close();
  queues_.clear();
}

size_t Subscribers::Count() {
  base::MutexLock lock(&mu_);
  return queues_.size();
}

}  // namespace frames
