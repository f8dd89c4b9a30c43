// SPDX-License-Identifier: Apache-2.0

// The frame store: every frame this node sent or received in this run (and
// the tail of earlier runs, replayed from the frame log), how responses link
// to their requests, read marks, verification results, and events for live
// clients.

#ifndef QARV_FRAMES_FRAMES_H_
#define QARV_FRAMES_FRAMES_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "base/timestamp.h"
#include "frames/events.h"
#include "frames/frame.h"
#include "frames/message.h"

namespace frames {

class LogWriter;

// Lets maps keyed by std::string be searched with a std::string_view.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Replayed at start-up when no other tail is given.
inline constexpr int kDefaultLogTail = 500;

// What the frames held in memory may take when no other budget is given: a
// day's work of a test bench, and an amount any workstation spares.
inline constexpr size_t kDefaultMemoryBudget = size_t{256} << 20;

// The share of the budget that remembers where the log lines of frames that
// left memory are, so that they can be read back (Store::Get): at about 64
// bytes a frame, a sixteenth of the default budget remembers 260,000 frames.
inline constexpr size_t kLeftShare = 16;

// One entry of the per-peer summary of the frames.
struct PeerStat {
  std::string address;  // may be empty
  std::string name;     // left out of the JSON when empty
  std::string node_id;  // left out of the JSON when empty
  int count = 0;
  int unread = 0;
  int nonconformant = 0;  // frames whose message fails its schema
  base::Timestamp last;

  void WriteJson(base::JsonWriter& out) const;
};

// What a frame list asks for: the frames that pass every filter, within the
// range between two frames, from `offset` on, at most `limit` of them. Empty
// filters pass every frame.
struct ListQuery {
  std::string direction;    // compared exactly
  std::string peer;         // a normalised address, compared exactly
  std::string conformance;  // compared exactly
  // Words in lower case, found without regard to ASCII case: `search` in
  // the record type, the peer's address, name or node label, the id or the
  // message; `log_search` in what a line of the Log says (record type,
  // origin, target, id, direction, also as "sent" or "recv").
  std::string search;
  std::string log_search;
  std::string before;  // only frames older than the frame with this id
  std::string after;   // only frames newer than the frame with this id
  int64_t offset = 0;
  int64_t limit = 0;  // 0 or less: no limit
  // Runs once the frames to search are taken and before they are searched,
  // with no lock of the store held. For tests.
  std::function<void()> while_searching;
};

// The page a ListQuery asks for.
struct ListPage {
  std::vector<Meta> frames;  // newest first
  // Frames that pass the filters, wherever they lie in the range.
  int64_t matched = 0;
  // The id of `before` or `after` when the store holds no frame of it; the
  // page is empty then.
  std::optional<std::string> missing;
};

// Holds the frames in memory, newest first, and appends each new one to the
// log file. What the frames held take (their tokens, payloads and the rest)
// stays within a budget: beyond it the oldest frames leave memory. They stay
// in the log, and every query but Get answers as if they had never been
// added; Get reads such a frame back from its log line. Safe for concurrent
// use.
class Store {
 public:
  // The outcome of Add: the frame's summary (with its id, time and the fields
  // taken from the message) and the error of writing its log line. When that
  // error is set, the frame was neither stored nor announced.
  struct Added {
    Meta frame;
    base::Status status;
  };

  // Opens the store on the log at `path`, replaying the frames of its last
  // `tail` lines with content (values below 1 mean kDefaultLogTail) as far as
  // `memory_budget` bytes hold them, and opens the log for appending,
  // creating it if missing. Replayed frames are all read. Damaged lines
  // become Warnings(). Fails with "frames: read <path>: ..." when the log
  // exists but cannot be read and "frames: open <path>: ..." when it cannot
  // be opened for appending.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path, int tail,
                                                   size_t memory_budget = kDefaultMemoryBudget);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Closes the store if Close was not called.
  ~Store();

