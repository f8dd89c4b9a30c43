// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "nodeapp/internal.h"
#include "tests/support/temp_dir.h"

namespace nodeapp {
namespace {

namespace fs = std::filesystem;

// Under the common soft limit of 1024 descriptors the node must run out of
// connection slots before it runs out of descriptors: the files and the
// outbound client need theirs too.
TEST(ConnectionCapTest, LeavesDescriptorsForTheNodesOwnFiles) {
  struct Case {
    uint64_t descriptors;
    size_t threads;
    size_t want;
  };
  // The second argument, 1024, stays fixed and the rows vary the descriptor limit and thread
  // count: 1024 descriptors with 8 threads are expected to give 832, and a huge or unlimited limit
  // gives 1024 back, so the fixed argument acts as a ceiling. The smallest rows show the floor:
  // 300 descriptors with 16 threads leave 44, and 100 with 8 still give 1, not zero.
  const Case cases[] = {
      {1024, 8, 1024 - 128 - 64},
      {1048576, 8, 1024},
      {UINT64_MAX, 8, 1024},
      {300, 16, 44},
      {100, 8, 1},
  };
  for (const Case& c : cases) {
    // Failures then name the descriptor count of the row that broke.
    SCOPED_TRACE(c.descriptors);
    EXPECT_EQ(connectionCap(c.descriptors, 1024, c.threads), c.want);
  }
}

// Changes the process-wide RLIMIT_NOFILE and puts it back at the end, so later tests in the same
// process see the limit they started with.
TEST(ConnectionCapTest, SoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // The soft limit may not exceed the hard one, so the lowered value is capped at rlim_max; 256
  // leaves room for the raise to be observable.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const uint64_t raised = raiseDescriptorLimit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  // An unlimited hard limit is expected to come back as UINT64_MAX rather than as RLIM_INFINITY's
  // own value.
  EXPECT_EQ(raised, after.rlim_cur == RLIM_INFINITY ? UINT64_MAX : after.rlim_cur);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST(SplitListTest, TrimsAndDropsEmptyPieces) {
  // Rows pin the rules: blank-only and comma-only texts give no pieces, blanks inside a piece stay
  // ("a b"), and duplicates and order are kept ("b,a,b").
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"", {}},
      {"  \t ", {}},
      {",,", {}},
      {"a", {"a"}},
      {" example.org , 10.0.0.5,, localhost ,", {"example.org", "10.0.0.5", "localhost"}},
      {"a b,c", {"a b", "c"}},
      {"b,a,b", {"b", "a", "b"}},
  };
  for (const auto& [text, pieces] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(splitList(text), pieces);
  }
}

// base_ plays the directory beside the binary and data_ the qarv-node-data directory inside it,
// which does not exist until a test or adoption creates it.
class AdoptTest : public ::testing::Test {
 protected:
  void SetUp() override { data_ = base_ + "/qarv-node-data"; }

  // Names are relative to base_, so "records/ping_request/saved.json" needs its directories
  // created first.
  void put(const std::string& name, const std::string& content = "x") {
    ASSERT_TRUE(base::WriteFile(base_ + "/" + name, content, 0644).ok());
  }
  // Only file names go into the set, so listings compare without regard to order or to the
  // temporary directory's path.
  static std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }

  // temp_ is declared before base_, so it is constructed first and temp_.path() is valid when
  // base_ is initialised.
  testsupport::TempDir temp_{"adopt-test"};
  const std::string base_ = temp_.path();
  std::string data_;
};

