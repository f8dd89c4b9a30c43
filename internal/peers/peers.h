// SPDX-License-Identifier: Apache-2.0

// The peer directory: the other nodes this node knows, by unique name, with
// their host:port address and, once a person adds it, their public key.

#ifndef QARV_PEERS_PEERS_H_
#define QARV_PEERS_PEERS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Ok when the normalised `address` is a host, or a host and a port: a host
// name or IPv4 address of letters, digits, ".", "-" and "_", or an IPv6
// address in brackets; a port from 1 to 65535. Anything else, such as
// "name@host:port", is refused with a message that quotes the address: the
// node connects to what it shows, and shows what it connects to.
base::Status CheckAddress(std::string_view address);

// The most peers the directory learns from traffic and keeps while no person
// has given them a key or a name: enough for every module of a test bench,
// and a bound on the file that every new sender rewrites.
inline constexpr size_t kMaxLearnedPeers = 1000;

// The longest node label taken from traffic, in bytes: a module type, " / "
// and a node id fit many times over. A longer one is ignored, so that no
// sender can swell the peer file, which every new sender rewrites.
inline constexpr size_t kMaxNodeLabelBytes = 256;

// `label`, a node label a peer announced, without surrounding white space;
// empty text when that is longer than kMaxNodeLabelBytes.
std::string_view UsableNodeLabel(std::string_view label);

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

// Why a change of a person's was not made.
inline const base::Sentinel kErrNoPeer{"peers: no such peer"};
inline const base::Sentinel kErrPeerMoved{"peers: the peer's address changed meanwhile"};

// One known peer.
struct Peer {
  std::string name;            // unique in the directory, case-sensitive
  std::string address;         // normalised
  std::string public_key_pem;  // empty without key
  std::string node_id;         // the node label the peer announced, or empty
  std::string kid;             // key id of the public key, or empty
  base::Timestamp last_seen;   // zero when never seen
  // Learned from traffic, and since given neither a key nor a name by a
  // person: such a peer may make room for a newer one.
  bool learned = false;
  // A node label it announced was ignored for its length. Not stored: it
  // only keeps Remember from reporting that more than once a peer.
  bool label_ignored = false;
  jws::PublicKey key;          // set exactly when public_key_pem parsed
  // Every key the peer has had, oldest first, the current one included.
  // Kept by the directory: Save ignores what the caller passes.
  std::vector<KeyRecord> key_history;

  // The entry of `kid` in the history, or null.
  const KeyRecord* HistoryOf(std::string_view kid) const;
  KeyRecord* HistoryOf(std::string_view kid);

  bool HasKey() const { return static_cast<bool>(key); }
};

// What Remember made of the node label it was given.
struct Remembered {
  // The label was longer than kMaxNodeLabelBytes and ignored, for the first
  // time since the directory learned of the peer: the caller reports it,
  // once a sender.
  bool label_ignored = false;
};

// What SetFetchedKey made of a peer.
struct FetchedKey {
  Peer peer;                 // as stored
  std::string previous_kid;  // the kid it had before, or empty
};

