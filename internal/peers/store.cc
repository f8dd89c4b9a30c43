#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/files.h"
#include "base/json_fields.h"
#include "base/json_indent.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/strings.h"
#include "peers/peers.h"

namespace peers {

namespace {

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

// The key history of an entry. It only explains verdicts, so a history
// that does not read is dropped rather than cost the peer its place.
void decodeKeyHistory(simdjson::dom::element value, Peer* peer) {
  simdjson::dom::object object;
  simdjson::dom::array history;
  if (value.get(object) != simdjson::SUCCESS ||
      object.at_key_case_insensitive("key_history").get(history) != simdjson::SUCCESS) {
    return;
  }
  for (const simdjson::dom::element item : history) {
    KeyRecord record;
    std::string first_seen, last_seen;
    if (!base::DecodeStringFields(simdjson::to_string(item), {{"kid", &record.kid},
                                                              {"public_key_pem", &record.public_key_pem},
                                                              {"source", &record.source},
                                                              {"first_seen", &first_seen},
                                                              {"last_seen", &last_seen}})
             .ok() ||
        record.kid.empty()) {
      continue;
    }
    if (auto time = base::Timestamp::ParseRfc3339(first_seen)) record.first_seen = *time;
    if (auto time = base::Timestamp::ParseRfc3339(last_seen)) record.last_seen = *time;
    peer->key_history.push_back(std::move(record));
  }
}

// One entry of the peer file, read as leniently as the node's other small
// JSON files: names in any ASCII case, unknown members and nulls passed over.
base::Status DecodePeer(simdjson::dom::element value, Peer* peer) {
  std::string last_seen;
  base::Status decoded = base::DecodeStringFields(
      simdjson::to_string(value), {{"name", &peer->name},
                                   {"address", &peer->address},
                                   {"public_key_pem", &peer->public_key_pem},
                                   {"node_id", &peer->node_id},
                                   {"kid", &peer->kid},
                                   {"last_seen", &last_seen}});
  if (!decoded.ok()) return decoded;
  decodeKeyHistory(value, peer);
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
base::Result<std::vector<Peer>> DecodePeerFile(std::string_view content) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const simdjson::padded_string padded(content);
  if (const auto error = parser.parse(padded).get(root); error != simdjson::SUCCESS) {
    return base::Status::Error(simdjson::error_message(error));
  }
  std::vector<Peer> entries;
  if (root.is_null()) return entries;
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    return base::Status::Error("the file does not hold a JSON object");
  }
  simdjson::dom::element list;
  if (object.at_key_case_insensitive("peers").get(list) != simdjson::SUCCESS || list.is_null()) {
    return entries;
  }
  simdjson::dom::array array;
  if (list.get(array) != simdjson::SUCCESS) {
    return base::Status::Error("\"peers\" is not an array");
  }
  for (const simdjson::dom::element value : array) {
    Peer peer;
    if (base::Status status = DecodePeer(value, &peer); !status.ok()) {
      return status.Wrap("peer " + std::to_string(entries.size() + 1));
    }
    entries.push_back(std::move(peer));
  }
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

Store::Store(std::string path) : path_(std::move(path)) {}

Store::~Store() {
  uint64_t version = 0;
  {
    base::ReaderLock lock(&mu_);
    version = version_;
  }
  (void)persist(version);
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  std::unique_ptr<Store> store(new Store(path));
  base::Result<std::string> content = base::ReadFile(path);
  if (!content.ok()) {
    if (content.status().Is(base::kErrNotExist)) return store;
    return content.status().Wrap("peers: read " + path);
  }
  store->load(*content);
  return store;
}

// The file is not rewritten here: what was dropped disappears from it at the
// next change.
void Store::load(std::string_view content) {
  base::Result<std::vector<Peer>> entries = DecodePeerFile(content);
  if (!entries.ok()) {
    warnings_.push_back(BaseName(path_) + " is not valid JSON (" + entries.status().message() +
                        "); starting with no known peers");
    return;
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
    std::string name = peer.name;
    peers_.insert_or_assign(std::move(name), std::move(peer));
  }
}

std::vector<Peer> Store::List() const {
  std::vector<Peer> out;
  {
    base::ReaderLock lock(&mu_);
    out.reserve(peers_.size());
    for (const auto& [name, peer] : peers_) out.push_back(peer);
  }
  std::sort(out.begin(), out.end(), SeenEarlierInList);
  return out;
}

std::optional<Peer> Store::Get(const std::string& name) const {
  base::ReaderLock lock(&mu_);
  const auto found = peers_.find(name);
  if (found == peers_.end()) return std::nullopt;
  return found->second;
}

// Picks what walking List() would pick, the first match with a key or else
// the first match, without copying and sorting the whole directory.
std::optional<Peer> Store::byAddressLocked(std::string_view address) const {
  const std::string normalized = NormalizeAddress(address);
  if (normalized.empty()) return std::nullopt;
  const Peer* first = nullptr;
  const Peer* first_with_key = nullptr;
  for (const auto& [name, peer] : peers_) {
    if (peer.address != normalized) continue;
    if (first == nullptr || SeenEarlierInList(peer, *first)) first = &peer;
    if (peer.HasKey() && (first_with_key == nullptr || SeenEarlierInList(peer, *first_with_key))) {
      first_with_key = &peer;
    }
  }
  if (first_with_key != nullptr) return *first_with_key;
  if (first != nullptr) return *first;
  return std::nullopt;
}

std::optional<Peer> Store::ByAddress(std::string_view address) const {
  base::ReaderLock lock(&mu_);
  return byAddressLocked(address);
}

jws::PublicKey Store::KeyFor(std::string_view address) const {
  base::ReaderLock lock(&mu_);
  std::optional<Peer> peer = byAddressLocked(address);
  return peer ? peer->key : jws::PublicKey();
}

std::string Store::NameFor(std::string_view address) const {
  base::ReaderLock lock(&mu_);
  std::optional<Peer> peer = byAddressLocked(address);
  return peer ? peer->name : std::string();
}

base::Result<Peer> Store::Save(const std::string& rename, Peer peer, std::string_view key_source) {
  peer.name = std::string(base::TrimSpace(peer.name));
  peer.address = NormalizeAddress(peer.address);
  if (peer.name.empty()) return base::Status::Error("peers: a peer needs a name");
  if (peer.address.empty()) return base::Status::Error("peers: a peer needs a host:port address");
  peer.public_key_pem = std::string(base::TrimSpace(peer.public_key_pem));
  peer.key = jws::PublicKey();
  peer.kid.clear();
  if (!peer.public_key_pem.empty()) {
    base::Result<std::string> kid = ParseKey(peer.public_key_pem, &peer);
    if (!kid.ok()) return kid.status().Wrap("peers: public key of " + base::Quote(peer.name));
    peer.kid = *kid;
  }

  uint64_t version = 0;
  {
    base::WriterLock lock(&mu_);
    std::optional<Peer> replaced;
    if (!rename.empty() && rename != peer.name) {
      if (const auto old = peers_.find(rename); old != peers_.end()) {
        if (peer.last_seen.is_zero) peer.last_seen = old->second.last_seen;
        replaced = std::move(old->second);
        peers_.erase(old);
      }
    }
    if (const auto same = peers_.find(peer.name); same != peers_.end()) {
      if (peer.last_seen.is_zero) peer.last_seen = same->second.last_seen;
      if (!replaced) replaced = same->second;
    }
    peer.key_history = replaced ? std::move(replaced->key_history) : std::vector<KeyRecord>();
    // A key from a file written before histories were kept joins it first.
    if (replaced && !replaced->kid.empty() && peer.HistoryOf(replaced->kid) == nullptr) {
      peer.key_history.push_back(KeyRecord{replaced->kid, replaced->public_key_pem,
                                           std::string(kKeyStored), {}, replaced->last_seen});
    }
    if (!peer.kid.empty()) {
      const base::Timestamp now = base::Timestamp::Now();
      if (KeyRecord* known = peer.HistoryOf(peer.kid)) {
        known->last_seen = now;
      } else {
        peer.key_history.push_back(
            KeyRecord{peer.kid, peer.public_key_pem, std::string(key_source), now, now});
      }
    }
    peers_.insert_or_assign(peer.name, peer);
    version = must_write_ = ++version_;
  }
  if (base::Status written = persist(version); !written.ok()) return written;
  return peer;
}

base::Result<bool> Store::Delete(const std::string& name) {
  uint64_t version = 0;
  {
    base::WriterLock lock(&mu_);
    if (peers_.erase(name) == 0) return false;
    version = must_write_ = ++version_;
  }
  if (base::Status written = persist(version); !written.ok()) return written;
  return true;
}

void Store::Remember(std::string_view address, std::string_view node_label) {
  const std::string normalized = NormalizeAddress(address);
  if (normalized.empty()) return;
  uint64_t version = 0;
  bool only_seen = false;
  uint64_t must_write = 0;
  {
    base::WriterLock lock(&mu_);
    const auto known = std::find_if(peers_.begin(), peers_.end(), [&](const auto& entry) {
      return entry.second.address == normalized;
    });
    if (known != peers_.end()) {
      Peer& peer = known->second;
      peer.last_seen = base::Timestamp::Now();
      if (KeyRecord* current = peer.HistoryOf(peer.kid)) current->last_seen = peer.last_seen;
      only_seen = !peer.node_id.empty() || node_label.empty();
      if (peer.node_id.empty()) peer.node_id = node_label;
    } else {
      Peer learned;
      learned.name = uniqueNameLocked(node_label.empty() ? normalized : std::string(node_label));
      learned.address = normalized;
      learned.node_id = node_label;
      learned.last_seen = base::Timestamp::Now();
      std::string name = learned.name;
      peers_.emplace(std::move(name), std::move(learned));
    }
    version = ++version_;
    if (!only_seen) must_write_ = version;
    must_write = must_write_;
  }
  // Rewriting the file for every frame would cost a good part of what
  // verifying the frame does; a new time is left for the next write once
  // one came less than kSeenWriteInterval ago. So a crash can lose under a
  // second of last-seen times, but never a peer, key or label.
  if (only_seen && !seenWriteDue(must_write)) return;
  // A peer file that cannot be written now is written whole at the next
  // change; the frame being handled must not fail for it.
  (void)persist(version);
}

// Whether a change of last-seen times should be written now: when the file
// lacks a change other than those (change `must_write` or before), or the
// last write is long enough ago.
bool Store::seenWriteDue(uint64_t must_write) {
  base::MutexLock file_lock(&file_mu_);
  return persisted_ < must_write ||
         std::chrono::steady_clock::now() - last_write_ >= kSeenWriteInterval;
}

std::string Store::uniqueNameLocked(const std::string& base) const {
  if (peers_.count(base) == 0) return base;
  for (int n = 2;; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")";
    if (peers_.count(candidate) == 0) return candidate;
  }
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
    content = EncodePeerFile(peers_);
    snapshot = version_;
  }
  base::Status written =
      base::WriteFileAtomic(path_, content, kFileMode).Wrap("peers: write " + path_);
  last_write_ = std::chrono::steady_clock::now();
  if (written.ok()) persisted_ = snapshot;
  return written;
}

}  // namespace peers
