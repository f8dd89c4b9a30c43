// SPDX-License-Identifier: Apache-2.0

#include <sys/random.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <cstdio>
#include <ctime>

#include "frames/frame_log.h"
#include "frames/frames.h"
#include "frames/search_text.h"
#include "json/json.h"

namespace frames {

namespace {

constexpr std::string_view kRequest = "request";
constexpr std::string_view kResponse = "response";

// "-" and four lower-case hex digits from the system's random source.
std::string randomSuffix() {
  unsigned char bytes[2];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "-0000";
  char out[6];
  std::snprintf(out, sizeof out, "-%02x%02x", bytes[0], bytes[1]);
  return out;
}

// What waiting under `key` costs: the key in the index and in the frame's
// own list, and their entries.
size_t waitingBytes(const std::string& key) { return 2 * key.size() + 64; }

// What holding `frame` costs besides its record: its texts, of which token
// and payload are nearly all, and its entries in the indexes, roughly.
size_t heldBytes(const Frame& frame) {
  constexpr size_t kIndexEntries = 160;
  size_t bytes = sizeof(Frame) + kIndexEntries;
  for (const std::string* text :
       {&frame.jwt, &frame.payload, &frame.id, &frame.direction, &frame.peer.address,
        &frame.peer.address_source, &frame.peer.name, &frame.peer.node_id,
        &frame.peer.remote_addr, &frame.peer.cert_fingerprint, &frame.record_type,
        &frame.record_direction, &frame.origin, &frame.target, &frame.in_reply_to,
        &frame.answered_by, &frame.verification, &frame.verification_reason,
        &frame.verification_detail, &frame.conformance}) {
    bytes += text->size();
  }
  for (const ConformanceError& error : frame.conformance_errors) {
    bytes += sizeof error + error.path.size() + error.keyword.size() + error.message.size();
  }
  if (frame.trans) bytes += frame.trans->error.size();
  return bytes;
}

// The same for a frame's listing, its control block and its two texts.
template <typename Listing>
size_t listingBytes(const Listing& listing) {
  return sizeof listing + 16 + listing.message_text.capacity() + listing.fields_text.capacity();
}

}  // namespace

void PeerStat::WriteJson(base::JsonWriter& out) const {
  out.BeginObject();
  out.Key("address").String(address);
  if (!name.empty()) out.Key("name").String(name);
  if (!node_id.empty()) out.Key("node_id").String(node_id);
  out.Key("count").Int(count);
  out.Key("unread").Int(unread);
  out.Key("nonconformant").Int(nonconformant);
  out.Key("last").String(last.Rfc3339Nano());
  out.EndObject();
}

Store::Store(std::string log_path, size_t memory_budget)
    : log_path_(std::move(log_path)),
      memory_budget_(memory_budget),
      subscribers_(std::make_shared<Subscribers>()) {}

Store::~Store() { Close(); }

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path, int tail,
                                                 size_t memory_budget) {
  std::unique_ptr<Store> store(new Store(path, memory_budget));
  base::Result<bool> ends_mid_line = store->replay(tail);
  if (!ends_mid_line.ok()) return ends_mid_line.status();
  base::Result<std::unique_ptr<LogWriter>> log = LogWriter::Open(path, *ends_mid_line);
  if (!log.ok()) return log.status().Wrap("frames: open " + path);
  store->log_ = std::move(*log);
  return store;
}

