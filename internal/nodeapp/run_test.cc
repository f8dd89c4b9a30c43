// SPDX-License-Identifier: Apache-2.0

// Run in this process with a set-up hook: what the hook is given, what its
// changes and lines do, and what its error does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/data_files.h"
#include "catalog/catalog.h"
#include "frames/frames.h"
#include "httpapi/server.h"
#include "identity/identity.h"
#include "nodeapp/internal.h"
#include "tests/support/https_call.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_dir.h"

namespace nodeapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A port of 0 means none was found; the test is marked failed but carries on with it.
int freePort() {
  const int port = testsupport::FreeLoopbackPort();
  EXPECT_NE(port, 0) << "no free port on 127.0.0.1";
  return port;
}

// Whether the port can be bound on all interfaces, as the node binds it.
bool portFree(int port) {
  // Binds the wildcard address like the node does, so a node listening on the port makes the bind
  // fail; the socket is closed at once, freeing the port again.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// Runs with standard error going to a file and the termination signals
// blocked in this thread, so that one sent to the process reaches only the
// node's own wait for it.
class RunTest : public ::testing::Test {
 protected:
  // The mask is changed before Run starts its threads, which inherit the blocked set; the old mask
  // is kept for TearDown.
  void SetUp() override {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
    // Standard error is duplicated first so TearDown can put it back after it is pointed at the
    // log file.
    saved_stderr_ = ::dup(2);
    const int log = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 2);
    ::close(log);
  }
  // Undoes SetUp in reverse: standard error first, then the signal mask.
  void TearDown() override {
    ::dup2(saved_stderr_, 2);
    ::close(saved_stderr_);
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

  // Every run uses the temporary data directory and the given port, so tests never touch a
  // directory beside the test binary.
  base::Status run(int port, const nodeapp::Setup& setup) {
    return nodeapp::Run({"--data-dir", dir_ + "/data", "--port", std::to_string(port)},
                        {.name = "qarvnode",
                         .title = "QARV node",
                         .default_port = 8443,
                         .data_dir_name = "qarv-node-data",
                         .adopt_flat = true,
                         .setup = setup});
  }

  // Log lines without their date and time.
  std::vector<std::string> lines() const {
    // The whole file is read again on each call, so lines written since the last call are
    // included.
    std::ifstream in(dir_ + "/stderr");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(20));
    return out;
  }
  bool awaitLine(const std::string& wanted) const {
    // Polls up to 1000 times at 20 ms, giving the node about 20 seconds to print the line.
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& line : lines()) {
        if (line == wanted) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // temp_ is declared before dir_ so the directory exists when dir_ takes its path.
  testsupport::TempDir temp_{"nodeapp-run"};
  const std::string dir_ = temp_.path();
  sigset_t previous_mask_;
  int saved_stderr_ = -1;
};

TEST_F(RunTest, HookErrorStopsBeforeThePortIsBound) {
  const int port = freePort();
  bool called = false;
  const base::Status status = run(port, [&](Env& env) -> base::Result<std::vector<std::string>> {
    called = true;
    // The port is still free while the hook runs, so the hook runs before the node binds it.
    EXPECT_TRUE(portFree(port));
    return base::Status::Error("setup: not today");
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(status.message(), "setup: not today");
  EXPECT_TRUE(portFree(port));
  // The stores were open when the hook ran.
  EXPECT_TRUE(fs::exists(dir_ + "/data/" + std::string(base::kFrameLogFile)));
  // No line starts with the banner title, so no banner was printed.
  for (const std::string& line : lines()) EXPECT_NE(line.rfind("QARV node", 0), 0u) << line;
}

TEST_F(RunTest, HookSeesTheNodeAndItsRoutesAndLinesAreUsed) {
  const int port = freePort();
  Env seen;
  httpapi::Config config_seen;
  std::promise<void> hooked;
  const nodeapp::Setup setup = [&](Env& env) -> base::Result<std::vector<std::string>> {
    // Copies are taken before the hook sets routes, so config_seen shows the configuration as the
    // node built it.
    seen = env;
    config_seen = *env.config;
    // Lets the test read seen and config_seen only once the hook has written them.
    hooked.set_value();
    env.config->routes = [](httpapi::Router& router) {
      return router.Handle("GET /hello", [](httpapi::Request&) {
        httpapi::Response w;
        w.Write("hi from the hook");
        return w;
      });
    };
    return std::vector<std::string>{"a", "b"};
  };
  // Run blocks until a termination signal, so it runs on its own thread.
  std::future<base::Status> ran = std::async(std::launch::async, [&] { return run(port, setup); });
  // The certificate sentence closes the banner, so seeing it means the hook has returned and the
  // banner is out.
  ASSERT_TRUE(awaitLine("The certificate is self-signed, so the browser will warn once."));
  hooked.get_future().wait();

  // Everything the hook got points at what the node serves with.
  ASSERT_NE(seen.identity, nullptr);
  EXPECT_EQ(config_seen.identity, seen.identity);
  EXPECT_EQ(config_seen.catalog, seen.catalog);
  EXPECT_EQ(config_seen.frames, seen.frames);
  EXPECT_EQ(config_seen.peers, seen.peers);
  EXPECT_EQ(config_seen.records, seen.records);
  EXPECT_EQ(config_seen.logger, seen.logger);
  EXPECT_NE(config_seen.client, nullptr);
  EXPECT_EQ(config_seen.default_port, port);
  EXPECT_EQ(config_seen.advertise, "localhost:" + std::to_string(port));
  EXPECT_EQ(config_seen.default_peer, config_seen.advertise);
  EXPECT_FALSE(config_seen.started.is_zero);
  // Before the hook, no routes, responder or web setting are present in the configuration.
  EXPECT_FALSE(config_seen.routes);
  EXPECT_FALSE(config_seen.responder);
  EXPECT_FALSE(config_seen.web.has_value());
  EXPECT_EQ(seen.frames->LogPath(), seen.identity->dir + "/" + std::string(base::kFrameLogFile));

  const testsupport::HttpsAnswer hello =
      testsupport::HttpsGet(testsupport::LoopbackUrl(port, "/hello"));
  EXPECT_TRUE(hello.ok()) << hello.error;
  EXPECT_EQ(hello.body, "hi from the hook");

  const std::vector<std::string> banner = lines();
  ASSERT_GE(banner.size(), 4u);
  // The last four lines are the target line, the hook's two lines, then the closing sentence.
  EXPECT_EQ(banner[banner.size() - 4], "  target      localhost:" + std::to_string(port));
  EXPECT_EQ(banner[banner.size() - 3], "  a");
  EXPECT_EQ(banner[banner.size() - 2], "  b");

  ::kill(::getpid(), SIGTERM);
  // The signal, blocked in the test thread, reaches the node's wait; the run must end within 10
  // seconds.
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ran.get().ok());
  EXPECT_EQ(lines().back(), "terminated received, shutting down");
  EXPECT_TRUE(portFree(port));
}

}  // namespace
}  // namespace nodeapp
