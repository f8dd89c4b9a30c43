// SPDX-License-Identifier: Apache-2.0

// The built program, run as a person runs it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "identity/identity.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Status stays -1 unless the child exited normally, so a crash or a failed spawn never looks like
// exit code 0.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, so a run that wrote nothing compares
// equal to "".
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program` with `args` in `cwd`, standard output and error captured.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& capture_dir) {
  // The capture files have fixed names, so each run overwrites the last one's output; a test that
  // runs the program twice sees only the second run here.
  const std::string out_path = capture_dir + "/stdout";
  const std::string err_path = capture_dir + "/stderr";
  const pid_t pid = testsupport::Spawn(program, args, {out_path, err_path, cwd});
  Outcome outcome;
  int wait_status = 0;
  // A failed spawn, a failed wait or a death by signal all leave status at -1.
  if (pid > 0 && ::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  }
  // Output is read only after the child has been reaped, so the files are complete.
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  return outcome;
}

// Only the entries directly in `dir`, as plain names; a set makes the comparisons independent of
// directory order, and a missing directory throws.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Log lines without their "YYYY/MM/DD HH:MM:SS " prefix; fails the test on a
// line without one.
std::vector<std::string> logLines(const std::string& err) {
  // The prefix is exactly 20 characters: "2024/01/02 03:04:05 " is 10 for the date, 1 space, 8 for
  // the time and 1 space.
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    // A line of 20 characters or fewer is kept whole; the EXPECT above has already flagged it.
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return lines;
}

class QarvnodeTest : public ::testing::Test {
 protected:
  // Every run uses work_ as its working directory, so anything the program writes relative to it
  // shows up in listing(work_).
  void SetUp() override {
    fs::create_directories(root_ + "/capture");
    fs::create_directories(root_ + "/work");
    work_ = root_ + "/work";
  }

  // Another `program` lets a test run a copy placed elsewhere, whose location changes the default
  // base directory.
  Outcome qarvnode(const std::vector<std::string>& args, const std::string& program = QARVNODE_PATH) {
    return run(program, args, work_, root_ + "/capture");
  }

  // Inside the system's temporary directory, which the program's rule for
  // its default base directory looks at.
  testsupport::TempDir temp_{"qarvnode-test"};
  // Declared after temp_, so it is initialised from the directory already created; swapping the
  // two members would read an unconstructed TempDir.
  const std::string root_ = temp_.path();
  std::string work_;
};

// A port on 127.0.0.1 held by this test while it lives.
class HeldPort {
 public:
  // Binding port 0 lets the kernel choose a port, and getsockname reads it back; port_ stays 0 if
  // any step fails, which the test asserts against.
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // listen keeps the port bound and in use for the object's life, so any bind of it by the
    // program would fail.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd_, 1) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(QarvnodeTest, PrintIdentityOnAnEmptyDirectory) {
  // The port is taken: printing the identity must not try to bind it.
  HeldPort held;
  ASSERT_NE(held.port(), 0);
  const std::string dir = work_ + "/node";
  Outcome outcome =
      qarvnode({"--data-dir", dir, "--port", std::to_string(held.port()), "--print-identity"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  // Exactly two log lines, key before cert, and no "created" line for qarv-node.json even though
  // the file appears.
  EXPECT_EQ(logLines(outcome.err), (std::vector<std::string>{"created " + dir + "/qarv-key.pem",
                                                             "created " + dir + "/qarv-cert.pem"}));
  EXPECT_EQ(listing(dir), (std::set<std::string>{"qarv-key.pem", "qarv-cert.pem", "qarv-node.json"}))
      << "no frame log, peer file or record directory";

  // The files the run left are loaded here so that the printed fields can be checked against their
  // real values.
  base::Result<identity::Identity> id = identity::LoadOrCreate({.dir = dir});
  ASSERT_TRUE(id.ok()) << id.status().message();
  const std::regex printout(
      "node        CSU / P:NODE-[0-9A-F]{8}\n"
      "alg         ES384\n"
      "kid         [0-9a-f]{16}\n"
      "fingerprint ([0-9a-f]{2}:){31}[0-9a-f]{2}\n"
      "key         [^\n]+\n"
      "cert        [^\n]+ \\(valid to \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\)\n"
      "\n"
      "-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+-----END PUBLIC KEY-----\n");
  EXPECT_TRUE(std::regex_match(outcome.out, printout)) << outcome.out;
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), "node        " + id->Label());
  EXPECT_NE(outcome.out.find("kid         " + id->kid + "\n"), std::string::npos);
  EXPECT_NE(outcome.out.find("fingerprint " + id->fingerprint + "\n"), std::string::npos);
  EXPECT_NE(outcome.out.find("key         " + dir + "/qarv-key.pem\n"), std::string::npos);
  EXPECT_NE(outcome.out.find("cert        " + dir + "/qarv-cert.pem (valid to " +
                             id->cert_not_after.Rfc3339Utc() + ")\n"),
            std::string::npos);
  // Everything after the first blank line must be exactly the public key PEM, with nothing
  // appended.
  EXPECT_EQ(outcome.out.substr(outcome.out.find("\n\n") + 2), id->public_key_pem);

  // The second run creates nothing and prints the same.
  const std::string first = outcome.out;
  // The single-dash and "=" spellings must be accepted too; an empty standard error shows that
  // this run created nothing.
  outcome = qarvnode({"-data-dir=" + dir, "-print-identity"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, first);
}

TEST_F(QarvnodeTest, InvalidPortsStopBeforeAnythingIsCreated) {
  // 4294967297 is 2^32 + 1, which would become 1 if the value were cut to 32 bits; it must still
  // be refused.
  for (const std::string port : {"0", "-1", "65536", "4294967297"}) {
    SCOPED_TRACE(port);
    Outcome outcome = qarvnode({"--port", port, "--data-dir", work_ + "/node"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "qarvnode: --port " + port + " is not a valid port\n");
    // An empty working directory shows that the check ran before the data directory was made.
    EXPECT_TRUE(listing(work_).empty());
  }
}

// Values that would go into the headers of every delivery, or open the API
// wider than asked, stop the start with a message naming them.
TEST_F(QarvnodeTest, UnsafeOptionValuesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--advertise", "node-a:8443\r\nX-Injected: 1"},
       "--advertise: \"node-a:8443\\r\\nx-injected: 1\" is not a host:port address"},
      {{"--advertise", "trusted.example@10.0.0.1:8443"},
       "--advertise: \"trusted.example@10.0.0.1:8443\" is not a host:port address"},
      {{"--peer", "peer\tb:8443"}, "--peer: \"peer\\tb:8443\" is not a host:port address"},
      {{"--allow-api", "any,bogus"},
       "--allow-api: \"bogus\" is not an IP address, a network or \"any\""},
      {{"--allow-api", "10.0.0.1/-0"},
       "--allow-api: \"10.0.0.1/-0\" is not an IP address, a network or \"any\""},
      {{"--frame-memory", "0"}, "--frame-memory 0 is not a valid size: 1 to 1048576 MiB"},
      {{"--frame-memory", "1048577"},
       "--frame-memory 1048577 is not a valid size: 1 to 1048576 MiB"},
      {{"--node-id", "P:X\r\nX-Injected: 1"},
       "identity: node id \"P:X\\r\\nX-Injected: 1\" must not contain control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = c.args;
    // Port 1 keeps the option under test as the only bad value; the directory is removed after
    // each case so that no case sees another's files.
    args.insert(args.end(), {"--data-dir", work_ + "/node", "--port", "1"});
    Outcome outcome = qarvnode(args);
    EXPECT_EQ(outcome.status, 1);
    // The message may be the first line of standard error or a later one, so both positions are
    // accepted.
    EXPECT_EQ(outcome.err.rfind("qarvnode: " + c.error, 0) == 0 ||
                  outcome.err.find("\nqarvnode: " + c.error) != std::string::npos,
              true)
        << outcome.err;
    fs::remove_all(work_ + "/node");
  }
}

TEST_F(QarvnodeTest, UnknownOptionAndHelpPrintUsageAndFail) {
  Outcome outcome = qarvnode({"--bogus", "--print-identity"});
  EXPECT_EQ(outcome.status, 1);
  // The flag is reported as "-bogus" with a single dash, although it was given as "--bogus".
  EXPECT_EQ(outcome.err.rfind("flag provided but not defined: -bogus\nUsage: qarvnode [options]\n", 0),
            0u)
      << outcome.err;
  const std::string last = "qarvnode: flag provided but not defined: -bogus\n";
  ASSERT_GT(outcome.err.size(), last.size());
  // The same error is repeated as the last line, with the program's name in front.
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - last.size()), last);

  // Asking for help also exits with status 1 and prints usage to standard error.
  outcome = qarvnode({"-h"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.rfind("Usage: qarvnode [options]\n  --port int ", 0), 0u) << outcome.err;
  EXPECT_NE(outcome.err.find("  --print-identity       create or load the identity, print it and exit\n"
                             "  --allow-api string     "),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("comma separated, or \"any\"\n  --scenario string      run the "),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("  --junit string         write a JUnit XML report of the scenario "
                             "run to this file\n  --frame-memory int     "),
            std::string::npos)
      << outcome.err;
  // Help text wraps, so each check spans the end of one option's text and the start of the next to
  // pin down their order.
  EXPECT_NE(outcome.err.find("stay in the frame log (default 256)\nqarvnode: flag: help requested\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(listing(work_).empty());
}

TEST_F(QarvnodeTest, ProgramInTemporaryDirectoryAdoptsFlatFilesOfTheWorkingDirectory) {
  // A copy of the program inside the temporary directory takes the working
  // directory as its base, where a flat layout waits to be adopted.
  const std::string program = root_ + "/bin/qarvnode";
  // The copy lies under the system's temporary directory, which makes the program take its working
  // directory as the base.
  fs::create_directories(root_ + "/bin");
  fs::copy_file(QARVNODE_PATH, program);
  // A flat layout of type TMH is created directly in the working directory, as an older layout
  // would have left it.
  base::Result<identity::Identity> flat =
      identity::LoadOrCreate({.dir = work_, .node_type = "TMH"});
  ASSERT_TRUE(flat.ok()) << flat.status().message();

  Outcome outcome = qarvnode({"--print-identity"}, program);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string data = work_ + "/qarv-node-data";
  // The files are moved in a fixed order: key, then certificate, then the node file.
  EXPECT_EQ(logLines(outcome.err),
            (std::vector<std::string>{"moved qarv-key.pem into " + data,
                                      "moved qarv-cert.pem into " + data,
                                      "moved qarv-node.json into " + data}));
  // After adoption, the data directory is the only entry left in the base directory.
  EXPECT_EQ(listing(work_), std::set<std::string>{"qarv-node-data"});
  EXPECT_NE(outcome.out.find("kid         " + flat->kid + "\n"), std::string::npos);
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), "node        " + flat->Label());
  EXPECT_NE(outcome.out.find("key         " + data + "/qarv-key.pem\n"), std::string::npos);

  // --data-dir given: no adoption, whatever lies in the base directory.
  fs::copy_file(data + "/qarv-key.pem", work_ + "/qarv-key.pem");
  fs::remove_all(data);
  outcome = qarvnode({"--print-identity", "--data-dir", work_ + "/elsewhere"}, program);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(fs::exists(work_ + "/qarv-key.pem"));
}

}  // namespace