// The directory, kept in one JSON file that is rewritten whole after every
// change. Safe for concurrent use.
class Store {
 public:
  // Loads the peer file at `path`, after removing the temporary files of
  // writes that a crash cut short. A missing file gives an empty directory.
  // A file that is not a peer file is renamed to
  // "<path>.unreadable-<time>" with a warning that says so, and the
  // directory starts empty; a stored key that does not parse becomes a
  // warning and the peer stays without it. Error when the file exists but
  // cannot be read or kept aside. At most `max_learned` learned peers are
  // kept, the ones seen longest ago leaving first.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path,
                                                   size_t max_learned = kMaxLearnedPeers);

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

  // Stores a peer given by a person: name trimmed, address normalised and
  // checked (CheckAddress), key parsed and its kid derived (any given kid is
  // replaced). When `rename` names another existing peer, that peer is moved
  // to the new name. A zero last_seen keeps the time of the peer replaced.
  // The key history carries over from the peer replaced and gains the new
  // key, noted as come by `key_source`. Returns the peer as stored once the
  // file holds it; on any error (validation or writing the file) nothing
  // changes.
  base::Result<Peer> Save(const std::string& rename, Peer peer,
                          std::string_view key_source = kKeySaved);
  // Removes the peer of exactly this name. Returns whether it existed once
  // the file no longer holds it; on a write error nothing changes.
  base::Result<bool> Delete(const std::string& name);
  // Gives the peer named `name` the key and, when `node_label` is not empty,
  // the node label that were fetched from `fetched_from`, leaving the rest of
  // the peer as it is now; the key joins its history as fetched. Fails with
  // kErrNoPeer when no peer has the name (removed or renamed meanwhile), with
  // kErrPeerMoved when its address is no longer `fetched_from`, with
  // "peers: public key of ..." for a key that does not parse, or with the
  // write error; nothing changes then.
  base::Result<FetchedKey> SetFetchedKey(const std::string& name, std::string_view fetched_from,
                                         const std::string& public_key_pem,
                                         const std::string& node_label);
  // Notes that a frame was exchanged with the node at `address` now: an
  // unknown address becomes a new learned peer without key, named after
  // `node_label` (or the address), made unique, and the learned peer seen
  // longest ago leaves when there are more than the most kept. A known peer
  // without a label takes `node_label`. A label longer than
  // kMaxNodeLabelBytes is ignored (see Remembered). An address that
  // CheckAddress refuses is ignored, and so are failures to write the file.
  // New peers and labels are in the file when the call returns; a change of
  // nothing but the last-seen time waits for the next write when the last
  // one was less than a second ago, so a known sender's frames cost no
  // write of their own.
  Remembered Remember(std::string_view address, std::string_view node_label);

  const std::string& Path() const { return path_; }
  // Conditions met while opening, in the order met.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  // The peers and the indexes over them; every change goes through put and
  // erase so that the indexes always agree with the peers.
  class Directory {
   public:
    const std::map<std::string, Peer>& peers() const { return peers_; }
    const Peer* find(const std::string& name) const;
    // The peer lookups pick, as walking List() would: the first match with a
    // key, else the first match.
    const Peer* byAddress(const std::string& normalized) const;
    // Stores `peer` under its name, replacing any peer of that name.
    void put(Peer peer);
    bool erase(const std::string& name);
    // Sets the last-seen time and fills an empty node label of the peer at
    // the address, and returns it; null when no peer has the address.
    // `label_filled` tells whether the label changed.
    Peer* touch(const std::string& normalized, std::string_view node_label, bool& label_filled);
    // `base`, or "<base> (n)" with the first n from 2 that no peer has.
    std::string uniqueName(const std::string& base) const;
    // Removes learned peers, the ones seen longest ago first, until at most
    // `most` are left.
    void dropLearnedBeyond(size_t most);

   private:
    bool counts(const Peer& peer) const { return peer.learned && !peer.HasKey(); }

    std::map<std::string, Peer> peers_;
    // The names of the peers at each address, so that looking up a sender
    // costs what the peers at its address are, not what the directory is.
    std::unordered_map<std::string, std::set<std::string>> by_address_;
    size_t learned_ = 0;  // peers that counts() holds for
  };

  Store(std::string path, size_t max_learned);

  // Fills the directory from the file's text; warnings for what is dropped.
  // Fails only when a file that is not a peer file cannot be kept aside.
  base::Status load(std::string_view content);
  // Makes a change of a person's: applies `change` to a copy of the
  // directory, writes the copy, and only then applies `change` to the
  // directory itself, so that a failed write changes nothing. Changes of a
  // person's are made one at a time. An error of `change` (on the copy) is
  // returned and nothing is written.
  base::Status commit(const std::function<base::Status(Directory&)>& change)
      EXCLUDES(mu_, file_mu_);
  // Makes the file hold the directory as of change `version` or later:
  // returns at once when a write since then has done so, else writes the
  // directory as it is now. So changes made while one write is under way
  // share the next, and no change returns before the file holds it. Call
  // with neither lock held.
  base::Status persist(uint64_t version) EXCLUDES(mu_, file_mu_);
  bool seenWriteDue(uint64_t must_write) EXCLUDES(file_mu_);
  // Replaces the file with `content`.
  base::Status write(std::string_view content) REQUIRES(file_mu_);

  // Constant after construction.
  const std::string path_;
  const size_t max_learned_;
  std::vector<std::string> warnings_;  // filled by Open before sharing

  // Guards the directory. When the frame store's lock is held too, this one
  // is taken after it, never before.
  mutable base::SharedMutex mu_;
  Directory directory_ GUARDED_BY(mu_);
  uint64_t version_ GUARDED_BY(mu_) = 0;     // counts the changes made
  uint64_t must_write_ GUARDED_BY(mu_) = 0;  // the newest change beyond last-seen times

  // Guards the writing of the file, apart from mu_ so that lookups never
  // wait for the disk. Taken before mu_ when both are held.
  base::Mutex file_mu_;
  uint64_t persisted_ GUARDED_BY(file_mu_) = 0;  // the newest change the file holds
  std::chrono::steady_clock::time_point last_write_ GUARDED_BY(file_mu_);
};

}  // namespace peers

#endif  // QARV_PEERS_PEERS_H_