  // Completes `frame` (time, id "f-<UTC time>-<seq>-<random>", record fields
  // from the payload where left empty, verification "no-key" if empty),
  // appends it to the log, and only then links it, stores it and announces
  // it, letting the oldest frames go when the budget is exceeded. A
  // response links to the request it names or whose head it refers to; a
  // request links to a response held that refers to its head and names no
  // request yet (a peer may answer before the request is recorded as sent).
  // Either way the frame's event carries the link, and the frame at the
  // other end, now linked too, is announced as "frame.updated". When the
  // log cannot take the line, nothing is stored and `status` carries
  // "frames: append to <path>: ...": a frame is answered for only once it
  // would be there after a restart.
  Added Add(Frame frame);

  // A copy of the frame with `id`, taken under the lock, or nothing. A copy,
  // so that callers read a consistent frame while read marks, verification
  // and reply links keep changing in the store. A frame that left memory is
  // read back from its log line, as the line has it (read, with the
  // verification and links it was added with), for as long as the store
  // remembers where the line is: the frames of this run and of the log's
  // replayed tail, the latest that kLeftShare of the budget can index.
  std::optional<Frame> Get(std::string_view id) const;

  // Summaries of the frames, newest first, of the given direction, peer
  // address and conformance verdict (empty: any; compared exactly), at most
  // `limit` of them when `limit` is greater than 0. Empty when nothing
  // matches.
  std::vector<Meta> List(std::string_view direction, std::string_view peer, int limit,
                         std::string_view conformance = {}) const;

  // The page `query` asks for. The words are searched with no lock held,
  // so that frames keep coming in while a search reads large messages:
  // frames added meanwhile are not seen, and a frame let go meanwhile is
  // left off the page though counted in `matched`.
  ListPage Query(const ListQuery& query) const;

  // Frames per peer address, of the given direction (empty: any), the peer
  // with the latest frame first.
  std::vector<PeerStat> Peers(std::string_view direction) const;

  // Number of unread frames.
  int UnreadCount() const;

  // Marks the frame read. True, with a "frame.updated" event, if it existed
  // and was unread.
  bool MarkRead(std::string_view id);

  // Marks every frame read and returns how many were unread; if any were,
  // announces one "frame.updated" event with an empty frame.
  int MarkAllRead();

  // True, with a "frame.updated" event, if the frame exists and its
  // verification, or the reason given for it, changed.
  bool SetVerification(std::string_view id, std::string_view verification,
                       std::string_view reason = {}, std::string_view detail = {});

  // Calls `read` with the stored frame of `id` under the read lock and
  // returns true; false when no frame has the id. For a caller that needs a
  // part of a frame (a token) without copying all of it. `read` must not
  // call into this store.
  bool With(std::string_view id, const std::function<void(const Frame&)>& read) const;

  // Calls `visit` with each stored frame, newest first, under the read lock.
  // `visit` may take locks that come after the frame store (the peer
  // directory) but must not call back into this store: collect what to
  // change and change it after Each returns.
  void Each(const std::function<void(const Frame&)>& visit) const;

  // Number of frames in memory.
  size_t Len() const;
  // What the frames in memory take, and what remembering the frames that
  // left memory takes, as counted against the budget.
  size_t HeldBytes() const;

  // The log's path.
  const std::string& LogPath() const { return log_path_; }

  // Conditions met while opening that did not stop it.
  const std::vector<std::string>& Warnings() const { return warnings_; }

  // Announces an event that concerns no single frame (a scenario step's
  // outcome) to every subscriber: `type` names it on the event stream and
  // `json`, one compact JSON object, is its data as it stands.
  void Announce(std::string type, std::string json);

  // A new subscription to the frame events. Its queue holds up to 32 events;
  // events that find it full are dropped for it.
  Subscription Subscribe();
  // Number of subscriptions neither cancelled nor closed.
  size_t SubscriberCount() const;

  // Ends every subscription (their queues end after the events they hold)
  // and closes the log; frames added later are kept in memory only. Returns
  // the error of closing the log. Later calls do nothing.
  base::Status Close();

 private:
  Store(std::string log_path, size_t memory_budget);

  // What a query searches in a frame: the texts its words are found in,
  // made when the frame is stored. Shared, and never changed once stored, so
  // that a query searches them after releasing the lock.
  struct Listing {
    size_t position = 0;
    std::string message_text;  // see MessageText
    // FieldsText, then from `log_start` on LogText: one allocation, not two.
    std::string fields_text;
    size_t log_start = 0;

