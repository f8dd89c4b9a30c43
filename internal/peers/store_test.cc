// SPDX-License-Identifier: Apache-2.0

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json_writer.h"
#include "jws/jws.h"
#include "peers/peers.h"
#include "tests/support/scoped_file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace peers {
namespace {

namespace fs = std::filesystem;

// Exercises peers::Store, which keeps known peers in a JSON file and in memory, by driving its
// public calls and then checking the file text, a fresh Store opened on the same file, or both.
// Each test gets a fixture with its own temporary directory and peer file path, and two key pairs
// generated once for the whole suite so tests can switch a peer between keys. Save, Delete and
// SetFetchedKey stand for a person's changes and Remember for a peer learned from traffic. The
// tests pin down normalisation on load and save, key history, ordering, address lookup, throttled
// time-only writes, the learned-peer cap, failed writes and concurrent use. The small helpers turn
// a number of seconds into a UTC timestamp, collect names in list order, and build peers and
// expected PEM text.
base::Timestamp At(int64_t unix_seconds) {
  return base::Timestamp::FromUnix(unix_seconds, 0, 0);
}

// Keeps the order List gives, so comparing with an expected vector checks both which peers exist
// and their order.
std::vector<std::string> Names(const std::vector<Peer>& peers) {
  std::vector<std::string> names;
  for (const Peer& peer : peers) names.push_back(peer.name);
  return names;
}

// Drops only trailing line breaks, matching how the store keeps a PEM; leading text and inner line
// breaks stay.
std::string Trimmed(std::string pem) {
  while (!pem.empty() && pem.back() == '\n') pem.pop_back();
  return pem;
}

// The PEM as it appears inside a JSON string.
std::string JsonEscapedPem(const std::string& pem) {
  std::string escaped;
  // Only line breaks are escaped; the expected file texts built from this rely on the PEM holding
  // no other character that the writer escapes.
  for (char c : pem) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return escaped;
}

// A defaulted last_seen is a zero Timestamp, which the store keeps as is_zero and writes as
// 0001-01-01T00:00:00Z.
Peer MakePeer(std::string name, std::string address, base::Timestamp last_seen = {}) {
  Peer peer;
  peer.name = std::move(name);
  peer.address = std::move(address);
  peer.last_seen = last_seen;
  return peer;
}

// Each test object owns a fresh temporary directory, so peer files and aside copies never leak
// between tests.
class PeerStoreTest : public ::testing::Test {
 protected:
  // Runs once for the suite; an ASSERT here only returns from this function, so a failed key
  // generation leaves empty pems_ and kids_ behind.
  static void SetUpTestSuite() {
    // Two keys are enough to show a key change: history entries, previous_kid and a second kid.
    for (int i = 0; i < 2; ++i) {
      base::Result<jws::PrivateKey> key = jws::GenerateKey();
      ASSERT_TRUE(key.ok()) << key.status().message();
      base::Result<std::string> pem = jws::EncodePublicKeyPEM(key->Public());
      ASSERT_TRUE(pem.ok());
      base::Result<std::string> kid = jws::Kid(key->Public());
      ASSERT_TRUE(kid.ok());
      pems_[i] = *pem;
      kids_[i] = *kid;
    }
  }

  // The store under test is named qarv-peers.json inside root_; warnings quote this base name.
  void SetUp() override { path_ = root_ + "/qarv-peers.json"; }

  // Returns nullptr after recording a failure, so callers ASSERT on the result; expressions such
  // as OpenStore()->List() assume the open succeeds.
  std::unique_ptr<Store> OpenStore() {
    base::Result<std::unique_ptr<Store>> store = Store::Open(path_);
    EXPECT_TRUE(store.ok()) << store.status().message();
    return store.ok() ? *std::move(store) : nullptr;
  }

  void WritePeerFile(const std::string& text) {
    ASSERT_TRUE(base::WriteFile(path_, text, 0644).ok());
  }

  // A read error comes back as "<message>" instead of failing, so a mismatch shows why the file
  // could not be read.
  std::string PeerFile() {
    base::Result<std::string> text = base::ReadFile(path_);
    return text.ok() ? *text : "<" + text.status().message() + ">";
  }

  // Yields bare file names in directory order, which is unspecified; comparisons here only ever
  // expect a single name, so the order does not matter.
  std::vector<std::string> FilesInRoot() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename());
    return names;
  }

  // Index i of pems_ and kids_ belong to the same key: kids_[i] is the kid of the key in pems_[i].
  static inline std::string pems_[2];
  static inline std::string kids_[2];
  // temp_ is declared before root_ and so is built first; root_ reads temp_.path() during
  // construction and would break if the order changed.
  testsupport::TempDir temp_{"peers-test"};
  const std::string root_ = temp_.path();
  std::string path_;
};

TEST_F(PeerStoreTest, MissingFileOpensEmptyWithoutWarnings) {
  // With no file present, Open still succeeds and starts empty.
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->List().empty());
  EXPECT_TRUE(store->Warnings().empty());
  EXPECT_EQ(store->Path(), path_);
  // Opening alone creates nothing; the file appears only with the first change.
  EXPECT_FALSE(fs::exists(path_)) << "Open must not write the file";
}

TEST_F(PeerStoreTest, UnreadableFileFailsOpen) {
  // A directory at the peer file's path exists but cannot be read as a file, which makes Open fail
  // instead of starting empty.
  fs::create_directory(path_);
  base::Result<std::unique_ptr<Store>> store = Store::Open(path_);
  ASSERT_FALSE(store.ok());
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the prefix; the rest is the system's error text.
  EXPECT_EQ(store.status().message().rfind("peers: read " + path_ + ": ", 0), 0u)
      << store.status().message();
}

