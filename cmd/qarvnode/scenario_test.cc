// SPDX-License-Identifier: Apache-2.0

// The built program running scenarios: two real nodes on loopback holding
// the README's conversation, failures and time limits in the report, files
// that stop the node before it sends, and an interrupted run. Every node
// runs in a temporary directory on a free port of 127.0.0.1 and is stopped
// by the test that started it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json_tree.h"
#include "frames/frames.h"
#include "node_process.h"

namespace {

namespace fs = std::filesystem;
using namespace qarvnode_test;

// The frames of a node's frame log, oldest first.
std::vector<base::JsonTree> frameLog(const std::string& dir) {
  std::vector<base::JsonTree> frames;
  std::istringstream lines(slurp(dir + "/qarv-frames.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    base::Result<base::JsonTree> frame = base::ParseJsonTree(line);
    EXPECT_TRUE(frame.ok()) << line;
    if (frame.ok()) frames.push_back(std::move(*frame));
  }
  return frames;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ScenarioRunTest : public NodeDirTest {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    const std::string path = root_ + "/" + name;
    EXPECT_TRUE(base::WriteFile(path, content, 0644).ok());
    return path;
  }
  static std::string example(const std::string& name) {
    const char* source = std::getenv("QARV_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/examples/scenarios/" + name;
  }
  // The options that put a node on `port` of 127.0.0.1.
  static std::vector<std::string> on(int port, std::vector<std::string> more) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = {"--port", std::to_string(port), "--advertise", address};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The README's two nodes: one awaits a ping and answers it, the other sends
// it, checks and captures the answer and quotes it in a second ping.
TEST_F(ScenarioRunTest, TwoNodesHoldTheReadmeConversation) {
  const int responder_port = freePort();
  const int caller_port = freePort();
  const std::string responder_dir = root_ + "/responder";
  const std::string caller_dir = root_ + "/caller";
  const std::string report = root_ + "/caller.xml";
  Node responder(responder_dir, on(responder_port, {"--scenario", example("ping-responder.json")}));
  ASSERT_TRUE(responder.AwaitServing()) << responder.Log();
  Node caller(caller_dir, on(caller_port, {"--peer", "127.0.0.1:" + std::to_string(responder_port),
                                           "--scenario", example("ping-caller.json"), "--junit",
                                           report}));
  ASSERT_EQ(caller.ExitStatus(60s), 0) << caller.Log();
  ASSERT_EQ(responder.ExitStatus(60s), 0) << responder.Log();

  const std::string xml = slurp(report);
  EXPECT_NE(xml.find(R"(<testsuite name="ping caller" id="0" tests="4" failures="0")"),
            std::string::npos) << xml;
  EXPECT_EQ(count(xml, "<testcase "), 4u);
  EXPECT_EQ(count(xml, "round trip "), 2u) << xml;
  EXPECT_NE(caller.Log().find("1 scenario, 4 steps in "), std::string::npos);
  EXPECT_NE(caller.Log().find("s: 4 passed, 0 failed, 0 skipped\n"), std::string::npos);

  // The caller: two requests out, two responses in, the second request
  // quoting what the first response said, each addressed to the responder.
  // (A response may reach the log before its request does: the request is
  // recorded once the peer has accepted it, and the peer may answer first.)
  const std::vector<base::JsonTree> logged = frameLog(caller_dir);
  ASSERT_EQ(logged.size(), 4u) << caller.Log();
  const auto request = [&](int pagination) -> const base::JsonTree* {
    for (const base::JsonTree& frame : logged) {
      if (frame["direction"] == "sent" &&
          frame["payload"]["head"]["record_pagination"] == pagination) {
        return &frame;
      }
    }
    return nullptr;
  };
  ASSERT_NE(request(1), nullptr) << caller.Log();
  ASSERT_NE(request(2), nullptr) << caller.Log();
  // Each request is linked to its response, whichever was logged first, as
  // a restart reads them back.
  base::Result<std::unique_ptr<frames::Store>> replayed =
      frames::Store::Open(caller_dir + "/qarv-frames.jsonl", 0);
  ASSERT_TRUE(replayed.ok()) << replayed.status().message();
  for (const frames::Meta& sent : (*replayed)->List(frames::kSent, "", 0)) {
    SCOPED_TRACE(sent.id);
    const std::optional<frames::Frame> response = (*replayed)->Get(sent.answered_by);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->direction, frames::kReceived);
    EXPECT_EQ(response->in_reply_to, sent.id);
  }
  // ${peer.type} and ${peer.id}: the responder's label, as its banner shows it.
  const std::string log = responder.Log();
  const size_t title = log.find("QARV node ");
  ASSERT_NE(title, std::string::npos);
  const std::string label = log.substr(title + 10, log.find('\n', title) - title - 10);
  const base::JsonTree& head = (*request(1))["payload"]["head"];
  EXPECT_EQ(head["target_type"].get<std::string>() + " / " + head["target_id"].get<std::string>(),
            label);
  EXPECT_EQ((*request(2))["payload"]["record"]["ping"],
            "Got it: Yes, here. You asked: Are you there?");

  // The responder: each reply answers its request by id and carries the
  // request's head as its reference, as the console's replies do.
  const std::vector<base::JsonTree> answered = frameLog(responder_dir);
  ASSERT_EQ(answered.size(), 4u);
  for (const base::JsonTree& frame : answered) {
    if (frame["direction"] != "sent") continue;
    SCOPED_TRACE(base::JsonTreeText(frame));
    const auto request = std::find_if(answered.begin(), answered.end(), [&](const auto& other) {
      return other["id"] == frame["in_reply_to"];
    });
    ASSERT_NE(request, answered.end());
    EXPECT_EQ(frame["payload"]["references"][0]["head"], (*request)["payload"]["head"]);
    EXPECT_EQ(frame["payload"]["head"]["origin_id"], (*request)["payload"]["head"]["target_id"]);
  }
}

// A nonconformant response, a failing check and a response that never
// comes each fail their step; the run goes on to its end and the report
// names what went wrong.
TEST_F(ScenarioRunTest, FailuresAreReportedAndTheRunGoesOn) {
  const int responder_port = freePort();
  const int caller_port = freePort();
  const std::string responder_address = "127.0.0.1:" + std::to_string(responder_port);
  // Answers the first ping with a ping that is no text, the second as the
  // example does, takes the third without answering, and stays up while the
  // caller waits for that answer in vain.
  Node responder(root_ + "/responder",
                 on(responder_port, {"--scenario", file("once.json", R"({"timeout_ms": 30000, "steps": [
                     {"await_request": {"record_type": "ping"}}, {"reply": {"record": {"ping": 42}}},
                     {"await_request": {"record_type": "ping"}}, {"reply": {}},
                     {"await_request": {"record_type": "ping"}}, {"wait": {"ms": 4000}}]})")}));
  ASSERT_TRUE(responder.AwaitServing()) << responder.Log();
  const std::string ping =
      R"({"send": {"example": {"schema": "ping_request"}, "set": {"/head/record_pagination": "${seq}"}}})";
  const std::string verdict = file("verdict.json", R"({"name": "verdict", "steps": [)" + ping + R"(,
      {"expect_response": {"conformance": "conformant"}}]})");
  const std::string checks = file("checks.json", R"({"name": "wrong code", "steps": [)" + ping + R"(,
      {"expect_response": {"conformance": "conformant",
                           "checks": [{"pointer": "/head/error_code", "equals": "FFFFFF"},
                                      {"pointer": "/record/ping", "exists": true}]}}]})");
  const std::string silence = file("silence.json", R"({"name": "silence", "steps": [)" + ping + R"(,
      {"expect_response": {"timeout_ms": 1500}}, {"wait": {"ms": 1}}]})");
  const std::string report = root_ + "/report.xml";
  Node caller(root_ + "/caller",
              on(caller_port, {"--peer", responder_address, "--scenario",
                               verdict + "," + checks + "," + silence, "--junit", report}));
  ASSERT_EQ(caller.ExitStatus(60s), 1) << caller.Log();
  EXPECT_EQ(responder.ExitStatus(30s), 0) << responder.Log();

  const std::string xml = slurp(report);
  EXPECT_NE(xml.find(R"(<testsuites name="qarvnode scenarios" tests="7" failures="3")"),
            std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testsuite name="verdict" id="0" tests="2" failures="1")"),
            std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testsuite name="wrong code" id="1" tests="2" failures="1")"),
            std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testsuite name="silence" id="2" tests="3" failures="1")"),
            std::string::npos) << xml;
  EXPECT_NE(xml.find(R"x(<failure message="conformance: expected conformant, got nonconformant (/record/ping: must be null or string)" type="expect_response">)x"),
            std::string::npos) << xml;
  // The conformant answer passes its verdict check; only the code is wrong.
  EXPECT_NE(xml.find(R"(<failure message="/head/error_code: expected &quot;FFFFFF&quot;, got &quot;000000&quot;" type="expect_response">)"),
            std::string::npos) << xml;
  EXPECT_NE(xml.find(", signature no-key, conformant\n"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<failure message="no response within 1500 ms" type="expect_response">)"),
            std::string::npos) << xml;
  EXPECT_EQ(count(xml, "<failure "), 3u) << xml;
  EXPECT_NE(caller.Log().find("s: 4 passed, 3 failed, 0 skipped\n"), std::string::npos)
      << caller.Log();
  EXPECT_NE(caller.Log().find("qarvnode: scenario run: 3 steps failed\n"), std::string::npos);
}