    std::string_view fields() const { return std::string_view(fields_text).substr(0, log_start); }
    std::string_view log() const { return std::string_view(fields_text).substr(log_start); }
  };
  // The listing of `frame`, complete but for its position, with the text of
  // its message made beforehand (the costly part, done with no lock held).
  static std::shared_ptr<Listing> makeListing(const Frame& frame, std::string message_text);
  // Whether `frame` passes the filters of `query` that need no search.
  static bool passesFilters(const Frame& frame, const ListQuery& query);
  // How many of `listings` (newest first, each of a frame that passed
  // passesFilters) hold the words of `query`, and the positions of those on
  // its page, newest first. The range lies between the positions `after`
  // and `before`, both left out.
  struct Selection {
    int64_t matched = 0;
    std::vector<size_t> on_page;
  };
  static Selection select(const std::vector<std::shared_ptr<const Listing>>& listings,
                          const ListQuery& query, std::optional<size_t> before,
                          std::optional<size_t> after);

  // Replays the log's tail into the store; returns whether the log ends in
  // the middle of a line.
  base::Result<bool> replay(int tail);

  // Positions of frames by head key.
  using KeyedPositions = std::unordered_map<std::string, std::vector<size_t>>;
  // Frames waiting for their other end (see answered_here_).
  struct Waiting {
    KeyedPositions requests;
    KeyedPositions responses;
  };

  // The frames a new frame links to by head key: the request it answers,
  // or, for a request, a response that came before it (the peer answered
  // before this node recorded the request as sent). Positions.
  struct Links {
    std::optional<size_t> request;
    std::optional<size_t> answer;
  };
  // Finds the links of `frame` among the frames waiting for their other end
  // and names them in its in_reply_to and answered_by, where those are
  // empty. A response takes the newest open request matching one of its
  // references, or while replaying (the log reads oldest first) the oldest;
  // a request takes the newest unlinked response that refers to its head,
  // while replaying too, since the frames before it are the same ones then.
  Links linkByHeadLocked(Frame& frame, const Description& description, bool replaying)
      REQUIRES(mu_);
  // Stores `frame` as the newest and indexes it; completes the other end of
  // each link, found by head or named by the frame. Returns the other ends
  // that now name this frame: a request it answers, a response that came
  // before it.
  Links indexLocked(Frame frame, Description description, const Links& links,
                    std::shared_ptr<Listing> listing, off_t log_offset) REQUIRES(mu_);
  // The position of the latest frame with `id`, or nothing.
  std::optional<size_t> positionLocked(std::string_view id) const REQUIRES_SHARED(mu_);
  // Record a link at the frame at `position` unless it has one already, and
  // return whether it did; a frame that gets its link stops waiting.
  bool markAnsweredLocked(size_t position, const std::string& answer) REQUIRES(mu_);
  bool markReplyLocked(size_t position, const std::string& request) REQUIRES(mu_);
  // Keys by which the frame at `position` waits for its other end: an
  // unanswered request under its head's key, an unlinked response under its
  // references' keys.
  void startWaitingLocked(size_t position, const Description& description) REQUIRES(mu_);
  void stopWaitingLocked(size_t position) REQUIRES(mu_);
  // The frames `frame` can be linked with by head, or null when none can:
  // answered_here_ or answered_by_peers_.
  Waiting* pairingLocked(const Frame& frame) REQUIRES(mu_);
  // Where `frame`, a request or a response of `pairing`, waits in it.
  static KeyedPositions& waitingPlace(Waiting& pairing, const Frame& frame);
  // Lets the oldest frames go until what is held fits the budget; the newest
  // frame always stays.
  void fitBudgetLocked() REQUIRES(mu_);
  void evictOldestLocked() REQUIRES(mu_);
  // Remembers where the log line of a frame that leaves memory begins,
  // forgetting the oldest such lines beyond kLeftShare of the budget.
  void rememberLeftLocked(std::string_view id, off_t log_offset) REQUIRES(mu_);
  std::string newIdLocked(const base::Timestamp& ts) REQUIRES(mu_);
  // Counts the frame at `position` in the per-peer statistics.
  void tallyLocked(const Frame& frame, size_t position) REQUIRES(mu_);
  // Takes a frame that was just marked read off its peer's unread counts.
  void untallyUnreadLocked(const Frame& frame) REQUIRES(mu_);
  // Takes the oldest frame, at `position`, out of the per-peer statistics;
  // by_peer_ no longer holds it.
  void untallyEvictedLocked(const Frame& frame, size_t position) REQUIRES(mu_);
  Frame& frameAt(size_t position) REQUIRES(mu_) { return frames_[position - base_]; }
  const Frame& frameAt(size_t position) const REQUIRES_SHARED(mu_) {
    return frames_[position - base_];
  }
  void publish(const Event& event) EXCLUDES(mu_);

