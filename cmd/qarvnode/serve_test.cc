// SPDX-License-Identifier: Apache-2.0

// The built program serving: the banner, frames between two real nodes over
// TLS on loopback, shutdown by signal, a port in use, and a restart that
// replays the frame log. Every node runs in a temporary directory on a free
// port of 127.0.0.1 and is stopped by the test that started it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node_process.h"
#include "tests/support/https_call.h"

namespace {

namespace fs = std::filesystem;
using namespace qarvnode_test;

using Answer = testsupport::HttpsAnswer;

// One HTTPS exchange with a node, its self-signed certificate accepted.
Answer call(const std::string& method, int port, const std::string& path,
            const std::string& body = "") {
  Answer answer = testsupport::HttpsCall({.method = method,
                                          .url = testsupport::LoopbackUrl(port, path),
                                          .body = body,
                                          .headers = {"Content-Type: application/json"},
                                          .timeout = 20s});
  EXPECT_TRUE(answer.ok()) << method << " " << path << ": " << answer.error;
  return answer;
}

// The text member `key` of the JSON object `json` ("" when absent).
std::string text(const std::string& json, std::string_view pointer) {
  simdjson::dom::parser parser;
  std::string_view value;
  if (parser.parse(json).at_pointer(pointer).get(value) != simdjson::SUCCESS) return "";
  return std::string(value);
}
// The JSON text of the value at `pointer`, minified ("" when absent).
std::string member(const std::string& json, std::string_view pointer) {
  simdjson::dom::parser parser;
  simdjson::dom::element value;
  if (parser.parse(json).at_pointer(pointer).get(value) != simdjson::SUCCESS) return "";
  return simdjson::minify(value);
}

using ServeTest = NodeDirTest;

TEST_F(ServeTest, BannerTerminationAndRestartReplayingTheLog) {
  const int port = freePort();
  const std::string dir = root_ + "/a";
  const std::string port_text = std::to_string(port);
  std::string sent_id;
  {
    Node node(dir, {"--port", port_text});
    ASSERT_TRUE(node.AwaitServing()) << node.Log();
    const std::vector<std::string> lines = node.Lines();
    ASSERT_GE(lines.size(), 12u);
    // created key, created certificate, then the banner.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("QARV node CSU / P:NODE-[0-9A-F]{8}")))
        << lines[2];
    EXPECT_EQ(lines[3], "  listening   https://localhost:" + port_text + "/");
    EXPECT_EQ(lines[4], "  advertising localhost:" + port_text);
    EXPECT_EQ(lines[7], "  frames      0 replayed from qarv-frames.jsonl");
    EXPECT_EQ(lines[10], "  target      localhost:" + port_text);

    // A frame to a peer that is down is recorded all the same.
    const int down = freePort();
    Answer sent = call("POST", port, "/api/send",
                       "{\"peer\":\"127.0.0.1:" + std::to_string(down) +
                           "\",\"message\":{\"head\":{\"record_type\":\"ping\"}}}");
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_NE(sent.body.find("\"ok\":false"), std::string::npos) << sent.body;
    sent_id = text(sent.body, "/frame/id");
    ASSERT_FALSE(sent_id.empty()) << sent.body;

    node.Signal(SIGTERM);
    EXPECT_EQ(node.ExitStatus(), 0) << node.Log();
    EXPECT_EQ(node.Lines().back(), "terminated received, shutting down");
  }
  {
    Node node(dir, {"--port", port_text});
    ASSERT_TRUE(node.AwaitServing()) << node.Log();
    EXPECT_TRUE(node.AwaitLine([](const std::string& line) {
      return line == "  frames      1 replayed from qarv-frames.jsonl";
    }));
    Answer frame = call("GET", port, "/api/frames/" + sent_id);
    EXPECT_EQ(frame.status, 200) << frame.body;
    EXPECT_EQ(text(frame.body, "/frame/verification"), "self");
    node.Signal(SIGTERM);
    EXPECT_EQ(node.ExitStatus(), 0) << node.Log();
  }
}

// Started with standard error closed ("2>&-"), the node must not take the
// frame log for its standard error: every line of the log is a frame.
TEST_F(ServeTest, ClosedStandardErrorKeepsLogLinesOutOfTheFrameLog) {
  const int port = freePort();
  const std::string dir = root_ + "/a";
  const pid_t pid = testsupport::Spawn(QARVNODE_PATH, {"--data-dir", dir, "--port", std::to_string(port)},
                                {.close_stderr = true});
  ASSERT_GT(pid, 0);
  // No log to watch: the node serves once its identity endpoint answers.
  bool serving = false;
  for (const auto end = Clock::now() + 20s; !serving && Clock::now() < end;) {
    serving = testsupport::HttpsGet(testsupport::LoopbackUrl(port, "/api/identity")).ok();
    if (!serving) std::this_thread::sleep_for(50ms);
  }
  if (serving) {
    const Answer sent = call("POST", port, "/api/send",
                             "{\"peer\":\"127.0.0.1:" + std::to_string(freePort()) +
                                 "\",\"message\":{\"head\":{\"record_type\":\"ping\"}}}");
    EXPECT_EQ(sent.status, 200) << sent.body;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(serving) << "the node did not serve";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::istringstream log(slurp(dir + "/qarv-frames.jsonl"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("{\"payload\":{\"head\"", 0), 0u) << lines[0];
}

TEST_F(ServeTest, PortInUseEndsWithStatusOne) {
  // Held on all interfaces, as the node would take it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  Node node(root_ + "/a", {"--port", port});
  EXPECT_EQ(node.ExitStatus(), 1) << node.Log();
  ::close(fd);
  const std::string log = node.Log();
  const std::string fatal = "qarvnode: listen on :" + port + ": ";
  const size_t last_line = log.rfind('\n', log.size() - 2) + 1;
  EXPECT_EQ(log.compare(last_line, fatal.size(), fatal), 0) << log;
  EXPECT_EQ(log.find("QARV node"), std::string::npos) << "no banner before the port is bound";
}

TEST_F(ServeTest, InterruptWithAnOpenEventStreamWaitsFiveSeconds) {
  const int port = freePort();
  Node node(root_ + "/a", {"--port", std::to_string(port)});
  ASSERT_TRUE(node.AwaitServing()) << node.Log();

  // An event stream, as the console keeps one open; it ends when the node
  // cuts it.
  std::string stream;
  std::thread watcher([&] {
    stream = testsupport::HttpsCall({.url = testsupport::LoopbackUrl(port, "/api/events"),
                                     .timeout = 30s})
                 .body;
  });
  // Give the stream time to be established before the signal.
  std::this_thread::sleep_for(500ms);

  const auto interrupted = Clock::now();
  node.Signal(SIGINT);
  const int status = node.ExitStatus(20s);
  const auto waited = Clock::now() - interrupted;
  watcher.join();

  EXPECT_EQ(status, 0) << node.Log();
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(stream.rfind(": connected\n\n", 0), 0u) << stream;
  const std::vector<std::string> lines = node.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "interrupt received, shutting down");
  EXPECT_EQ(lines.back(), "shutdown: context deadline exceeded");
}

TEST_F(ServeTest, TwoNodesExchangeAPingAndItsAnswer) {
  const int port_a = freePort();
  const int port_b = freePort();
  Node a(root_ + "/a", {"--port", std::to_string(port_a)});
  Node b(root_ + "/b", {"--port", std::to_string(port_b), "--node-type", "TMH"});
  ASSERT_TRUE(a.AwaitServing()) << a.Log();
  ASSERT_TRUE(b.AwaitServing()) << b.Log();
  const std::string address_a = "localhost:" + std::to_string(port_a);
  const std::string address_b = "localhost:" + std::to_string(port_b);

  // A sends the catalogue's ping request to B.
  const Answer example = call("GET", port_a, "/api/example/ping_request");
  ASSERT_EQ(example.status, 200) << example.body;
  const Answer sent = call("POST", port_a, "/api/send",
                           "{\"peer\":\"" + address_b + "\",\"message\":" + example.body + "}");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_NE(sent.body.find("\"ok\":true"), std::string::npos) << sent.body;
  const std::string request_id = text(sent.body, "/frame/id");
  const Answer identity_b = call("GET", port_b, "/api/identity");
  EXPECT_EQ(text(sent.body, "/frame/peer/cert_fingerprint"),
            text(identity_b.body, "/fingerprint"));

  // B holds it as "no-key", unread, and has learned A under its label.
  const Answer list_b = call("GET", port_b, "/api/frames");
  ASSERT_EQ(list_b.status, 200) << list_b.body;
  EXPECT_EQ(text(list_b.body, "/frames/0/direction"), "received");
  EXPECT_EQ(text(list_b.body, "/frames/0/verification"), "no-key");
  EXPECT_EQ(member(list_b.body, "/frames/0/unread"), "true");
  EXPECT_EQ(text(list_b.body, "/frames/0/peer/address"), address_a);
  const std::string received_id = text(list_b.body, "/frames/0/id");
  const Answer identity_a = call("GET", port_a, "/api/identity");
  const Answer peers_b = call("GET", port_b, "/api/peers");
  EXPECT_EQ(text(peers_b.body, "/peers/0/name"), text(identity_a.body, "/label")) << peers_b.body;
  EXPECT_TRUE(b.AwaitLine([&](const std::string& line) {
    return line == "received ping request from " + address_a + " (no-key)";
  }));

  // B answers with the request's head as the reference.
  const Answer received = call("GET", port_b, "/api/frames/" + received_id);
  const std::string request_head = member(received.body, "/frame/payload/head");
  ASSERT_FALSE(request_head.empty()) << received.body;
  const std::string reply =
      R"({"qarv":"https://qarv.example/schema/1.3.0/","head":{"record_type":"ping",)"
      R"("record_direction":"response","record_udt":"2026-11-03T10:38:05+01:00",)"
      R"("record_pagination":1021,"record_version":"1.3.0","origin_type":"TMH",)"
      R"("origin_id":"D:tmh.qarv.example","target_type":"CSU","target_id":"E:DE*PID*E10001"},)"
      R"("record":{"ping":"Here."},"participants":null,"references":[{"reference_id":"I:1",)"
      R"("head":)" + request_head + "}]}";
  const Answer answered = call("POST", port_b, "/api/send",
                               "{\"peer\":\"" + address_a + "\",\"message\":" + reply +
                                   ",\"in_reply_to\":\"" + received_id + "\"}");
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_NE(answered.body.find("\"ok\":true"), std::string::npos) << answered.body;
  EXPECT_EQ(text(answered.body, "/frame/in_reply_to"), received_id);

  // A's request now shows the answer.
  const Answer request = call("GET", port_a, "/api/frames/" + request_id);
  const Answer list_a = call("GET", port_a, "/api/frames?direction=received");
  const std::string answer_id = text(list_a.body, "/frames/0/id");
  ASSERT_FALSE(answer_id.empty()) << list_a.body;
  EXPECT_EQ(text(request.body, "/frame/answered_by"), answer_id) << request.body;

  a.Signal(SIGTERM);
  b.Signal(SIGTERM);
  EXPECT_EQ(a.ExitStatus(), 0) << a.Log();
  EXPECT_EQ(b.ExitStatus(), 0) << b.Log();
}

}  // namespace