TEST_F(PeerStoreTest, WritesTheFileInItsExactForm) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // The offset argument 3600 appears as +01:00 and the 500000000 nanoseconds as ".5":
  // FromUnix(1765881962, 500000000, 3600) is written as 2025-12-16T11:46:02.5+01:00. The address
  // comes back lower-cased as node-b:8443.
  Peer keyed = MakePeer("b<&>", "Node-B:8443",
                        base::Timestamp::FromUnix(1765881962, 500000000, 3600));
  keyed.public_key_pem = pems_[0];
  keyed.node_id = "CSU / X1";
  // An empty first argument means the save replaces nothing by an old name and only stores the
  // given peer.
  ASSERT_TRUE(store->Save("", keyed).ok());
  // Saved after "b<&>" and seen longer ago, yet "a" is written first, so the file order follows
  // neither the save order nor List's order.
  ASSERT_TRUE(store->Save("", MakePeer("a", "node-a:1")).ok());

  // Stored trimmed, so without the PEM's final line break.
  const std::string escaped_pem = JsonEscapedPem(Trimmed(pems_[0]));
  // The history entry's time is taken when the save runs and cannot be known in advance, so it is
  // read back from the store; one save sets both its first_seen and last_seen to it.
  const std::string taken = store->Get("b<&>")->key_history.at(0).first_seen.Rfc3339Nano();
  EXPECT_EQ(PeerFile(),
            "{\n"
            "  \"peers\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"address\": \"node-a:1\",\n"
            "      \"last_seen\": \"0001-01-01T00:00:00Z\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"b\\u003c\\u0026\\u003e\",\n"
            "      \"address\": \"node-b:8443\",\n"
            "      \"public_key_pem\": \"" + escaped_pem + "\",\n"
            "      \"node_id\": \"CSU / X1\",\n"
            "      \"kid\": \"" + kids_[0] + "\",\n"
            "      \"last_seen\": \"2025-12-16T11:46:02.5+01:00\",\n"
            "      \"key_history\": [\n"
            "        {\n"
            "          \"kid\": \"" + kids_[0] + "\",\n"
            "          \"public_key_pem\": \"" + escaped_pem + "\",\n"
            "          \"source\": \"saved\",\n"
            "          \"first_seen\": \"" + taken + "\",\n"
            "          \"last_seen\": \"" + taken + "\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // The permission bits are checked to be exactly rw-r--r--.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(PeerStoreTest, ReopenGivesBackWhatWasSaved) {
  {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    // The offset -18000 appears as -05:00, and all nine fraction digits survive the round trip
    // through the file.
    Peer keyed = MakePeer("keyed", "node-k:1", base::Timestamp::FromUnix(1700000000, 123456789, -18000));
    keyed.public_key_pem = pems_[1];
    keyed.node_id = "TMH / N2";
    ASSERT_TRUE(store->Save("", keyed).ok());
    ASSERT_TRUE(store->Save("", MakePeer("plain", "node-p:2")).ok());
  }
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->Warnings().empty());
  std::optional<Peer> keyed = store->Get("keyed");
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->address, "node-k:1");
  // Reopening gives the trimmed PEM, not the one that was saved with its final line break.
  EXPECT_EQ(keyed->public_key_pem, Trimmed(pems_[1]));
  EXPECT_EQ(keyed->node_id, "TMH / N2");
  EXPECT_EQ(keyed->kid, kids_[1]);
  EXPECT_TRUE(keyed->HasKey());
  EXPECT_EQ(keyed->last_seen.Rfc3339Nano(), "2023-11-14T17:13:20.123456789-05:00");
  std::optional<Peer> plain = store->Get("plain");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->HasKey());
  // A zero time written to the file reads back as zero, not as a real instant in year 1.
  EXPECT_TRUE(plain->last_seen.is_zero);
  // "keyed" has a time and "plain" has none, so "keyed" lists first.
  EXPECT_EQ(Names(store->List()), (std::vector<std::string>{"keyed", "plain"}));
}

// Starting empty means the next change writes a file without the stored
// peers and keys: the unreadable file is kept aside first, under a name the
// warning gives.
TEST_F(PeerStoreTest, FileThatIsNotAPeerFileIsKeptAsideAndTheStoreStartsEmpty) {
  // Each text fails as a whole: bad syntax, trailing text, the wrong top-level shape, "peers" not
  // an array, a name of the wrong type, or a last_seen that does not parse. Member-level faults
  // like these reject the file, unlike an unreadable key history, which is only dropped.
  const std::string cases[] = {
      "",
      "{\"peers\": [",
      "{\"peers\": [{\"name\": \"a\", \"address\": \"a:1\"},]}",
      "{\"peers\": []} trailing",
      "[1, 2]",
      "{\"peers\": {}}",
      "{\"peers\": [{\"name\": 7, \"address\": \"a:1\"}]}",
      "{\"peers\": [{\"name\": \"x\", \"address\": \"a:1\", \"last_seen\": \"yesterday\"}]}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // Every case starts in an empty directory, so no aside copy or new file from the previous case
    // is around.
    fs::remove_all(root_);
    fs::create_directory(root_);
    WritePeerFile(text);
    auto store = OpenStore();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->List().empty());
    ASSERT_EQ(store->Warnings().size(), 1u);
    const std::string& warning = store->Warnings()[0];
    // The warning names the file by its base name; only the aside copy's path is given in full.
    EXPECT_EQ(warning.rfind("qarv-peers.json is not valid JSON (", 0), 0u) << warning;
    const std::string kept = "); it was kept as " + path_ + ".unreadable-";
    const size_t at = warning.find(kept);
    ASSERT_NE(at, std::string::npos) << warning;
    // The aside path starts right after "); it was kept as ", so stepping back from the end of the
    // match by the lengths of ".unreadable-" and path_ lands on its first character; it ends at
    // the next comma.
    const size_t from = at + kept.size() - std::string(".unreadable-").size() - path_.size();
    const std::string aside = warning.substr(from, warning.find(',', at) - from);
    EXPECT_EQ(warning.substr(warning.find(',', at)), ", starting with no known peers");

    // The next change writes a new file; the old one stays as it was.
    store->Remember("node-x:1", "");
    // A second store opened on the new file finds the one learned peer, which shows that the new
    // file reads back.
    EXPECT_EQ(OpenStore()->List().size(), 1u);
    base::Result<std::string> kept_text = base::ReadFile(aside);
    ASSERT_TRUE(kept_text.ok()) << kept_text.status().message();
    // The aside copy is byte for byte the text that failed to load, the empty file included.
    EXPECT_EQ(*kept_text, text);
  }
}