  // Constant after construction.
  const std::string log_path_;
  const size_t memory_budget_;
  std::vector<std::string> warnings_;  // filled by Open before the store is handed out
  std::unique_ptr<LogWriter> log_;     // set by Open; has its own lock
  const std::shared_ptr<Subscribers> subscribers_;

  // State below is protected by mu_. Lock order: the frame store's mu_ before
  // the peer directory's lock, never the other way (Each's visitor may look
  // up peer keys). mu_ is never held while publishing to subscribers.
  mutable base::SharedMutex mu_;
  // Oldest first, so adding is O(1); queries walk it from the back. Frames
  // leave only from the front, so references into it stay valid while a
  // frame is held. A frame's position counts every frame added before it,
  // held or not: frames_[position - base_].
  std::deque<Frame> frames_ GUARDED_BY(mu_);
  size_t base_ GUARDED_BY(mu_) = 0;  // position of frames_.front()
  // One entry per frame of frames_: what holding it costs, the head keys
  // under which it waits for its other end (see startWaitingLocked), and
  // what a query reads of it.
  struct Held {
    size_t bytes = 0;
    std::vector<std::string> waiting_keys;
    std::shared_ptr<const Listing> listing;
    off_t log_offset = -1;  // where its log line begins; -1 when not logged
  };
  std::deque<Held> held_ GUARDED_BY(mu_);
  size_t held_bytes_ GUARDED_BY(mu_) = 0;
  // Positions by id; keys view the ids of frames in frames_. With repeated
  // ids, the latest.
  std::unordered_map<std::string_view, size_t> by_id_ GUARDED_BY(mu_);
  // Positions, ascending, of the frames of each direction and of each peer
  // address (the empty one included): what a filtered List walks.
  std::deque<size_t> received_ GUARDED_BY(mu_);
  std::deque<size_t> sent_ GUARDED_BY(mu_);
  std::unordered_map<std::string, std::deque<size_t>, StringHash, std::equal_to<>> by_peer_
      GUARDED_BY(mu_);
  // Per-peer statistics kept up to date as frames are added, read and let
  // go, over all frames and per direction text, so that Peers costs what the
  // peers are rather than what the frames are.
  struct PeerTally {
    PeerStat stat;
    size_t newest = 0;  // position of the peer's latest frame
    // Positions of the newest frames that gave stat.name and stat.node_id.
    std::optional<size_t> name_from;
    std::optional<size_t> node_id_from;
  };
  using PeerTallies = std::unordered_map<std::string, PeerTally, StringHash, std::equal_to<>>;
  PeerTallies tallies_ GUARDED_BY(mu_);
  std::unordered_map<std::string, PeerTallies, StringHash, std::equal_to<>>
      tallies_by_direction_ GUARDED_BY(mu_);
  // Frames waiting for their other end, by head key, positions ascending:
  // requests without an answer under their head's key, responses without a
  // request under the keys of the heads they refer to. A frame leaves when
  // it gets linked or leaves memory. One per pairing of directions: the
  // requests this node received with the responses it sent, and the
  // requests it sent with the responses that came back.
  Waiting answered_here_ GUARDED_BY(mu_);
  Waiting answered_by_peers_ GUARDED_BY(mu_);
  // Where the log lines of the frames that left memory begin, by the hash of
  // their ids (a line read back is checked against the id itself), and in
  // the order they left, the oldest first to be forgotten.
  std::unordered_map<size_t, off_t> left_ GUARDED_BY(mu_);
  std::deque<std::pair<size_t, off_t>> left_order_ GUARDED_BY(mu_);
  int seq_ GUARDED_BY(mu_) = 0;
  int unread_ GUARDED_BY(mu_) = 0;
};

}  // namespace frames

#endif  // QARV_FRAMES_FRAMES_H_
