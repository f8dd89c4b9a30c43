// The peer directory: the other nodes this node knows, by unique name, with
// their host:port address and, once a person adds it, their public key.

#ifndef QARV_PEERS_PEERS_H_
#define QARV_PEERS_PEERS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/status.h"
#include "base/timestamp.h"
#include "jws/jws.h"

namespace peers {

// The one form under which addresses are stored and compared: surrounding
// white space trimmed, a leading "https://" or "http://" dropped, everything
// from the first "/", "?" or "#" cut off, and a host:port split back together
// with the host in lower case and an IPv6 host in brackets. Text that does
// not split as host:port comes back whole in lower case; no port is added.
std::string NormalizeAddress(std::string_view text);

// How a peer's key came to the directory.
inline constexpr std::string_view kKeySaved = "saved";      // a person saved it
inline constexpr std::string_view kKeyFetched = "fetched";  // fetched from the peer's identity
// Held by a peer file written before keys had a history.
inline constexpr std::string_view kKeyStored = "stored";

// One key a peer has had.
struct KeyRecord {
  std::string kid;
  std::string public_key_pem;
  std::string source;          // kKeySaved, kKeyFetched or kKeyStored
  base::Timestamp first_seen;  // when the directory first took it; zero when unknown
  // When it was last taken again, or a frame was exchanged while it was the
  // peer's key.
  base::Timestamp last_seen;
};

// One known peer.
struct Peer {
  std::string name;            // unique in the directory, case-sensitive
  std::string address;         // normalised
  std::string public_key_pem;  // empty without key
  std::string node_id;         // the node label the peer announced, or empty
  std::string kid;             // key id of the public key, or empty
  base::Timestamp last_seen;   // zero when never seen
  jws::PublicKey key;          // set exactly when public_key_pem parsed
  // Every key the peer has had, oldest first, the current one included.
  // Kept by the directory: Save ignores what the caller passes.
  std::vector<KeyRecord> key_history;

  // The entry of `kid` in the history, or null.
  const KeyRecord* HistoryOf(std::string_view kid) const;
  KeyRecord* HistoryOf(std::string_view kid);

  bool HasKey() const { return static_cast<bool>(key); }
};

// The directory, kept in one JSON file that is rewritten whole after every
// change. Safe for concurrent use.
class Store {
 public:
  // Loads the peer file at `path`. A missing file gives an empty directory;
  // a file that is not a peer file, or a stored key that does not parse,
  // becomes a warning and the directory starts without it. Error only when
  // the file exists but cannot be read.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path);

  // Writes what the file does not hold yet (last-seen times, see Remember).
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Copies of all peers, most recently seen first, equal times by name in
  // byte order.
  std::vector<Peer> List() const;
  // The peer with exactly this name, or nothing.
  std::optional<Peer> Get(const std::string& name) const;
  // The peer at this address (normalised first), preferring one with a key,
  // then the first in List() order; nothing when none has the address.
  std::optional<Peer> ByAddress(std::string_view address) const;
  // The key of the peer ByAddress finds; a null key when it has none.
  jws::PublicKey KeyFor(std::string_view address) const;
  // The name of the peer ByAddress finds, or empty text.
  std::string NameFor(std::string_view address) const;

  // Stores a peer given by a person: name trimmed, address normalised, key
  // parsed and its kid derived (any given kid is replaced). When `rename`
  // names another existing peer, that peer is moved to the new name. A zero
  // last_seen keeps the time of the peer replaced. The key history carries
  // over from the peer replaced and gains the new key, noted as come by
  // `key_source`. Returns the peer as stored; on a validation error nothing
  // changes; on a write error the change stays in memory and the error is
  // returned.
  base::Result<Peer> Save(const std::string& rename, Peer peer,
                          std::string_view key_source = kKeySaved);
  // Removes the peer of exactly this name. Returns whether it existed, or the
  // write error (the peer is then removed in memory).
  base::Result<bool> Delete(const std::string& name);
  // Notes that a frame was exchanged with the node at `address` now: an
  // unknown address becomes a new peer without key, named after `node_label`
  // (or the address), made unique. Failures to write the file are ignored.
  // New peers and labels are written at once; a change of nothing but the
  // last-seen time waits for the next write when the last one was less than
  // a second ago.
  void Remember(std::string_view address, std::string_view node_label);

  const std::string& Path() const { return path_; }
  // Conditions met while opening, in the order met.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  explicit Store(std::string path);

  // Fills the directory from the file's text; warnings for what is dropped.
  void load(std::string_view content);
  std::optional<Peer> byAddressLocked(std::string_view address) const REQUIRES_SHARED(mu_);
  std::string uniqueNameLocked(const std::string& base) const REQUIRES_SHARED(mu_);
  // Makes the file hold the directory as of change `version` or later:
  // returns at once when a write since then has done so, else writes the
  // directory as it is now. So changes made while one write is under way
  // share the next, and no change returns before the file holds it. Call
  // with neither lock held.
  base::Status persist(uint64_t version) EXCLUDES(mu_, file_mu_);
  bool seenWriteDue(uint64_t must_write) EXCLUDES(file_mu_);

  // Constant after construction.
  const std::string path_;
  std::vector<std::string> warnings_;  // filled by Open before sharing

  // Guards the directory. When the frame store's lock is held too, this one
  // is taken after it, never before.
  mutable base::SharedMutex mu_;
  std::map<std::string, Peer> peers_ GUARDED_BY(mu_);
  uint64_t version_ GUARDED_BY(mu_) = 0;     // counts the changes made
  uint64_t must_write_ GUARDED_BY(mu_) = 0;  // the newest change beyond last-seen times

  // Guards the writing of the file, apart from mu_ so that lookups never
  // wait for the disk. Taken before mu_ (for reading) when both are held.
  base::Mutex file_mu_;
  uint64_t persisted_ GUARDED_BY(file_mu_) = 0;  // the newest change the file holds
  std::chrono::steady_clock::time_point last_write_ GUARDED_BY(file_mu_);
};

}  // namespace peers

#endif  // QARV_PEERS_PEERS_H_