TEST_F(PeerStoreTest, PeerFileThatCannotBeKeptAsideFailsOpen) {
  // No name beside it can be made: the file's own name leaves no room for
  // the suffix within the longest name the file system takes.
  const std::string path = root_ + "/" + std::string(240, 'p');
  // The truncated JSON makes Open try to move the file aside, which cannot succeed with this long
  // name.
  ASSERT_TRUE(base::WriteFile(path, "{\"peers\": [", 0644).ok());
  base::Result<std::unique_ptr<Store>> store = Store::Open(path);
  ASSERT_FALSE(store.ok());
  // Open fails rather than starting empty, since it cannot keep the old content.
  EXPECT_EQ(store.status().message().rfind("peers: keep the unreadable " + path + " aside: ", 0),
            0u)
      << store.status().message();
  // The failed open leaves the unreadable file exactly as it was.
  EXPECT_EQ(*base::ReadFile(path), "{\"peers\": [");
}

// Only the members of a peer are read: numbers and nesting anywhere else in
// the file take nothing away.
TEST_F(PeerStoreTest, NumbersOfAnySizeAndDeepMembersElsewhereStillRead) {
  // Holds numbers too big for a 64-bit integer or a double and 3000 levels of nested arrays, all
  // in members the store does not read.
  WritePeerFile(R"({"serial": 123456789012345678901234567890, "peers": [
    {"name": "big", "address": "b:1", "weight": 1e400, "tiny": -1e-400,
     "deep": )" + std::string(3000, '[') + std::string(3000, ']') + R"(},
    {"name": "plain", "address": "p:1", "count": 18446744073709551616}
  ]})");
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // The streamed warning is only evaluated when the expectation fails, that is when there is at
  // least one warning, so the index is in range.
  EXPECT_TRUE(store->Warnings().empty()) << store->Warnings()[0];
  EXPECT_EQ(Names(store->List()), (std::vector<std::string>{"big", "plain"}));
}

TEST_F(PeerStoreTest, OpenRemovesTheTemporaryFilesOfInterruptedWrites) {
  // A leftover temporary file is named after the peer file plus ".tmp-" and two numbers.
  ASSERT_TRUE(base::WriteFile(path_ + ".tmp-2147483000-12345", "{\"peers\": [", 0644).ok());
  ASSERT_TRUE(base::WriteFile(root_ + "/keep-me.tmp-2147483000-1", "x", 0644).ok());
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // Only temporary files of this peer file are removed; one that only shares the ".tmp-" suffix
  // shape stays.
  EXPECT_EQ(FilesInRoot(), std::vector<std::string>{"keep-me.tmp-2147483000-1"});
}

TEST_F(PeerStoreTest, LoadingNormalisesDropsAndKeepsTheLastOfAName) {
  const std::string escaped_pem = JsonEscapedPem(pems_[0]);
  // Loading keeps "A" with its URL reduced to a lower-case host:port, and silently drops the
  // entries with an empty name, a blank address, no name at all, and null. Of the two "twice"
  // entries only the last is kept, and "derived" gets its kid from its key. "NAME" and "Address"
  // still load as the peer "Upper", and the null "name" does not blank it.
  WritePeerFile(R"({"peers": [
    {"name": "A", "address": "https://NODE-A:8443/qarv", "extra": true},
    {"name": "", "address": "node-b:1"},
    {"name": "no-address", "address": " "},
    {"address": "node-c:1"},
    null,
    {"name": "twice", "address": "first:1", "kid": "0123456789abcdef"},
    {"name": "twice", "address": "second:1", "last_seen": null},
    {"name": "derived", "address": "d:1", "public_key_pem": ")" + escaped_pem + R"("},
    {"NAME": "Upper", "Address": "u:1", "name": null}
  ]})");
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // Dropped entries and duplicates raise no warning.
  EXPECT_TRUE(store->Warnings().empty());
  // All four have zero times, so they sort by name in byte order: capitals before lower case,
  // giving A, Upper, derived, twice.
  EXPECT_EQ(Names(store->List()), (std::vector<std::string>{"A", "Upper", "derived", "twice"}));
  EXPECT_EQ(store->Get("A")->address, "node-a:8443");
  EXPECT_EQ(store->Get("twice")->address, "second:1");
  // The kid of the first "twice" does not carry over to the one that replaces it.
  EXPECT_EQ(store->Get("twice")->kid, "");
  EXPECT_EQ(store->Get("derived")->kid, kids_[0]);
  EXPECT_TRUE(store->Get("derived")->HasKey());
}

TEST_F(PeerStoreTest, UnusableStoredKeyIsDroppedWithAWarningAndLeavesTheFileOnTheNextChange) {
  WritePeerFile(R"({"peers": [
    {"name": "broken", "address": "node-b:1", "public_key_pem": "not a key",
     "kid": "00112233aabbccdd", "last_seen": "2026-01-02T03:04:05Z"}
  ]})");
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Warnings().size(), 1u);
  // A key that does not parse is dropped with one warning per peer; the peer itself stays.
  EXPECT_EQ(store->Warnings()[0],
            "public key of peer \"broken\" is unusable (jws: no PUBLIC KEY or CERTIFICATE PEM "
            "block found); it will show as having no key");
  std::optional<Peer> broken = store->Get("broken");
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->HasKey());
  EXPECT_EQ(broken->public_key_pem, "");
  // The stored kid and time are kept even though the key they belong to was dropped.
  EXPECT_EQ(broken->kid, "00112233aabbccdd");
  EXPECT_EQ(broken->last_seen.Rfc3339Nano(), "2026-01-02T03:04:05Z");
  // The dropped key is not offered for the peer's address.
  EXPECT_FALSE(store->KeyFor("node-b:1"));
  EXPECT_NE(PeerFile().find("not a key"), std::string::npos) << "Open must not rewrite the file";

  // Any later change rewrites the whole file, which no longer holds the broken PEM but still keeps
  // the kid.
  ASSERT_TRUE(store->Save("", MakePeer("other", "o:1")).ok());
  EXPECT_EQ(PeerFile().find("not a key"), std::string::npos);
  EXPECT_NE(PeerFile().find("00112233aabbccdd"), std::string::npos);
}