base::Result<bool> Store::replay(int tail) {
  const size_t limit = static_cast<size_t>(tail >= 1 ? tail : kDefaultLogTail);
  base::Result<std::unique_ptr<LogTailReader>> opened = LogTailReader::Open(log_path_, limit);
  if (!opened.ok()) return opened.status().Wrap("frames: read " + log_path_);
  LogTailReader& reader = **opened;
  {
    // Frames are taken in one at a time and the budget is kept as they
    // come, so that replaying holds no more than serving does.
    base::WriterLock lock(&mu_);
    while (std::optional<Frame> frame = reader.Next()) {
      frame->unread = false;
      Description description = Describe(frame->payload);
      const Links links = linkByHeadLocked(*frame, description, /*replaying=*/true);
      std::shared_ptr<Listing> listing = makeListing(*frame, MessageText(frame->payload));
      indexLocked(std::move(*frame), std::move(description), links, std::move(listing),
                  reader.offset());
      fitBudgetLocked();
    }
  }
  if (!reader.read_error().ok()) {
    warnings_.push_back("frame log truncated while reading: " + reader.read_error().message());
  }
  if (reader.unreadable() > 0) {
    warnings_.push_back(std::to_string(reader.unreadable()) + " unreadable line(s) in " +
                        log_path_ + " were skipped");
  }
  return reader.ends_mid_line();
}

std::string Store::newIdLocked(const base::Timestamp& ts) {
  ++seq_;
  const time_t seconds = static_cast<time_t>(ts.unix_seconds);
  struct tm utc{};
  gmtime_r(&seconds, &utc);
  char time_part[32];
  std::strftime(time_part, sizeof time_part, "%Y%m%dT%H%M%S", &utc);
  char seq_part[16];
  std::snprintf(seq_part, sizeof seq_part, "%03d", seq_);
  return std::string("f-") + time_part + "-" + seq_part + randomSuffix();
}

Store::Waiting* Store::pairingLocked(const Frame& frame) {
  // A response this node sent answers a request it received, and vice versa.
  if (frame.record_direction == kRequest) {
    if (frame.direction == kReceived) return &answered_here_;
    if (frame.direction == kSent) return &answered_by_peers_;
    return nullptr;
  }
  if (frame.record_direction == kResponse) {
    return frame.direction == kSent ? &answered_here_ : &answered_by_peers_;
  }
  return nullptr;
}

Store::KeyedPositions& Store::waitingPlace(Waiting& pairing, const Frame& frame) {
  return frame.record_direction == kRequest ? pairing.requests : pairing.responses;
}

Store::Links Store::linkByHeadLocked(Frame& frame, const Description& description,
                                     bool replaying) {
  Links links;
  Waiting* pairing = pairingLocked(frame);
  if (pairing == nullptr) return links;
  if (frame.record_direction == kResponse && frame.in_reply_to.empty()) {
    // The first candidate in list order wins: newest first when adding, file
    // order (oldest first) while replaying.
    for (const std::string& key : description.ref_keys) {
      const auto it = pairing->requests.find(key);
      if (it == pairing->requests.end()) continue;
      const size_t candidate = replaying ? it->second.front() : it->second.back();
      if (!links.request || (replaying ? candidate < *links.request : candidate > *links.request)) {
        links.request = candidate;
      }
    }
    if (links.request) frame.in_reply_to = frameAt(*links.request).id;
  }
  if (frame.record_direction == kRequest && frame.answered_by.empty() &&
      !description.head_key.empty()) {
    // The newest, live and replaying alike: the response that overtook its
    // request came just before it, and replay sees the frames the live run
    // saw then, so it makes the same choice.
    if (const auto it = pairing->responses.find(description.head_key);
        it != pairing->responses.end()) {
      links.answer = it->second.back();
      frame.answered_by = frameAt(*links.answer).id;
    }
  }
  return links;
}

std::shared_ptr<Store::Listing> Store::makeListing(const Frame& frame, std::string message_text) {
  auto listing = std::make_shared<Listing>();
  listing->message_text = std::move(message_text);
  listing->fields_text = FieldsText(frame);
  listing->log_start = listing->fields_text.size();
  listing->fields_text += LogText(frame);
  listing->fields_text.shrink_to_fit();
  return listing;
}