// The expected order is key, certificate, then frame log, neither alphabetical nor the order the
// files were written; a file without the prefix stays behind.
TEST_F(AdoptTest, FlatLayoutMovesInOrder) {
  put("qarv-frames.jsonl", "{}\n");
  put("qarv-cert.pem", "cert");
  put("qarv-key.pem", "key");
  put("unrelated.txt");
  Adoption adoption = adoptFlatFiles(base_, data_);
  ASSERT_TRUE(adoption.status.ok()) << adoption.status.message();
  EXPECT_EQ(adoption.moved,
            (std::vector<std::string>{"qarv-key.pem", "qarv-cert.pem", "qarv-frames.jsonl"}));
  EXPECT_EQ(listing(data_),
            (std::set<std::string>{"qarv-key.pem", "qarv-cert.pem", "qarv-frames.jsonl"}));
  // The base directory keeps only the new data directory and the unrelated file.
  EXPECT_EQ(listing(base_), (std::set<std::string>{"qarv-node-data", "unrelated.txt"}));
  EXPECT_EQ(*base::ReadFile(data_ + "/qarv-key.pem"), "key");
  struct stat st{};
  ASSERT_EQ(::stat(data_.c_str(), &st), 0);
  // Masking with 0777 compares the permission bits alone; the data directory is expected to be
  // created with mode 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(AdoptTest, EveryEntryIncludingTheRecordsTreeAndLinks) {
  for (const char* name : {"qarv-key.pem", "qarv-cert.pem", "qarv-node.json", "qarv-peers.json"}) {
    put(name);
  }
  fs::create_directories(base_ + "/records/ping_request");
  put("records/ping_request/saved.json", "{}");
  // A link is moved as a link, even one that points nowhere.
  fs::create_symlink("/nonexistent/frames", base_ + "/qarv-frames.jsonl");
  Adoption adoption = adoptFlatFiles(base_, data_);
  ASSERT_TRUE(adoption.status.ok()) << adoption.status.message();
  // The records tree is moved as one entry, after the flat files, in the fixed order key,
  // certificate, node, frame log, peers.
  EXPECT_EQ(adoption.moved,
            (std::vector<std::string>{"qarv-key.pem", "qarv-cert.pem", "qarv-node.json",
                                      "qarv-frames.jsonl", "qarv-peers.json", "records"}));
  EXPECT_EQ(*base::ReadFile(data_ + "/records/ping_request/saved.json"), "{}");
  // is_symlink does not follow the link, so it holds even though the target does not exist.
  EXPECT_TRUE(fs::is_symlink(data_ + "/qarv-frames.jsonl"));
}

// Two phases: first no key in the base directory, then a key there while the data directory
// already holds its own.
TEST_F(AdoptTest, NothingMovesWithoutKeyOrIntoADataDirectoryWithAKey) {
  put("qarv-cert.pem");
  put("qarv-frames.jsonl");
  Adoption adoption = adoptFlatFiles(base_, data_);
  ASSERT_TRUE(adoption.status.ok());
  EXPECT_TRUE(adoption.moved.empty());
  EXPECT_FALSE(fs::exists(data_)) << "without a key the data directory is left to the identity";

  // The data directory's own key must survive, and the base directory's key must stay where it is,
  // unmoved and unread into the data directory.
  put("qarv-key.pem", "old key");
  fs::create_directory(data_);
  ASSERT_TRUE(base::WriteFile(data_ + "/qarv-key.pem", "the node's key", 0600).ok());
  adoption = adoptFlatFiles(base_, data_);
  ASSERT_TRUE(adoption.status.ok());
  EXPECT_TRUE(adoption.moved.empty());
  EXPECT_EQ(listing(data_), std::set<std::string>{"qarv-key.pem"});
  EXPECT_EQ(*base::ReadFile(data_ + "/qarv-key.pem"), "the node's key");
  EXPECT_EQ(listing(base_).count("qarv-key.pem"), 1u);
}

// A start that could not move the key left an empty data directory behind
// (so did earlier builds); the key still waits in the base directory and
// must be adopted, not replaced by a new one.
TEST_F(AdoptTest, KeyLeftBehindByAFailedStartIsAdoptedIntoTheEmptyDataDirectory) {
  // The pre-existing empty data directory is not treated as a finished adoption: key and
  // certificate are expected to move into it.
  put("qarv-key.pem", "key");
  put("qarv-cert.pem", "cert");
  fs::create_directory(data_);
  Adoption adoption = adoptFlatFiles(base_, data_);
  ASSERT_TRUE(adoption.status.ok()) << adoption.status.message();
  EXPECT_EQ(adoption.moved, (std::vector<std::string>{"qarv-key.pem", "qarv-cert.pem"}));
  EXPECT_EQ(*base::ReadFile(data_ + "/qarv-key.pem"), "key");
}

