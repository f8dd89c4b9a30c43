// SPDX-License-Identifier: Apache-2.0

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/files.h"
#include "json/json.h"
#include "base/json_indent.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/strings.h"
#include "json/json.h"
#include "peers/peers.h"

namespace peers {

namespace {

namespace ondemand = json::ondemand;

constexpr mode_t kFileMode = 0644;
// A change of nothing but last-seen times (every received frame makes one)
// reaches the file at most this long after the write before it.
constexpr auto kSeenWriteInterval = std::chrono::seconds(1);

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The order of List(): most recently seen first, equal times by name.
bool SeenEarlierInList(const Peer& a, const Peer& b) {
  if (!a.last_seen.SameInstant(b.last_seen)) return b.last_seen.Before(a.last_seen);
  return a.name < b.name;
}

// The peer file: {"peers":[...]} sorted by name, two-space indentation.
std::string EncodePeerFile(const std::map<std::string, Peer>& peers) {
  base::JsonWriter out;
  out.BeginObject().Key("peers").BeginArray();
  for (const auto& [name, peer] : peers) {
    out.BeginObject().Key("name").String(peer.name).Key("address").String(peer.address);
    if (!peer.public_key_pem.empty()) out.Key("public_key_pem").String(peer.public_key_pem);
    if (!peer.node_id.empty()) out.Key("node_id").String(peer.node_id);
    if (!peer.kid.empty()) out.Key("kid").String(peer.kid);
    out.Key("last_seen").String(peer.last_seen.Rfc3339Nano());
    if (peer.learned) out.Key("learned").Bool(true);
    if (!peer.key_history.empty()) {
      out.Key("key_history").BeginArray();
      for (const KeyRecord& record : peer.key_history) {
        out.BeginObject();
        out.Key("kid").String(record.kid);
        out.Key("public_key_pem").String(record.public_key_pem);
        out.Key("source").String(record.source);
        out.Key("first_seen").String(record.first_seen.Rfc3339Nano());
        out.Key("last_seen").String(record.last_seen.Rfc3339Nano());
        out.EndObject();
      }
      out.EndArray();
    }
    out.EndObject();
  }
  out.EndArray().EndObject();
  return base::IndentJson(out.str()) + "\n";
}

// One record of a key history, or nothing when it does not read or has no
// kid: the history only explains verdicts, so such a record is dropped
// rather than cost the peer its place.
std::optional<KeyRecord> readKeyRecord(ondemand::value value) {
  KeyRecord record;
  std::string first_seen, last_seen;
  if (!json::ReadFields(value, {{"kid", &record.kid},
                                {"public_key_pem", &record.public_key_pem},
                                {"source", &record.source},
                                {"first_seen", &first_seen},
                                {"last_seen", &last_seen}})
           .ok() ||
      record.kid.empty()) {
    return std::nullopt;
  }
  if (auto time = base::Timestamp::ParseRfc3339(first_seen)) record.first_seen = *time;
  if (auto time = base::Timestamp::ParseRfc3339(last_seen)) record.last_seen = *time;
  return record;
}

// The key history of an entry: the first member named so, when it is an
// array; its records read up to the first element that does not parse.
void readKeyHistory(ondemand::value value, Peer* peer) {
  ondemand::array history;
  if (value.get_array().get(history)) return;
  for (auto element : history) {
    ondemand::value item;
    if (element.get(item)) return;
    if (std::optional<KeyRecord> record = readKeyRecord(item)) {
      peer->key_history.push_back(std::move(*record));
    }
  }
}

// One entry of the peer file, read as leniently as the node's other small
// JSON files: names in any ASCII case, unknown members and nulls passed over.
base::Status readPeer(ondemand::value value, Peer* peer) {
  std::string last_seen;
  bool history_read = false;
  base::Status decoded = json::ReadFields(
      value,
      {{"name", &peer->name},
       {"address", &peer->address},
       {"public_key_pem", &peer->public_key_pem},
       {"node_id", &peer->node_id},
       {"kid", &peer->kid},
       {"last_seen", &last_seen}},
      {{"learned", &peer->learned}},
      [&](std::string_view key, ondemand::value member) {
        if (history_read || !base::EqualsIgnoringAsciiCase(key, "key_history")) return;
        history_read = true;
        readKeyHistory(member, peer);
      });
  if (!decoded.ok()) return decoded;
  if (last_seen.empty()) return base::Status::Ok();
  const std::optional<base::Timestamp> parsed = base::Timestamp::ParseRfc3339(last_seen);
  if (!parsed) {
    return base::Status::Error("\"last_seen\" " + base::Quote(last_seen) +
                               " is not an RFC 3339 time");
  }
  peer->last_seen = *parsed;
  return base::Status::Ok();
}

// The entries of a peer file in file order, or the reason it is not one.
// Only the members of a peer are read: numbers and nesting elsewhere in the
// file may be of any size.
base::Result<std::vector<Peer>> DecodePeerFile(std::string_view content) {
  std::vector<Peer> entries;
  base::Status read = json::ReadDocument(content, [&](ondemand::document& document) {
    ondemand::json_type type;
    if (auto error = document.type().get(type)) return json::Error(error);
    if (type == ondemand::json_type::null) return base::Status::Ok();
    ondemand::object object;
    if (type != ondemand::json_type::object || document.get_object().get(object)) {
      return base::Status::Error("the file does not hold a JSON object");
    }
    for (auto member : object) {
      std::string_view key;
      ondemand::value list;
      auto error = member.unescaped_key().get(key);
      if (!error) error = member.value().get(list);
      if (error) return json::Error(error);
      if (!base::EqualsIgnoringAsciiCase(key, "peers")) continue;
      if (auto error = list.type().get(type)) return json::Error(error);
      if (type == ondemand::json_type::null) return base::Status::Ok();
      ondemand::array array;
      if (type != ondemand::json_type::array || list.get_array().get(array)) {
        return base::Status::Error("\"peers\" is not an array");
      }
      for (auto element : array) {
        ondemand::value value;
        if (auto error = element.get(value)) return json::Error(error);
        Peer peer;
        if (base::Status status = readPeer(value, &peer); !status.ok()) {
          return status.Wrap("peer " + std::to_string(entries.size() + 1));
        }
        entries.push_back(std::move(peer));
      }
      return base::Status::Ok();
    }
    return base::Status::Ok();
  });
  if (!read.ok()) return read;
  return entries;
}

// Parses `pem` into the peer's key and returns the key's id.
base::Result<std::string> ParseKey(const std::string& pem, Peer* peer) {
  base::Result<jws::PublicKey> key = jws::ParsePublicKeyPEM(pem);
  if (!key.ok()) return key.status();
  base::Result<std::string> kid = jws::Kid(*key);
  if (!kid.ok()) return kid.status();
  peer->key = *key;
  return kid;
}

// Gives `peer` the key history of the peer it takes the place of
// (`replaced`, or none), its key joining it as come by `source` at `now`.
void carryKeyHistory(Peer& peer, const Peer* replaced, std::string_view source,
                     const base::Timestamp& now) {
  peer.key_history = replaced != nullptr ? replaced->key_history : std::vector<KeyRecord>();
  // A key from a file written before histories were kept joins it first.
  if (replaced != nullptr && !replaced->kid.empty() &&
      peer.HistoryOf(replaced->kid) == nullptr) {
    peer.key_history.push_back(KeyRecord{replaced->kid, replaced->public_key_pem,
                                         std::string(kKeyStored), {}, replaced->last_seen});
  }
  if (peer.kid.empty()) return;
  if (KeyRecord* known = peer.HistoryOf(peer.kid)) {
    known->last_seen = now;
  } else {
    peer.key_history.push_back(
        KeyRecord{peer.kid, peer.public_key_pem, std::string(source), now, now});
  }
}

}  // namespace

KeyRecord* Peer::HistoryOf(std::string_view kid) {
  for (KeyRecord& record : key_history) {
    if (record.kid == kid) return &record;
  }
  return nullptr;
}

const KeyRecord* Peer::HistoryOf(std::string_view kid) const {
  return const_cast<Peer*>(this)->HistoryOf(kid);
}

const Peer* Store::Directory::find(const std::string& name) const {
  const auto found = peers_.find(name);
  return found == peers_.end() ? nullptr : &found->second;
}

const Peer* Store::Directory::byAddress(const std::string& normalized) const {
  const auto names = by_address_.find(normalized);
  if (names == by_address_.end()) return nullptr;
  const Peer* first = nullptr;
  const Peer* first_with_key = nullptr;
  for (const std::string& name : names->second) {
    const Peer& peer = peers_.at(name);
    if (first == nullptr || SeenEarlierInList(peer, *first)) first = &peer;
    if (peer.HasKey() && (first_with_key == nullptr || SeenEarlierInList(peer, *first_with_key))) {
      first_with_key = &peer;
    }
  }
  return first_with_key != nullptr ? first_with_key : first;
}

void Store::Directory::put(Peer peer) {
  erase(peer.name);
  by_address_[peer.address].insert(peer.name);
  if (counts(peer)) ++learned_;
  std::string name = peer.name;
  peers_.emplace(std::move(name), std::move(peer));
}

bool Store::Directory::erase(const std::string& name) {
  const auto found = peers_.find(name);
  if (found == peers_.end()) return false;
  const Peer& peer = found->second;
  const auto names = by_address_.find(peer.address);
  names->second.erase(name);
  if (names->second.empty()) by_address_.erase(names);
  if (counts(peer)) --learned_;
  peers_.erase(found);
  return true;
}

Peer* Store::Directory::touch(const std::string& normalized, std::string_view node_label,
                              bool& label_filled) {
  const auto names = by_address_.find(normalized);
  if (names == by_address_.end()) return nullptr;
  Peer& peer = peers_.at(*names->second.begin());
  peer.last_seen = base::Timestamp::Now();
  if (KeyRecord* current = peer.HistoryOf(peer.kid)) current->last_seen = peer.last_seen;
  label_filled = peer.node_id.empty() && !node_label.empty();
  if (label_filled) peer.node_id = std::string(node_label);
  return &peer;
}

std::string Store::Directory::uniqueName(const std::string& base) const {
  if (peers_.count(base) == 0) return base;
  for (int n = 2;; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")";
    if (peers_.count(candidate) == 0) return candidate;
  }
}

void Store::Directory::dropLearnedBeyond(size_t most) {
  if (learned_ <= most) return;
  std::vector<const Peer*> learned;
  learned.reserve(learned_);
  for (const auto& [name, peer] : peers_) {
    if (counts(peer)) learned.push_back(&peer);
  }
  // Seen longest ago first; on equal times, by name.
  const size_t excess = learned_ - most;
  std::nth_element(learned.begin(), learned.begin() + static_cast<std::ptrdiff_t>(excess - 1),
                   learned.end(), [](const Peer* a, const Peer* b) {
                     if (!a->last_seen.SameInstant(b->last_seen)) {
                       return a->last_seen.Before(b->last_seen);
                     }
                     return a->name < b->name;
                   });
  std::vector<std::string> names;
  for (size_t i = 0; i < excess; ++i) names.push_back(learned[i]->name);
  for (const std::string& name : names) erase(name);
}

Store::Store(std::string path, size_t max_learned)
    : path_(std::move(path)), max_learned_(max_learned) {}

Store::~Store() {
  uint64_t version = 0;
  {
    base::ReaderLock lock(&mu_);
    version = version_;
  }
  (void)persist(version);
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path, size_t max_learned) {
  std::unique_ptr<Store> store(new Store(path, max_learned));
  // Leftovers of writes a crash cut short; the file itself is whole either
  // way, so a failure here (a missing directory, say) changes nothing.
  (void)base::RemoveTempLeftovers(path);
  base::Result<std::string> content = base::ReadFile(path);
  if (!content.ok()) {
    if (content.status().Is(base::kErrNotExist)) return store;
    return content.status().Wrap("peers: read " + path);
  }
  if (base::Status loaded = store->load(*content); !loaded.ok()) return loaded;
  return store;
}

// The file is not rewritten here: what was dropped disappears from it at the
// next change.
base::Status Store::load(std::string_view content) {
  base::Result<std::vector<Peer>> entries = DecodePeerFile(content);
  if (!entries.ok()) {
    // Starting empty means that the next change writes a file without these
    // peers and their keys: the file goes aside first, for a person to mend.
    base::Result<std::string> aside = base::KeepAside(path_);
    if (!aside.ok()) return aside.status().Wrap("peers: keep the unreadable " + path_ + " aside");
    warnings_.push_back(BaseName(path_) + " is not valid JSON (" + entries.status().message() +
                        "); it was kept as " + *aside + ", starting with no known peers");
    return base::Status::Ok();
  }
  base::WriterLock lock(&mu_);
  for (Peer& peer : *entries) {
    peer.address = NormalizeAddress(peer.address);
    if (peer.name.empty() || peer.address.empty()) continue;
    if (!peer.public_key_pem.empty()) {
      base::Result<std::string> kid = ParseKey(peer.public_key_pem, &peer);
      if (!kid.ok()) {
        warnings_.push_back("public key of peer " + base::Quote(peer.name) + " is unusable (" +
                            kid.status().message() + "); it will show as having no key");
        peer.public_key_pem.clear();
      } else if (peer.kid.empty()) {
        peer.kid = *kid;
      }
    }
    // Kept, as everything a person gave is, but never reached: the node
    // neither connects to such an address nor takes a sender for it.
    if (base::Status usable = CheckAddress(peer.address); !usable.ok()) {
      warnings_.push_back("address of peer " + base::Quote(peer.name) + ": " + usable.message() +
                          "; frames and keys cannot be exchanged with it until it is changed");
    }
    directory_.put(std::move(peer));
  }
  directory_.dropLearnedBeyond(max_learned_);
  return base::Status::Ok();
}

std::vector<Peer> Store::List() const {
  std::vector<Peer> out;
  {
    base::ReaderLock lock(&mu_);
    out.reserve(directory_.peers().size());
    for (const auto& [name, peer] : directory_.peers()) out.push_back(peer);
  }
  std::sort(out.begin(), out.end(), SeenEarlierInList);
  return out;
}

std::optional<Peer> Store::Get(const std::string& name) const {
  base::ReaderLock lock(&mu_);
  const Peer* peer = directory_.find(name);
  if (peer == nullptr) return std::nullopt;
  return *peer;
}

std::optional<Peer> Store::ByAddress(std::string_view address) const {
  const std::string normalized = NormalizeAddress(address);
  base::ReaderLock lock(&mu_);
  const Peer* peer = directory_.byAddress(normalized);
  if (peer == nullptr) return std::nullopt;
  return *peer;
}

jws::PublicKey Store::KeyFor(std::string_view address) const {
  const std::string normalized = NormalizeAddress(address);
  base::ReaderLock lock(&mu_);
  const Peer* peer = directory_.byAddress(normalized);
  return peer != nullptr ? peer->key : jws::PublicKey();
}

std::string Store::NameFor(std::string_view address) const {
  const std::string normalized = NormalizeAddress(address);
  base::ReaderLock lock(&mu_);
  const Peer* peer = directory_.byAddress(normalized);
  return peer != nullptr ? peer->name : std::string();
}

base::Result<Peer> Store::Save(const std::string& rename, Peer peer, std::string_view key_source) {
  peer.name = std::string(base::TrimSpace(peer.name));
  peer.address = NormalizeAddress(peer.address);
  if (peer.name.empty()) return base::Status::Error("peers: a peer needs a name");
  if (peer.address.empty()) return base::Status::Error("peers: a peer needs a host:port address");
  if (base::Status usable = CheckAddress(peer.address); !usable.ok()) return usable.Wrap("peers");
  peer.public_key_pem = std::string(base::TrimSpace(peer.public_key_pem));
  peer.key = jws::PublicKey();
  peer.kid.clear();
  peer.learned = false;
  if (!peer.public_key_pem.empty()) {
    base::Result<std::string> kid = ParseKey(peer.public_key_pem, &peer);
    if (!kid.ok()) return kid.status().Wrap("peers: public key of " + base::Quote(peer.name));
    peer.kid = *kid;
  }

  const base::Timestamp now = base::Timestamp::Now();
  Peer stored;
  base::Status committed = commit([&](Directory& directory) {
    stored = peer;
    std::optional<Peer> replaced;
    if (!rename.empty() && rename != stored.name) {
      if (const Peer* old = directory.find(rename)) {
        if (stored.last_seen.is_zero) stored.last_seen = old->last_seen;
        replaced = *old;
        directory.erase(rename);
      }
    }
    if (const Peer* same = directory.find(stored.name)) {
      if (stored.last_seen.is_zero) stored.last_seen = same->last_seen;
      if (!replaced) replaced = *same;
    }
    carryKeyHistory(stored, replaced ? &*replaced : nullptr, key_source, now);
    directory.put(stored);
    return base::Status::Ok();
  });
  if (!committed.ok()) return committed;
  return stored;
}

base::Result<bool> Store::Delete(const std::string& name) {
  base::Status committed = commit([&](Directory& directory) {
    return directory.erase(name) ? base::Status::Ok() : base::Status::Of(kErrNoPeer);
  });
  if (committed.Is(kErrNoPeer)) return false;
  if (!committed.ok()) return committed;
  return true;
}

base::Result<FetchedKey> Store::SetFetchedKey(const std::string& name,
                                              std::string_view fetched_from,
                                              const std::string& public_key_pem,
                                              const std::string& node_label) {
  Peer keyed;
  keyed.public_key_pem = std::string(base::TrimSpace(public_key_pem));
  base::Result<std::string> kid = ParseKey(keyed.public_key_pem, &keyed);
  if (!kid.ok()) return kid.status().Wrap("peers: public key of " + base::Quote(name));
  const std::string address = NormalizeAddress(fetched_from);
  const base::Timestamp now = base::Timestamp::Now();

  FetchedKey fetched;
  base::Status committed = commit([&](Directory& directory) {
    const Peer* current = directory.find(name);
    if (current == nullptr) return base::Status::Of(kErrNoPeer);
    // The key is vouched for only by the connection to the address it came
    // from: a peer that moved meanwhile must be asked at its new address.
    if (current->address != address) return base::Status::Of(kErrPeerMoved);
    fetched.previous_kid = current->kid;
    Peer stored = *current;
    stored.public_key_pem = keyed.public_key_pem;
    stored.key = keyed.key;
    stored.kid = *kid;
    if (!node_label.empty()) stored.node_id = node_label;
    stored.learned = false;
    carryKeyHistory(stored, current, kKeyFetched, now);
    fetched.peer = stored;
    directory.put(std::move(stored));
    return base::Status::Ok();
  });
  if (!committed.ok()) return committed;
  return fetched;
}

std::string_view UsableNodeLabel(std::string_view label) {
  label = base::TrimSpace(label);
  return label.size() > kMaxNodeLabelBytes ? std::string_view() : label;
}

Remembered Store::Remember(std::string_view address, std::string_view announced) {
  Remembered remembered;
  const std::string normalized = NormalizeAddress(address);
  if (normalized.empty() || !CheckAddress(normalized).ok()) return remembered;
  const std::string_view node_label = UsableNodeLabel(announced);
  const bool too_long = node_label.empty() && !base::TrimSpace(announced).empty();
  uint64_t version = 0;
  bool only_seen = false;
  uint64_t must_write = 0;
  {
    base::WriterLock lock(&mu_);
    bool label_filled = false;
    if (Peer* known = directory_.touch(normalized, node_label, label_filled)) {
      only_seen = !label_filled;
      remembered.label_ignored = too_long && !known->label_ignored;
      known->label_ignored = known->label_ignored || too_long;
    } else {
      Peer learned;
      learned.name =
          directory_.uniqueName(node_label.empty() ? normalized : std::string(node_label));
      learned.address = normalized;
      learned.node_id = node_label;
      learned.last_seen = base::Timestamp::Now();
      learned.learned = true;
      learned.label_ignored = too_long;
      remembered.label_ignored = too_long;
      directory_.put(std::move(learned));
      directory_.dropLearnedBeyond(max_learned_);
    }
    version = ++version_;
    if (!only_seen) must_write_ = version;
    must_write = must_write_;
  }
  // Rewriting the file for every frame would cost a good part of what
  // verifying the frame does; a new time is left for the next write once
  // one came less than kSeenWriteInterval ago. So a crash can lose under a
  // second of last-seen times, but never a peer, key or label.
  if (only_seen && !seenWriteDue(must_write)) return remembered;
  // A peer file that cannot be written now is written whole at the next
  // change; the frame being handled must not fail for it.
  (void)persist(version);
  return remembered;
}

// Whether a change of last-seen times should be written now: when the file
// lacks a change other than those (change `must_write` or before), or the
// last write is long enough ago.
bool Store::seenWriteDue(uint64_t must_write) {
  base::MutexLock file_lock(&file_mu_);
  return persisted_ < must_write ||
         std::chrono::steady_clock::now() - last_write_ >= kSeenWriteInterval;
}

base::Status Store::commit(const std::function<base::Status(Directory&)>& change) {
  base::MutexLock file_lock(&file_mu_);
  Directory next;
  uint64_t snapshot = 0;
  {
    base::ReaderLock lock(&mu_);
    next = directory_;
    snapshot = version_;
  }
  if (base::Status made = change(next); !made.ok()) return made;
  if (base::Status written = write(EncodePeerFile(next.peers())); !written.ok()) return written;

  base::WriterLock lock(&mu_);
  // Remember may have changed the directory since the copy was taken (it
  // does not wait for file_mu_ to change it): the change is made again on
  // the directory as it is now, and when that differs from the copy the file
  // catches up at the next write.
  const bool unchanged_since_copy = version_ == snapshot;
  base::Status made = change(directory_);
  must_write_ = ++version_;
  persisted_ = unchanged_since_copy && made.ok() ? version_ : snapshot;
  return made;
}

// Replaces the file through a temporary file and a rename: it is rewritten on
// every frame, and a crash in the middle of writing it in place would lose
// every stored peer key. Writes are serialised by file_mu_ and each takes a
// fresh snapshot, so the file never goes back to an older state.
base::Status Store::persist(uint64_t version) {
  base::MutexLock file_lock(&file_mu_);
  if (persisted_ >= version) return base::Status();
  std::string content;
  uint64_t snapshot = 0;
  {
    base::ReaderLock lock(&mu_);
    content = EncodePeerFile(directory_.peers());
    snapshot = version_;
  }
  base::Status written = write(content);
  if (written.ok()) persisted_ = snapshot;
  return written;
}

base::Status Store::write(std::string_view content) {
  base::Status written =
      base::WriteFileAtomic(path_, content, kFileMode).Wrap("peers: write " + path_);
  last_write_ = std::chrono::steady_clock::now();
  return written;
}

}  // namespace peers