TEST_F(PeerStoreTest, SaveRefusesIncompletePeersAndChangesNothing) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // The name " k " is trimmed before it shows in the error as "k".
  Peer bad_key = MakePeer(" k ", "k:1");
  // The PEM framing is right but its body does not parse as a key.
  bad_key.public_key_pem = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  struct Case {
    Peer peer;
    std::string error;
  };
  // Refused: a blank name, a blank address, a URL with no host, a user@host form and port 0. Only
  // the start of each message is fixed; the key parse error goes on with the parser's detail.
  const Case cases[] = {
      {MakePeer("", "a:1"), "peers: a peer needs a name"},
      {MakePeer(" \t", "a:1"), "peers: a peer needs a name"},
      {MakePeer("a", "  "), "peers: a peer needs a host:port address"},
      {MakePeer("a", "https:///path"), "peers: a peer needs a host:port address"},
      {MakePeer("a", "trusted-peer.example@127.0.0.1:29450"),
       "peers: \"trusted-peer.example@127.0.0.1:29450\" is not a host:port address (a host name or "
       "IP address, IPv6 in brackets, and a port number)"},
      {MakePeer("a", "node-a:0"), "peers: \"node-a:0\" is not a host:port address"},
      {bad_key, "peers: public key of \"k\": jws: parse public key: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    base::Result<Peer> saved = store->Save("", c.peer);
    ASSERT_FALSE(saved.ok());
    // Compared as a prefix, so the detail after each fixed message may vary.
    EXPECT_EQ(saved.status().message().substr(0, c.error.size()), c.error);
  }
  // A refused save stores nothing and does not create the file.
  EXPECT_TRUE(store->List().empty());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(PeerStoreTest, SaveTrimsNormalisesAndDerivesTheKid) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // The name loses its surrounding spaces and line break, and the URL is cut to a lower-case
  // host:port without scheme and path.
  Peer given = MakePeer("  Lab node \n", "https://Lab.Example:9443/qarv", At(5));
  given.public_key_pem = "\n  " + pems_[0] + "  \n";
  // A given kid is ignored; the kid is always derived from the key.
  given.kid = "ffffffffffffffff";
  given.node_id = "CSU / LAB";
  base::Result<Peer> saved = store->Save("", given);
  ASSERT_TRUE(saved.ok()) << saved.status().message();
  EXPECT_EQ(saved->name, "Lab node");
  EXPECT_EQ(saved->address, "lab.example:9443");
  EXPECT_EQ(saved->public_key_pem, Trimmed(pems_[0]));
  EXPECT_EQ(saved->kid, kids_[0]);
  EXPECT_TRUE(saved->HasKey());
  EXPECT_EQ(saved->node_id, "CSU / LAB");
  // SameInstant compares the moment, not how the timestamp is written.
  EXPECT_TRUE(saved->last_seen.SameInstant(At(5)));

  // Saving again without a key clears key and kid.
  Peer keyless = *saved;
  // A PEM of only spaces counts as no key, so the saved peer loses both key and kid.
  keyless.public_key_pem = "   ";
  base::Result<Peer> cleared = store->Save("", keyless);
  ASSERT_TRUE(cleared.ok());
  EXPECT_FALSE(cleared->HasKey());
  EXPECT_EQ(cleared->kid, "");
  EXPECT_FALSE(store->Get("Lab node")->HasKey());
}

TEST_F(PeerStoreTest, SaveKeepsLastSeenOfTheReplacedOrRenamedPeer) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("", MakePeer("old", "a:1", At(100))).ok());
  ASSERT_TRUE(store->Save("", MakePeer("other", "b:1", At(200))).ok());

  // Rename: the old name goes, its time survives.
  base::Result<Peer> renamed = store->Save("old", MakePeer("new", "a:2"));
  ASSERT_TRUE(renamed.ok());
  EXPECT_TRUE(renamed->last_seen.SameInstant(At(100)));
  EXPECT_FALSE(store->Get("old"));
  EXPECT_EQ(store->Get("new")->address, "a:2");

  // A rename whose request gives a time keeps the given one.
  ASSERT_TRUE(store->Save("new", MakePeer("newer", "a:2", At(150))).ok());
  EXPECT_TRUE(store->Get("newer")->last_seen.SameInstant(At(150)));

  // Same name: nothing carries over but the time.
  Peer keyed = MakePeer("other", "b:1");
  keyed.public_key_pem = pems_[1];
  keyed.node_id = "MGT / 1";
  ASSERT_TRUE(store->Save("", keyed).ok());
  // Replacing by the same name keeps only last_seen (200); the key and node_id of the earlier save
  // are gone.
  base::Result<Peer> replaced = store->Save("", MakePeer("other", "b:9"));
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(replaced->last_seen.SameInstant(At(200)));
  EXPECT_FALSE(replaced->HasKey());
  EXPECT_EQ(replaced->node_id, "");

  // A rename naming nobody, or the peer itself, just saves.
  ASSERT_TRUE(store->Save("ghost", MakePeer("fresh", "c:1")).ok());
  // Renaming a peer to its own name just replaces it.
  ASSERT_TRUE(store->Save("fresh", MakePeer("fresh", "c:2")).ok());
  EXPECT_EQ(store->Get("fresh")->address, "c:2");
  // Times 200 and 150 come first; "fresh" has a zero time and lists last.
  EXPECT_EQ(Names(store->List()), (std::vector<std::string>{"other", "newer", "fresh"}));
}

TEST_F(PeerStoreTest, KeyHistoryKeepsEveryKeyAcrossChangesRenamesAndRestarts) {
  {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    Peer peer = MakePeer("p", "node-p:1");
    peer.public_key_pem = pems_[0];
    ASSERT_TRUE(store->Save("", peer).ok());
    peer.public_key_pem = pems_[1];
    // kKeyFetched marks this key's history entry with source "fetched" instead of "saved".
    ASSERT_TRUE(store->Save("", peer, kKeyFetched).ok());
    peer.public_key_pem = "";  // a person removes the key: the history stays
    ASSERT_TRUE(store->Save("", peer).ok());
    peer.name = "renamed";
    peer.public_key_pem = pems_[0];  // the first key again: no second entry
    ASSERT_TRUE(store->Save("p", peer).ok());
  }
  auto store = OpenStore();
  ASSERT_TRUE(store);
  std::optional<Peer> peer = store->Get("renamed");
  ASSERT_TRUE(peer);
  // Two entries, one per distinct key: removing the key and later saving the first key again add
  // none.
  ASSERT_EQ(peer->key_history.size(), 2u);
  EXPECT_EQ(peer->key_history[0].kid, kids_[0]);
  EXPECT_EQ(peer->key_history[0].source, "saved");
  EXPECT_EQ(peer->key_history[1].kid, kids_[1]);
  EXPECT_EQ(peer->key_history[1].source, "fetched");
  EXPECT_EQ(peer->key_history[1].public_key_pem, Trimmed(pems_[1]));
  EXPECT_FALSE(peer->key_history[1].first_seen.is_zero);
  // Saving the first key again moved its last_seen forward, so it is not before the fetched key's.
  EXPECT_FALSE(peer->key_history[0].last_seen.Before(peer->key_history[1].last_seen));
}