Store::Links Store::indexLocked(Frame frame, Description description, const Links& links,
                                std::shared_ptr<Listing> listing, off_t log_offset) {
  frames_.push_back(std::move(frame));
  Frame& stored = frames_.back();
  const size_t position = base_ + frames_.size() - 1;
  listing->position = position;
  const size_t bytes = heldBytes(stored) + listingBytes(*listing);
  held_.push_back(Held{bytes, {}, std::move(listing), log_offset});
  held_bytes_ += held_.back().bytes;
  by_id_.insert_or_assign(std::string_view(stored.id), position);
  if (stored.direction == kReceived) received_.push_back(position);
  if (stored.direction == kSent) sent_.push_back(position);
  by_peer_[stored.peer.address].push_back(position);
  if (stored.unread) ++unread_;
  tallyLocked(stored, position);

  // A link named by the frame (its sender named the request, or its log
  // line carries the link) is trusted, whatever the heads say.
  Links changed;
  const std::optional<size_t> request =
      links.request ? links.request : positionLocked(stored.in_reply_to);
  if (request && markAnsweredLocked(*request, stored.id)) changed.request = request;
  const std::optional<size_t> answer =
      links.answer ? links.answer : positionLocked(stored.answered_by);
  if (answer && markReplyLocked(*answer, stored.id)) changed.answer = answer;
  startWaitingLocked(position, description);
  return changed;
}