// A file that cannot be used stops the node with status 2 before anything
// is sent: a fault in a file before the node starts at all, a message that
// names nothing the node has before the first step.
TEST_F(ScenarioRunTest, UnusableFilesStopTheNodeBeforeItSends) {
  const std::string good = file("good.json",
                                R"({"steps": [{"send": {"peer": "127.0.0.1:1", "message": {}}}]})");
  const struct {
    std::string name;
    std::string content;
    std::string error;  // after "qarvnode: <path>: "
    bool started;       // whether the node got as far as its data directory
  } cases[] = {
      {"syntax.json", "{\"steps\": [\n  {\"wait\": {\"ms\": 1}},\n]}",
       "not JSON: line 3, column 1: syntax error", false},
      {"shape.json", R"({"steps": [{"send": {"message": {}}}, {"expect_response": {"timeout_ms": "5s"}}]})",
       "/steps/1/expect_response/timeout_ms: must be a whole number of milliseconds", false},
      {"example.json", R"({"steps": [{"send": {"example": {"schema": "ping_request", "variant": "example_gone"}}}]})",
       "/steps/0/send/example: the node carries no example ping_request[example_gone]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name, c.content);
    const std::string dir = root_ + "/" + c.name + ".node";
    Node node(dir, on(freePort(), {"--scenario", good + "," + path}));
    EXPECT_EQ(node.ExitStatus(30s), 2) << node.Log();
    EXPECT_NE(node.Log().find("qarvnode: " + path + ": " + c.error), std::string::npos)
        << node.Log();
    EXPECT_EQ(fs::exists(dir), c.started);
    EXPECT_TRUE(frameLog(dir).empty());
    EXPECT_EQ(node.Log().find("scenario "), std::string::npos) << "a step ran:\n" << node.Log();
  }

  Node lone(root_ + "/lone", {"--junit", root_ + "/lone.xml"});
  EXPECT_EQ(lone.ExitStatus(15s), 1);
  EXPECT_NE(lone.Log().find("qarvnode: --junit needs --scenario"), std::string::npos) << lone.Log();
}

// An interrupt ends the run: the step under way fails, the rest are
// reported as not run, and the report is still written.
TEST_F(ScenarioRunTest, AnInterruptedRunReportsWhatItDidNotRun) {
  const std::string report = root_ + "/report.xml";
  Node node(root_ + "/node",
            on(freePort(), {"--junit", report, "--scenario",
                            file("long.json", R"({"steps": [
                                {"wait": {"ms": 1}},
                                {"await_request": {"record_type": "ping", "timeout_ms": 600000}},
                                {"wait": {"ms": 1}}]})")}));
  // The first step's line shows the run is under way, so the interrupt
  // finds the second step waiting rather than the run not yet begun.
  ASSERT_TRUE(node.AwaitLine([](const std::string& line) {
    return line.starts_with("scenario long: 1 wait 1 ms passed");
  })) << node.Log();
  node.Signal(SIGINT);
  EXPECT_EQ(node.ExitStatus(30s), 1) << node.Log();
  const std::string xml = slurp(report);
  EXPECT_NE(xml.find(R"(<failure message="interrupted while waiting")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<skipped message="not run: the run was interrupted"/>)"), std::string::npos)
      << xml;
  EXPECT_NE(node.Log().find("interrupt received, shutting down"), std::string::npos);
  EXPECT_NE(node.Log().find("qarvnode: scenario run: 1 step failed, 1 not run\n"), std::string::npos)
      << node.Log();
}

}  // namespace