TEST_F(PeerStoreTest, AKeyFromAnOlderFileJoinsTheHistoryWhenReplaced) {
  // A file in the older form: a key but no key_history.
  WritePeerFile(R"({"peers":[{"name":"old","address":"node-o:1","public_key_pem":)" +
                base::QuoteJson(pems_[0]) + R"(,"last_seen":"2025-01-02T03:04:05Z"}]})");
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // Loading does not create history entries for a stored key.
  EXPECT_TRUE(store->Get("old")->key_history.empty());
  Peer peer = *store->Get("old");
  peer.public_key_pem = pems_[1];
  base::Result<Peer> saved = store->Save("", peer);
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved->key_history.size(), 2u);
  EXPECT_EQ(saved->key_history[0].kid, kids_[0]);
  // The earlier key joins the history as "stored" with a zero first_seen, since when it was first
  // seen is unknown.
  EXPECT_EQ(saved->key_history[0].source, "stored");
  EXPECT_TRUE(saved->key_history[0].first_seen.is_zero);
  EXPECT_EQ(saved->key_history[1].kid, kids_[1]);
}

TEST_F(PeerStoreTest, AHistoryThatDoesNotReadIsDroppedAndThePeerKept) {
  // "p" has a history that is not an array; "q" has one entry whose kid is a number and one usable
  // entry.
  WritePeerFile(R"({"peers":[{"name":"p","address":"node-p:1","key_history":"nonsense"},)"
                R"({"name":"q","address":"node-q:1","key_history":[{"kid":5},{"kid":"abc","source":"saved"}]}]})");
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // Unlike a field of the wrong type in a peer, a bad history neither rejects the file nor warns.
  EXPECT_TRUE(store->Warnings().empty());
  EXPECT_TRUE(store->Get("p")->key_history.empty());
  ASSERT_EQ(store->Get("q")->key_history.size(), 1u);
  EXPECT_EQ(store->Get("q")->key_history[0].kid, "abc");
}

TEST_F(PeerStoreTest, NamesAreExactAndAddressesMayRepeat) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // Two peers may share an address; the names differ only in case and are kept as distinct.
  ASSERT_TRUE(store->Save("", MakePeer("Node", "shared:1")).ok());
  ASSERT_TRUE(store->Save("", MakePeer("node", "shared:1")).ok());
  EXPECT_EQ(Names(store->List()), (std::vector<std::string>{"Node", "node"}));
  EXPECT_FALSE(store->Get("NODE"));
  // Deleting an unknown name is not an error: it returns false and changes nothing.
  base::Result<bool> removed = store->Delete("NODE");
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(*removed);
  EXPECT_EQ(store->List().size(), 2u);
}

TEST_F(PeerStoreTest, ListIsMostRecentlySeenFirstThenByName) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("", MakePeer("never-b", "a:1")).ok());
  ASSERT_TRUE(store->Save("", MakePeer("never-a", "a:2")).ok());
  ASSERT_TRUE(store->Save("", MakePeer("old", "a:3", At(10))).ok());
  ASSERT_TRUE(store->Save("", MakePeer("recent-b", "a:4", At(20))).ok());
  // The same instant seen from another zone is the same time.
  ASSERT_TRUE(store->Save("", MakePeer("recent-a", "a:5", base::Timestamp::FromUnix(20, 0, 7200)))
                  .ok());
  // Most recent first (20, 20, 10), ties by name, then the peers with no time by name.
  EXPECT_EQ(Names(store->List()),
            (std::vector<std::string>{"recent-a", "recent-b", "old", "never-a", "never-b"}));
}

TEST_F(PeerStoreTest, LookupByAddressPrefersAKeyThenTheMostRecent) {
  // Run once with the key on each peer, so a key must win over recency in both directions.
  for (bool key_on_older : {true, false}) {
    SCOPED_TRACE(key_on_older ? "key on the older peer" : "key on the newer peer");
    // Each round starts without a file; the store of the previous round has already been
    // destroyed.
    fs::remove(path_);
    auto store = OpenStore();
    ASSERT_TRUE(store);
    // The URL with an upper-case host normalises to the same shared:1 as the newer peer.
    Peer older = MakePeer("older", "https://Shared:1/qarv", At(10));
    Peer newer = MakePeer("newer", "shared:1", At(20));
    (key_on_older ? older : newer).public_key_pem = pems_[0];
    ASSERT_TRUE(store->Save("", older).ok());
    ASSERT_TRUE(store->Save("", newer).ok());
    ASSERT_TRUE(store->Save("", MakePeer("elsewhere", "other:1", At(30))).ok());

    // The lookup address is trimmed and lower-cased too.
    jws::PublicKey key = store->KeyFor(" SHARED:1 ");
    ASSERT_TRUE(key);
    EXPECT_EQ(*jws::Kid(key), kids_[0]);
    // The peer with a key wins even when it is the older one.
    EXPECT_EQ(store->NameFor("shared:1"), key_on_older ? "older" : "newer");
  }
  fs::remove(path_);
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("", MakePeer("a-older", "shared:1", At(10))).ok());
  ASSERT_TRUE(store->Save("", MakePeer("z-newer", "shared:1", At(20))).ok());
  // With no key on either peer the most recent wins, although "a-older" would come first by name.
  EXPECT_EQ(store->ByAddress("shared:1")->name, "z-newer");
  // Peers found by address but without a key give no key.
  EXPECT_FALSE(store->KeyFor("shared:1"));
  EXPECT_FALSE(store->ByAddress("shared:2"));
  // A blank address matches no peer.
  EXPECT_FALSE(store->ByAddress("  "));
  // NameFor gives an empty string for an unknown address.
  EXPECT_EQ(store->NameFor("nobody:1"), "");
  EXPECT_FALSE(store->KeyFor("nobody:1"));
}