// The data directory gets its name only once everything is in it: a start
// that stopped part-way leaves the entries gathered so far, and the next
// start completes the move without overwriting any of them.
TEST_F(AdoptTest, AdoptionCutShortIsCompletedByTheNextStart) {
  // A staging directory named after the data directory plus ".adopting" already holds the key, as
  // a start that stopped part-way would leave it.
  fs::create_directory(data_ + ".adopting");
  ASSERT_TRUE(base::WriteFile(data_ + ".adopting/qarv-key.pem", "key", 0600).ok());
  put("qarv-cert.pem", "cert");
  put("qarv-frames.jsonl", "{}\n");
  Adoption adoption = adoptFlatFiles(base_, data_);
  ASSERT_TRUE(adoption.status.ok()) << adoption.status.message();
  // The key is not reported as moved since it was already staged; only the entries still in the
  // base directory are.
  EXPECT_EQ(adoption.moved, (std::vector<std::string>{"qarv-cert.pem", "qarv-frames.jsonl"}));
  EXPECT_EQ(listing(data_),
            (std::set<std::string>{"qarv-key.pem", "qarv-cert.pem", "qarv-frames.jsonl"}));
  // Afterwards the base directory holds only the data directory, so the staging directory is
  // expected to have been renamed into it.
  EXPECT_EQ(listing(base_), std::set<std::string>{"qarv-node-data"});
}

TEST_F(AdoptTest, FailedLookUpOfDataDirectoryIsReturned) {
  put("qarv-key.pem");
  put("plain-file");
  // The data directory's parent is a regular file, so looking it up fails with ENOTDIR, whose text
  // the status is expected to carry.
  Adoption adoption = adoptFlatFiles(base_, base_ + "/plain-file/qarv-node-data");
  EXPECT_FALSE(adoption.status.ok());
  EXPECT_NE(adoption.status.message().find("Not a directory"), std::string::npos)
      << adoption.status.message();
  EXPECT_TRUE(adoption.moved.empty());
}

TEST_F(AdoptTest, FailedRenameStopsWithWhatWasMoved) {
  // A rename cannot cross file systems; /dev/shm is a file system of its own
  // where the machine has one.
  struct stat tmp{}, shm{};
  // If /dev/shm is missing or shares a device with the temporary directory, a rename would succeed
  // and the failure could not be provoked.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(base_.c_str(), &tmp) != 0 ||
      tmp.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system to rename across";
  }
  // mkdtemp rewrites the X's in place, so pattern afterwards holds the directory actually created
  // and is what gets removed at the end.
  char pattern[] = "/dev/shm/adopt-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string other = std::string(pattern) + "/data";
  put("qarv-key.pem");
  Adoption adoption = adoptFlatFiles(base_, other);
  // The rename target is the staging path, other plus ".adopting", and the text after the last
  // colon is the system's EXDEV message.
  EXPECT_EQ(adoption.status.message(), "moving qarv-key.pem into " + other + ": rename " + base_ +
                                           "/qarv-key.pem " + other +
                                           ".adopting/qarv-key.pem: Invalid cross-device link");
  EXPECT_TRUE(adoption.moved.empty());
  EXPECT_TRUE(fs::exists(base_ + "/qarv-key.pem"));
  // No data directory that a later start would take for a finished one: it
  // tries again, and fails again while the key cannot move.
  EXPECT_FALSE(fs::exists(other));
  // A second attempt must fail the same way rather than find a half-made data directory and stop.
  adoption = adoptFlatFiles(base_, other);
  EXPECT_FALSE(adoption.status.ok());
  EXPECT_FALSE(fs::exists(other));
  fs::remove_all(pattern);
}