std::optional<size_t> Store::positionLocked(std::string_view id) const {
  if (id.empty()) return std::nullopt;
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

bool Store::markAnsweredLocked(size_t position, const std::string& answer) {
  Frame& frame = frameAt(position);
  if (!frame.answered_by.empty()) return false;
  frame.answered_by = answer;
  if (frame.record_direction == kRequest) stopWaitingLocked(position);
  return true;
}

bool Store::markReplyLocked(size_t position, const std::string& request) {
  Frame& frame = frameAt(position);
  if (!frame.in_reply_to.empty()) return false;
  frame.in_reply_to = request;
  if (frame.record_direction == kResponse) stopWaitingLocked(position);
  return true;
}

void Store::startWaitingLocked(size_t position, const Description& description) {
  const Frame& frame = frameAt(position);
  Waiting* pairing = pairingLocked(frame);
  if (pairing == nullptr) return;
  KeyedPositions& place = waitingPlace(*pairing, frame);
  std::vector<std::string> keys;
  if (frame.record_direction == kRequest) {
    if (!frame.answered_by.empty() || description.head_key.empty()) return;
    keys.push_back(description.head_key);
  } else {
    if (!frame.in_reply_to.empty() || description.ref_keys.empty()) return;
    keys = description.ref_keys;
    // A response that refers to one head twice waits under it once.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  Held& held = held_[position - base_];
  for (const std::string& key : keys) {
    place[key].push_back(position);
    held.bytes += waitingBytes(key);
    held_bytes_ += waitingBytes(key);
  }
  held.waiting_keys = std::move(keys);
}

void Store::stopWaitingLocked(size_t position) {
  Held& held = held_[position - base_];
  if (held.waiting_keys.empty()) return;
  const Frame& frame = frameAt(position);
  KeyedPositions& place = waitingPlace(*pairingLocked(frame), frame);
  for (const std::string& key : held.waiting_keys) {
    const auto it = place.find(key);
    std::vector<size_t>& positions = it->second;
    positions.erase(std::find(positions.begin(), positions.end(), position));
    if (positions.empty()) place.erase(it);
    held.bytes -= waitingBytes(key);
    held_bytes_ -= waitingBytes(key);
  }
  std::vector<std::string>().swap(held.waiting_keys);
}

void Store::fitBudgetLocked() {
  while (held_bytes_ > memory_budget_ && frames_.size() > 1) evictOldestLocked();
}

void Store::evictOldestLocked() {
  const Frame& oldest = frames_.front();
  const size_t position = base_;
  Held& held = held_.front();
  if (const auto it = by_id_.find(oldest.id); it != by_id_.end() && it->second == position) {
    by_id_.erase(it);
  }
  if (oldest.direction == kReceived) received_.pop_front();
  if (oldest.direction == kSent) sent_.pop_front();
  const auto peer = by_peer_.find(oldest.peer.address);
  peer->second.pop_front();
  if (peer->second.empty()) by_peer_.erase(peer);
  stopWaitingLocked(position);
  if (oldest.unread) --unread_;
  untallyEvictedLocked(oldest, position);
  rememberLeftLocked(oldest.id, held.log_offset);
  held_bytes_ -= held.bytes;
  held_.pop_front();
  frames_.pop_front();
  ++base_;
}

void Store::rememberLeftLocked(std::string_view id, off_t log_offset) {
  // An entry of each container, roughly.
  constexpr size_t kEntryBytes = 64;
  const size_t most = memory_budget_ / kLeftShare / kEntryBytes;
  if (log_offset < 0 || most == 0) return;
  const size_t key = std::hash<std::string_view>{}(id);
  left_.insert_or_assign(key, log_offset);
  left_order_.emplace_back(key, log_offset);
  held_bytes_ += kEntryBytes;
  while (left_order_.size() > most) {
    const auto [oldest, offset] = left_order_.front();
    // A later frame of the same id, or of the same hash, keeps its entry.
    if (const auto it = left_.find(oldest); it != left_.end() && it->second == offset) {
      left_.erase(it);
    }
    left_order_.pop_front();
    held_bytes_ -= kEntryBytes;
  }
}

Store::Added Store::Add(Frame frame) {
  // Reading the payload is the costly part and needs no lock.
  Description description = Describe(frame.payload);
  const std::optional<std::string> payload_json = json::Compact(frame.payload);
  std::string message_text = MessageText(frame.payload);

  // Kept for the whole run: give back whatever room the caller's buffers
  // had beyond their content.
  frame.payload.shrink_to_fit();
  frame.jwt.shrink_to_fit();

  Added added;
  // The frames that took this one as their link, as they are now.
  std::vector<Meta> linked;
  {
    base::WriterLock lock(&mu_);
    if (frame.ts.is_zero) frame.ts = base::Timestamp::Now();
    if (frame.id.empty()) frame.id = newIdLocked(frame.ts);
    if (frame.record_type.empty()) frame.record_type = description.record_type;
    if (frame.record_direction.empty()) frame.record_direction = description.record_direction;
    if (frame.origin.empty()) frame.origin = description.origin;
    if (frame.target.empty()) frame.target = description.target;
    if (frame.verification.empty()) frame.verification = kNoKey;
    const Links links = linkByHeadLocked(frame, description, /*replaying=*/false);
    added.frame = frame.Meta();
    // The line is written under the lock, before the frame is held: a frame
    // that could not be logged is never shown or announced, and the log's
    // lines come in the order the frames were stored.
    off_t log_offset = -1;
    if (log_ != nullptr) {
      base::JsonWriter out;
      WriteFrameJson(out, frame, payload_json);
      base::Result<off_t> appended = log_->Append(out.str());
      if (!appended.ok()) {
        added.status = appended.status().Wrap("frames: append to " + log_path_);
        return added;
      }
      log_offset = *appended;
    }
    std::shared_ptr<Listing> listing = makeListing(frame, std::move(message_text));
    const Links changed = indexLocked(std::move(frame), std::move(description), links,
                                      std::move(listing), log_offset);
    fitBudgetLocked();
    for (const std::optional<size_t>& other : {changed.request, changed.answer}) {
      if (other && *other >= base_) linked.push_back(frameAt(*other).Meta());
    }
  }

  publish(Event{std::string(added.frame.direction == kReceived ? kEventReceived : kEventSent),
                added.frame});
  // Whichever end of a pair comes first learns of the other as an update,
  // so that a client sees the same events in either order.
  for (Meta& meta : linked) publish(Event{std::string(kEventUpdated), std::move(meta)});
  return added;
}

std::optional<Frame> Store::Get(std::string_view id) const {
  off_t log_offset = -1;
  {
    base::ReaderLock lock(&mu_);
    if (const auto it = by_id_.find(id); it != by_id_.end()) return frameAt(it->second);
    const auto left = left_.find(std::hash<std::string_view>{}(id));
    if (left == left_.end()) return std::nullopt;
    log_offset = left->second;
  }
  // Read with no lock held: the disk is no reason to hold up arriving frames.
  base::Result<Frame> frame = ReadFrameAt(log_path_, log_offset);
  if (!frame.ok() || frame->id != id) return std::nullopt;
  frame->unread = false;
  return std::move(*frame);
}

std::vector<Meta> Store::List(std::string_view direction, std::string_view peer, int limit,
                              std::string_view conformance) const {
  std::vector<Meta> out;
  // Adds `frame` if it matches; false once the page is full.
  const auto take = [&](const Frame& frame) {
    if (!direction.empty() && frame.direction != direction) return true;
    if (!peer.empty() && frame.peer.address != peer) return true;
    if (!conformance.empty() && frame.conformance != conformance) return true;
    out.push_back(frame.Meta());
    return limit <= 0 || out.size() < static_cast<size_t>(limit);
  };
  base::ReaderLock lock(&mu_);
  // Walk only the frames that can match, so that a filtered page costs what
  // the page holds, not what the store holds.
  const std::deque<size_t>* candidates = nullptr;
  if (!peer.empty()) {
    const auto it = by_peer_.find(peer);
    if (it == by_peer_.end()) return out;
    candidates = &it->second;
  } else if (direction == kReceived) {
    candidates = &received_;
  } else if (direction == kSent) {
    candidates = &sent_;
  }
  if (limit > 0) {
    const size_t most = candidates == nullptr ? frames_.size() : candidates->size();
    out.reserve(std::min(most, static_cast<size_t>(limit)));
  }
  if (candidates == nullptr) {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (!take(*it)) break;
    }
  } else {
    for (auto it = candidates->rbegin(); it != candidates->rend(); ++it) {
      if (!take(frameAt(*it))) break;
    }
  }
  return out;
}

ListPage Store::Query(const ListQuery& query) const {
  ListPage page;
  std::vector<std::shared_ptr<const Listing>> listings;
  std::optional<size_t> before;
  std::optional<size_t> after;
  {
    base::ReaderLock lock(&mu_);
    for (const std::string* cursor : {&query.before, &query.after}) {
      if (cursor->empty()) continue;
      const std::optional<size_t> position = positionLocked(*cursor);
      if (!position) {
        page.missing = *cursor;
        return page;
      }
      (cursor == &query.before ? before : after) = position;
    }
    // Only the frames that can match: those of the peer or the direction
    // asked for, and of them those that pass the other filters, which take
    // no search.
    const std::deque<size_t>* candidates = nullptr;
    if (!query.peer.empty()) {
      const auto it = by_peer_.find(query.peer);
      if (it == by_peer_.end()) return page;
      candidates = &it->second;
    } else if (query.direction == kReceived) {
      candidates = &received_;
    } else if (query.direction == kSent) {
      candidates = &sent_;
    }
    // Newest first; without candidates, every frame held.
    const size_t count = candidates == nullptr ? frames_.size() : candidates->size();
    listings.reserve(count);
    for (size_t i = count; i-- > 0;) {
      const size_t position = candidates == nullptr ? base_ + i : (*candidates)[i];
      if (passesFilters(frameAt(position), query)) {
        listings.push_back(held_[position - base_].listing);
      }
    }
  }

  if (query.while_searching) query.while_searching();
  const Selection selection = select(listings, query, before, after);
  page.matched = selection.matched;

  base::ReaderLock lock(&mu_);
  page.frames.reserve(selection.on_page.size());
  for (const size_t position : selection.on_page) {
    if (position >= base_) page.frames.push_back(frameAt(position).Meta());
  }
  return page;
}

bool Store::passesFilters(const Frame& frame, const ListQuery& query) {
  return (query.direction.empty() || frame.direction == query.direction) &&
         (query.peer.empty() || frame.peer.address == query.peer) &&
         (query.conformance.empty() || frame.conformance == query.conformance);
}

Store::Selection Store::select(const std::vector<std::shared_ptr<const Listing>>& listings,
                               const ListQuery& query, std::optional<size_t> before,
                               std::optional<size_t> after) {
  Selection selection;
  int64_t skipped = 0;
  for (const std::shared_ptr<const Listing>& listing : listings) {
    if (!query.search.empty() && !ContainsWord(listing->fields(), query.search) &&
        !ContainsWord(listing->message_text, query.search)) {
      continue;
    }
    if (!query.log_search.empty() && !ContainsWord(listing->log(), query.log_search)) continue;
    ++selection.matched;
    const size_t position = listing->position;
    if ((before && position >= *before) || (after && position <= *after)) continue;
    if (skipped < query.offset) {
      ++skipped;
    } else if (query.limit <= 0 ||
               static_cast<int64_t>(selection.on_page.size()) < query.limit) {
      selection.on_page.push_back(position);
    }
  }
  return selection;
}

void Store::tallyLocked(const Frame& frame, size_t position) {
  PeerTallies& by_direction = tallies_by_direction_[frame.direction];
  for (PeerTallies* tallies : {&tallies_, &by_direction}) {
    auto [it, is_new] = tallies->try_emplace(frame.peer.address);
    PeerTally& tally = it->second;
    if (is_new) tally.stat.address = frame.peer.address;
    ++tally.stat.count;
    if (frame.unread) ++tally.stat.unread;
    if (frame.conformance == kNonconformant) ++tally.stat.nonconformant;
    if (tally.stat.last.Before(frame.ts)) tally.stat.last = frame.ts;
    // The newest frame that names the peer wins, and this one is the newest.
    if (!frame.peer.name.empty()) {
      tally.stat.name = frame.peer.name;
      tally.name_from = position;
    }
    if (!frame.peer.node_id.empty()) {
      tally.stat.node_id = frame.peer.node_id;
      tally.node_id_from = position;
    }
    tally.newest = position;
  }
}

void Store::untallyEvictedLocked(const Frame& frame, size_t position) {
  PeerTallies& by_direction = tallies_by_direction_.find(frame.direction)->second;
  for (PeerTallies* tallies : {&tallies_, &by_direction}) {
    const auto it = tallies->find(frame.peer.address);
    PeerTally& tally = it->second;
    if (--tally.stat.count == 0) {
      tallies->erase(it);
      continue;
    }
    if (frame.unread) --tally.stat.unread;
    if (frame.conformance == kNonconformant) --tally.stat.nonconformant;
    // Every frame left is newer: when this one gave the name, none does now.
    if (tally.name_from == position) {
      tally.stat.name.clear();
      tally.name_from.reset();
    }
    if (tally.node_id_from == position) {
      tally.stat.node_id.clear();
      tally.node_id_from.reset();
    }
    // Frames are held in the order they came, not by their times: the latest
    // time may have been this one's.
    if (!frame.ts.SameInstant(tally.stat.last)) continue;
    tally.stat.last = base::Timestamp();
    for (const size_t held : by_peer_.find(frame.peer.address)->second) {
      const Frame& other = frameAt(held);
      if (tallies != &tallies_ && other.direction != frame.direction) continue;
      if (tally.stat.last.Before(other.ts)) tally.stat.last = other.ts;
    }
  }
  if (by_direction.empty()) tallies_by_direction_.erase(frame.direction);
}

void Store::untallyUnreadLocked(const Frame& frame) {
  // Both entries exist: the frame was tallied when it was added.
  --tallies_.find(frame.peer.address)->second.stat.unread;
  PeerTallies& by_direction = tallies_by_direction_.find(frame.direction)->second;
  --by_direction.find(frame.peer.address)->second.stat.unread;
}

std::vector<PeerStat> Store::Peers(std::string_view direction) const {
  std::vector<const PeerTally*> tallies;
  base::ReaderLock lock(&mu_);
  const PeerTallies* chosen = &tallies_;
  if (!direction.empty()) {
    const auto it = tallies_by_direction_.find(direction);
    if (it == tallies_by_direction_.end()) return {};
    chosen = &it->second;
  }
  tallies.reserve(chosen->size());
  for (const auto& [address, tally] : *chosen) tallies.push_back(&tally);
  // Latest frame time first; on equal times, the peer heard from most
  // recently first.
  std::sort(tallies.begin(), tallies.end(), [](const PeerTally* a, const PeerTally* b) {
    if (b->stat.last.Before(a->stat.last)) return true;
    if (a->stat.last.Before(b->stat.last)) return false;
    return a->newest > b->newest;
  });
  std::vector<PeerStat> out;
  out.reserve(tallies.size());
  for (const PeerTally* tally : tallies) out.push_back(tally->stat);
  return out;
}

int Store::UnreadCount() const {
  base::ReaderLock lock(&mu_);
  return unread_;
}

bool Store::MarkRead(std::string_view id) {
  Meta changed;
  {
    base::WriterLock lock(&mu_);
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    Frame& frame = frameAt(it->second);
    if (!frame.unread) return false;
    frame.unread = false;
    --unread_;
    untallyUnreadLocked(frame);
    changed = frame.Meta();
  }
  publish(Event{std::string(kEventUpdated), std::move(changed)});
  return true;
}

int Store::MarkAllRead() {
  int count = 0;
  {
    base::WriterLock lock(&mu_);
    if (unread_ == 0) return 0;
    for (Frame& frame : frames_) {
      if (!frame.unread) continue;
      frame.unread = false;
      ++count;
    }
    unread_ = 0;
    for (auto& [address, tally] : tallies_) tally.stat.unread = 0;
    for (auto& [direction, tallies] : tallies_by_direction_) {
      for (auto& [address, tally] : tallies) tally.stat.unread = 0;
    }
  }
  // One event for the lot: a signal to reload, not a description of a frame.
  if (count > 0) publish(Event{std::string(kEventUpdated), Meta{}});
  return count;
}

bool Store::SetVerification(std::string_view id, std::string_view verification,
                            std::string_view reason, std::string_view detail) {
  Meta changed;
  {
    base::WriterLock lock(&mu_);
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    Frame& frame = frameAt(it->second);
    if (frame.verification == verification && frame.verification_reason == reason &&
        frame.verification_detail == detail) {
      return false;
    }
    frame.verification = std::string(verification);
    frame.verification_reason = std::string(reason);
    frame.verification_detail = std::string(detail);
    changed = frame.Meta();
  }
  publish(Event{std::string(kEventUpdated), std::move(changed)});
  return true;
}

void Store::Each(const std::function<void(const Frame&)>& visit) const {
  base::ReaderLock lock(&mu_);
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) visit(*it);
}

size_t Store::Len() const {
  base::ReaderLock lock(&mu_);
  return frames_.size();
}

size_t Store::HeldBytes() const {
  base::ReaderLock lock(&mu_);
  return held_bytes_;
}

bool Store::With(std::string_view id, const std::function<void(const Frame&)>& read) const {
  base::ReaderLock lock(&mu_);
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  read(frameAt(it->second));
  return true;
}

Subscription Store::Subscribe() { return subscribers_->Subscribe(); }

size_t Store::SubscriberCount() const { return subscribers_->Count(); }

void Store::publish(const Event& event) { subscribers_->Publish(event); }

void Store::Announce(std::string type, std::string json) {
  subscribers_->Publish(
      Event{std::move(type), Meta{}, std::make_shared<const std::string>(std::move(json))});
}

base::Status Store::Close() {
  subscribers_->CloseAll();
  if (log_ == nullptr) return base::Status::Ok();
  return log_->Close().Wrap("frames");
}

}  // namespace frames