TEST_F(PeerStoreTest, RememberLearnsUnknownPeersUnderUniqueNames) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const base::Timestamp before = base::Timestamp::Now();
  // An unknown sender becomes a peer named after its label, its address normalised and last_seen
  // set to now.
  store->Remember("https://X1.example:8443/qarv", "CSU / X1");
  // The label is taken, so the name gets a counter: "CSU / X1 (2)", then "(3)".
  store->Remember("x2.example:8443", "CSU / X1");
  store->Remember("x3.example:8443", "CSU / X1");
  // With an empty label the peer is named after its normalised address, "anon.example:9000".
  store->Remember("Anon.Example:9000", "");
  // A blank address is ignored.
  store->Remember("   ", "CSU / NOBODY");

  std::optional<Peer> first = store->Get("CSU / X1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->address, "x1.example:8443");
  EXPECT_EQ(first->node_id, "CSU / X1");
  EXPECT_FALSE(first->HasKey());
  EXPECT_FALSE(first->last_seen.Before(before));
  EXPECT_EQ(store->Get("CSU / X1 (2)")->address, "x2.example:8443");
  EXPECT_EQ(store->Get("CSU / X1 (3)")->address, "x3.example:8443");
  std::optional<Peer> anonymous = store->Get("anon.example:9000");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->node_id, "");
  EXPECT_EQ(store->List().size(), 4u);
  // A learned peer is written at once; a second store sees all four.
  EXPECT_EQ(OpenStore()->List().size(), 4u) << "learned peers must reach the file";
}

TEST_F(PeerStoreTest, RememberOfAKnownPeerUpdatesItsTimeAndFillsAnEmptyLabel) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  Peer keyed = MakePeer("lab", "lab:1", At(10));
  keyed.public_key_pem = pems_[0];
  ASSERT_TRUE(store->Save("", keyed).ok());
  Peer labelled = MakePeer("labelled", "labelled:1", At(10));
  labelled.node_id = "TMH / KEEP";
  ASSERT_TRUE(store->Save("", labelled).ok());

  // The URL normalises to lab:1, which matches the saved peer: its time moves to now and its empty
  // node_id takes the label.
  store->Remember("https://LAB:1/", "CSU / NEW");
  // A peer that already has a label keeps it.
  store->Remember("labelled:1", "TMH / OTHER");
  std::optional<Peer> lab = store->Get("lab");
  EXPECT_TRUE(At(10).Before(lab->last_seen));
  EXPECT_EQ(lab->node_id, "CSU / NEW");
  // Remember updates only time and label, never the key.
  EXPECT_TRUE(lab->HasKey()) << "Remember must not touch the key";
  EXPECT_EQ(store->Get("labelled")->node_id, "TMH / KEEP");
  EXPECT_EQ(store->List().size(), 2u);
  EXPECT_EQ(OpenStore()->Get("lab")->node_id, "CSU / NEW");
}

TEST_F(PeerStoreTest, LastSeenAloneReachesTheFileAtMostOncePerSecondAndAtTheEnd) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("", MakePeer("lab", "lab:1", At(10))).ok());
  // Reads the file through a second store, without touching the first store's pending state.
  auto seen_in_file = [&] { return OpenStore()->Get("lab")->last_seen.Rfc3339Nano(); };

  store->Remember("lab:1", "");
  EXPECT_EQ(seen_in_file(), At(10).Rfc3339Nano()) << "a write came just before";

  // Past a second since the last write, a time-only change is written again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  store->Remember("lab:1", "");
  EXPECT_EQ(seen_in_file(), store->Get("lab")->last_seen.Rfc3339Nano());

  // This update comes within a second of the write just made, so it stays in memory.
  store->Remember("lab:1", "");
  const std::string last = store->Get("lab")->last_seen.Rfc3339Nano();
  EXPECT_NE(seen_in_file(), last);
  // Destroying the store writes the pending time.
  store.reset();
  EXPECT_EQ(seen_in_file(), last);
}

// A node label longer than 256 bytes is ignored and reported once a peer:
// a new peer is named after its address, a known one keeps its label, and
// the file holds no more for a flood of such senders than for short labels.
TEST_F(PeerStoreTest, LongNodeLabelsAreIgnoredAndReportedOnceAPeer) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // 256 bytes is the longest label accepted; 257 is ignored.
  const std::string longest(256, 'L');
  const std::string longer(257, 'L');
  struct Case {
    std::string address;
    std::string label;
    bool reported;
    std::string node_id;  // of the peer afterwards
  };
  // c:1 shows the rule: a long label on a new peer is reported once and the peer named after its
  // address, repeats are silent, a short label fills node_id, and a later long label neither
  // replaces it nor is reported again. labelled:1 is reported once for its first long label and
  // keeps its label.
  const Case cases[] = {
      {"a:1", longest, false, longest},
      {"b:1", "  " + longest + "\t", false, longest},  // white space does not count
      {"c:1", longer, true, ""},
      {"c:1", longer, false, ""},
      {"c:1", "CSU / C", false, "CSU / C"},
      {"c:1", longer, false, "CSU / C"},
      {"labelled:1", longer, true, "TMH / KEEP"},
      {"labelled:1", longer, false, "TMH / KEEP"},
  };
  Peer labelled = MakePeer("labelled", "labelled:1");
  labelled.node_id = "TMH / KEEP";
  ASSERT_TRUE(store->Save("", labelled).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + std::to_string(c.label.size()));
    // Remember's result tells whether the label was ignored for this call.
    EXPECT_EQ(store->Remember(c.address, c.label).label_ignored, c.reported);
    EXPECT_EQ(store->ByAddress(c.address)->node_id, c.node_id);
  }
  // Named after its address because its first label was too long.
  EXPECT_EQ(store->ByAddress("c:1")->name, "c:1");

  // 100 new senders, each with a 60000-byte label.
  for (int i = 0; i < 100; ++i) store->Remember("flood-" + std::to_string(i) + ":1", std::string(60000, 'x'));
  const std::string file = *base::ReadFile(path_);
  // The 256-byte labels are in the file, but no run of 257 is.
  EXPECT_EQ(file.find(longer), std::string::npos);
  // Under 200 bytes per flood sender: none of their labels was stored.
  EXPECT_LT(file.size(), 100u * 200);
}