TEST(BannerTest, LinesInOrderThroughTheLogger) {
  std::vector<std::string> lines;
  // The logger hands each finished line, date prefix and newline included, to this callback.
  base::Logger logger([&lines](std::string_view line) { lines.emplace_back(line); });
  BannerValues values;
  values.title = "QARV node";
  values.label = "CSU / P:NODE-0A1B2C3D";
  values.port = 8443;
  values.advertise = "localhost:8443";
  values.short_kid = "0a1b2c3d";
  values.identity_dir = "/srv/node/qarv-node-data";
  // A zero frame count is still printed, as "0 replayed".
  values.frames = 0;
  // Only the file name of this path appears in the banner's frames line.
  values.frame_log_path = "/srv/node/qarv-node-data/qarv-frames.jsonl";
  values.endpoints = 28;
  values.records = 3;
  values.records_dir = "/srv/node/qarv-node-data/records";
  values.target = "localhost:8443";
  values.extra_lines = {"a", "b"};
  banner(logger, values);

  const std::vector<std::string> expected = {
      "QARV node CSU / P:NODE-0A1B2C3D",
      "  listening   https://localhost:8443/",
      "  advertising localhost:8443",
      "  signing     ES384, kid 0a1b2c3d",
      "  identity    /srv/node/qarv-node-data",
      "  frames      0 replayed from qarv-frames.jsonl",
      "  schemas     28 endpoints",
      "  records     3 in /srv/node/qarv-node-data/records",
      "  target      localhost:8443",
      "  a",
      "  b",
      "The certificate is self-signed, so the browser will warn once.",
  };
  ASSERT_EQ(lines.size(), expected.size());
  // "YYYY/MM/DD HH:MM:SS " is 10 + 1 + 8 + 1 = 20 characters, which is why each line is compared
  // from offset 20.
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(std::regex_search(lines[i], prefix)) << lines[i];
    // Each line the logger emits ends with its own newline.
    EXPECT_EQ(lines[i].substr(20), expected[i] + "\n");
  }
}

TEST(BannerTest, SaysWhenTheConsoleIsOpenBeyondLoopback) {
  struct Case {
    std::string beyond;
    // For loopback only, the second-to-last line is the target line, since no console line is
    // printed.
    std::string line;  // before the closing sentence; none for loopback only
  } cases[] = {
      {"", "  target      localhost:8443"},
      {"10.0.0.0/8, fd00::1", "  console     open to loopback and 10.0.0.0/8, fd00::1"},
      {"any", "  console     open to any client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beyond);
    std::vector<std::string> lines;
    // Drops the 20-character date and time prefix as each line arrives.
    base::Logger logger([&lines](std::string_view line) { lines.emplace_back(line.substr(20)); });
    BannerValues values;
    values.target = "localhost:8443";
    values.console_beyond = c.beyond;
    banner(logger, values);
    ASSERT_GE(lines.size(), 2u);
    // The last line is always the certificate sentence, so the console line, when there is one,
    // sits just before it.
    EXPECT_EQ(lines[lines.size() - 2], c.line + "\n");
  }
}

TEST(PrintIdentityTest, SixLabelledLinesThenThePublicKey) {
  const testsupport::TempDir dir("print-identity");
  // Loading from an empty temporary directory creates a fresh identity there.
  base::Result<identity::Identity> id =
      identity::LoadOrCreate({.dir = dir.path(), .node_type = "TMH"});
  ASSERT_TRUE(id.ok()) << id.status().message();
  std::ostringstream out;
  printIdentity(*id, out);

  // Six labels padded to twelve characters, then a blank line, then the PEM public key unchanged.
  const std::string expected = "node        TMH / " + id->node_id + "\n" +
                               "alg         ES384\n" +
                               "kid         " + id->kid + "\n" +
                               "fingerprint " + id->fingerprint + "\n" +
                               "key         " + dir.path() + "/qarv-key.pem\n" +
                               "cert        " + dir.path() + "/qarv-cert.pem (valid to " +
                               id->cert_not_after.Rfc3339Utc() + ")\n" +
                               "\n" + id->public_key_pem;
  EXPECT_EQ(out.str(), expected);
  // The certificate's expiry must be shown in RFC 3339 UTC form ending in Z.
  EXPECT_TRUE(std::regex_search(out.str(), std::regex(R"(\(valid to \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)\n)")));
  // rfind with position 0 returns 0 only when the text starts with the PEM header.
  EXPECT_EQ(id->public_key_pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
}

}  // namespace
}  // namespace nodeapp