TEST_F(PeerStoreTest, DeleteTellsWhetherThePeerExisted) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("", MakePeer("gone", "g:1")).ok());
  ASSERT_TRUE(store->Save("", MakePeer("kept", "k:1")).ok());
  base::Result<bool> removed = store->Delete("gone");
  ASSERT_TRUE(removed.ok());
  // true means a peer was removed; deleting it again gives false.
  EXPECT_TRUE(*removed);
  base::Result<bool> again = store->Delete("gone");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  // The deletions reach the file.
  EXPECT_EQ(Names(OpenStore()->List()), std::vector<std::string>{"kept"});
}

// The file is replaced whole: when writing the new one fails, the old file
// stays as it was and no temporary file is left. A change of a person's that
// could not be written is not made at all, so that an error always means
// "not saved"; a learned peer stays in memory and reaches the file with the
// next write that succeeds.
TEST_F(PeerStoreTest, FailedWriteKeepsTheOldFileAndChangesNothingOfAPersons) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  Peer keyed = MakePeer("keyed", "k:1");
  keyed.public_key_pem = pems_[0];
  ASSERT_TRUE(store->Save("", keyed).ok());
  ASSERT_TRUE(store->Save("", MakePeer("learning", "l:1")).ok());
  const std::string before = PeerFile();
  {
    // While this lives, writing the peer file fails; it ends with the block.
    testsupport::ScopedFileSizeLimit limit(16);
    Peer key_added = MakePeer("learning", "l:1");
    key_added.public_key_pem = pems_[1];
    base::Result<Peer> saved = store->Save("", key_added);
    ASSERT_FALSE(saved.ok());
    // The error begins with the write step and the peer file's path.
    EXPECT_EQ(saved.status().message().rfind("peers: write " + path_ + ": ", 0), 0u)
        << saved.status().message();
    // Each of a person's changes fails in turn: a new peer, a rename, a delete and a fetched key.
    EXPECT_FALSE(store->Save("", MakePeer("second", "s:1")).ok());
    EXPECT_FALSE(store->Save("keyed", MakePeer("renamed", "k:1")).ok());
    base::Result<bool> removed = store->Delete("keyed");
    ASSERT_FALSE(removed.ok());
    EXPECT_FALSE(store->SetFetchedKey("learning", "l:1", pems_[1], "CSU / F").ok());
    // Remember returns no error; the learned peer stays in memory.
    store->Remember("learned:1", "CSU / L");
  }
  // The failed writes left the old file whole.
  EXPECT_EQ(PeerFile(), before);
  // No temporary file is left behind from the failed writes.
  EXPECT_EQ(FilesInRoot(), std::vector<std::string>{"qarv-peers.json"});
  // Only the learned peer was added; it has the newest time and lists first.
  EXPECT_EQ(Names(store->List()), (std::vector<std::string>{"CSU / L", "keyed", "learning"}));
  // The key of the refused save and of the refused fetch are not used.
  EXPECT_FALSE(store->KeyFor("l:1")) << "a key that was not saved must not verify frames";
  EXPECT_EQ(*jws::Kid(store->KeyFor("k:1")), kids_[0]);

  // With the limit gone, this Remember writes, and its write carries the peer learned during the
  // failures.
  store->Remember("learned:1", "");
  EXPECT_EQ(Names(OpenStore()->List()), (std::vector<std::string>{"CSU / L", "keyed", "learning"}));
}

// A key fetched from a peer is given to the peer as it is when the answer
// arrives; what a person changed meanwhile stays, and a peer that went or
// moved meanwhile gets nothing.
TEST_F(PeerStoreTest, FetchedKeyChangesOnlyKeyAndLabelOfThePeerAsItIsNow) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("", MakePeer("lab", "lab:1", At(10))).ok());
  // The arguments are the name, the address the key was fetched from, the PEM and a label; the URL
  // matches lab:1 after normalisation.
  base::Result<FetchedKey> keyed =
      store->SetFetchedKey("lab", "https://LAB:1/", pems_[0], "TMH / LAB");
  ASSERT_TRUE(keyed.ok()) << keyed.status().message();
  // previous_kid is empty when the peer had no key.
  EXPECT_EQ(keyed->previous_kid, "");
  EXPECT_EQ(keyed->peer.kid, kids_[0]);
  EXPECT_EQ(keyed->peer.node_id, "TMH / LAB");
  // A fetch does not change last_seen.
  EXPECT_TRUE(keyed->peer.last_seen.SameInstant(At(10)));
  ASSERT_EQ(keyed->peer.key_history.size(), 1u);
  EXPECT_EQ(keyed->peer.key_history[0].source, "fetched");
  // The fetched key is in the file and is used for the address.
  EXPECT_EQ(*jws::Kid(OpenStore()->KeyFor("lab:1")), kids_[0]);
  // An empty label leaves the one the peer has.
  base::Result<FetchedKey> rekeyed = store->SetFetchedKey("lab", "lab:1", pems_[1], "");
  ASSERT_TRUE(rekeyed.ok());
  // The replaced key's kid is returned, and the history grows to two entries.
  EXPECT_EQ(rekeyed->previous_kid, kids_[0]);
  EXPECT_EQ(rekeyed->peer.key_history.size(), 2u);
  EXPECT_EQ(store->Get("lab")->node_id, "TMH / LAB");
  EXPECT_EQ(store->Get("lab")->kid, kids_[1]);

  ASSERT_TRUE(store->Save("", MakePeer("moving", "old-home:1")).ok());
  ASSERT_TRUE(store->Save("", MakePeer("renamed", "r:1")).ok());
  ASSERT_TRUE(store->Save("", MakePeer("removed", "gone:1")).ok());
  // What a person does while the three fetches wait for their peers:
  ASSERT_TRUE(store->Save("", MakePeer("moving", "new-home:1")).ok());
  ASSERT_TRUE(store->Save("renamed", MakePeer("renamed later", "r:1")).ok());
  ASSERT_TRUE(*store->Delete("removed"));
  // Snapshot, so the failed fetches can be shown to write nothing.
  const std::string before = PeerFile();

  struct Case {
    std::string name;
    std::string from;
    // Points at the sentinel the failure must match through status().Is.
    const base::Sentinel* error;
  } cases[] = {
      {"moving", "old-home:1", &kErrPeerMoved},
      {"renamed", "r:1", &kErrNoPeer},
      {"removed", "gone:1", &kErrNoPeer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<FetchedKey> fetched = store->SetFetchedKey(c.name, c.from, pems_[0], "CSU / X");
    ASSERT_FALSE(fetched.ok());
    EXPECT_TRUE(fetched.status().Is(*c.error)) << fetched.status().message();
  }
  EXPECT_EQ(PeerFile(), before);
  EXPECT_EQ(Names(store->List()),
            (std::vector<std::string>{"lab", "moving", "renamed later"}));
  EXPECT_EQ(store->Get("moving")->address, "new-home:1");
  // The moved peer did not get the key fetched from its old address.
  EXPECT_FALSE(store->KeyFor("new-home:1"));
  // A PEM that does not parse is refused and the current key stays.
  EXPECT_FALSE(store->SetFetchedKey("lab", "lab:1", "not a key", "").ok());
  EXPECT_EQ(store->Get("lab")->kid, kids_[1]);
}

// Every new sender becomes a learned peer; beyond the most kept, the learned
// peer seen longest ago makes room. What a person gave (a peer saved, a
// name, a key) is never dropped.
TEST_F(PeerStoreTest, LearnedPeersAreCappedOldestSeenFirstAndPersonsPeersStay) {
  // The second argument caps learned peers at 3.
  base::Result<std::unique_ptr<Store>> opened = Store::Open(path_, 3);
  ASSERT_TRUE(opened.ok());
  std::unique_ptr<Store> store = std::move(*opened);
  ASSERT_TRUE(store->Save("", MakePeer("person's, keyless", "p:1")).ok());
  for (const char* address : {"l1:1", "l2:1", "l3:1", "named:1", "fetched:1"}) {
    store->Remember(address, "");
    // The pause gives each learned peer a distinct last_seen, so which is oldest is clear.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Five learned, three kept: l1 and l2 were seen longest ago.
  EXPECT_EQ(Names(store->List()), (std::vector<std::string>{"fetched:1", "named:1", "l3:1",
                                                            "person's, keyless"}));
  // A learned peer a person names or gives a key to is the person's now.
  ASSERT_TRUE(store->Save("named:1", MakePeer("Named by a person", "named:1")).ok());
  // A fetched key does the same for "fetched:1".
  ASSERT_TRUE(store->SetFetchedKey("fetched:1", "fetched:1", pems_[0], "").ok());
  store->Remember("l3:1", "");  // seen again: now the newest of the learned
  // Of the learned peers only l3:1 is left; with three more, the cap drops l3:1, the one seen
  // longest ago.
  for (const char* address : {"n1:1", "n2:1", "n3:1"}) {
    store->Remember(address, "CSU / N");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Names(store->List()),
            (std::vector<std::string>{"CSU / N (3)", "CSU / N (2)", "CSU / N", "fetched:1",
                                      "Named by a person", "person's, keyless"}));
  // The mark survives a restart; a smaller cap applies at once.
  store.reset();
  // Learned peers are marked in the file.
  EXPECT_NE(PeerFile().find("\"learned\": true"), std::string::npos);
  // Reopening with a cap of 1 keeps only the newest learned peer, "CSU / N (3)".
  opened = Store::Open(path_, 1);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(Names((*opened)->List()),
            (std::vector<std::string>{"CSU / N (3)", "fetched:1", "Named by a person",
                                      "person's, keyless"}));
}

// Files written before learned peers were marked hold only peers a person
// may have typed in: none of them is taken for a learned one.
TEST_F(PeerStoreTest, PeersOfOlderFilesAreNeverDropped) {
  WritePeerFile(R"({"peers": [
    {"name": "a:1", "address": "a:1", "last_seen": "2020-01-01T00:00:00Z"},
    {"name": "b:1", "address": "b:1", "last_seen": "2020-01-01T00:00:00Z"}
  ]})");
  // A cap of 1 learned peer, with two peers from a file that has no learned marks.
  base::Result<std::unique_ptr<Store>> store = Store::Open(path_, 1);
  ASSERT_TRUE(store.ok());
  (*store)->Remember("c:1", "");
  (*store)->Remember("d:1", "");
  // c:1 made way for d:1; a:1 and b:1 are never counted as learned and stay, sorted by name at
  // their shared time.
  EXPECT_EQ(Names((*store)->List()), (std::vector<std::string>{"d:1", "a:1", "b:1"}));
}

TEST_F(PeerStoreTest, ConcurrentUseKeepsTheDirectoryAndFileWhole) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Four threads each learn, save, look up, list and delete at once.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread cycles through five addresses of its own, node-t:1 to node-t:5.
        const std::string address = "node-" + std::to_string(t) + ":" + std::to_string(1 + i % 5);
        // One label per thread, so its five learned peers become "CSU / Tt", "CSU / Tt (2)" and so
        // on.
        store->Remember(address, "CSU / T" + std::to_string(t));
        Peer peer = MakePeer("saved-" + std::to_string(t), address);
        // Every other save carries a key, switching the saved peer between key and no key.
        if (i % 2 == 0) peer.public_key_pem = pems_[t % 2];
        if (!store->Save("", peer).ok()) ++failures;
        (void)store->KeyFor(address);
        (void)store->NameFor(address);
        (void)store->List();
        // The last delete happens at i = 40; later rounds save the peer again, so it exists at the
        // end.
        if (i % 10 == 0 && !store->Delete("saved-" + std::to_string(t)).ok()) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each thread learned five addresses under one label and kept one saved peer.
  EXPECT_EQ(store->List().size(), 24u);
  auto reopened = OpenStore();
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->Warnings().empty());
  EXPECT_EQ(reopened->List().size(), 24u);
  // Concurrent writes leave no temporary files behind.
  EXPECT_EQ(FilesInRoot(), std::vector<std::string>{"qarv-peers.json"});
}

// Writes that overlap may be shared, but none may return before the file
// holds its change.
TEST_F(PeerStoreTest, EveryChangeIsInTheFileWhenItsCallReturns) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // One new address per call: 4 × 25 = 100 in all.
        const std::string address = "node-" + std::to_string(t) + "-" + std::to_string(i) + ":1";
        store->Remember(address, "");
        // The file is read right after Remember returns; any miss counts against the change being
        // written before return.
        if (PeerFile().find("\"address\": \"" + address + "\"") == std::string::npos) ++missing;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  auto reopened = OpenStore();
  ASSERT_TRUE(reopened);
  // Every learned peer is in the file, whatever writes overlapped.
  EXPECT_EQ(reopened->List().size(), 100u);
}

}  // namespace
}  // namespace peers
