// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/json_tree.h"
#include "base/logger.h"
#include "frames/frames.h"
#include "scenario/scenario.h"
#include "tests/support/ping_message.h"

namespace scenario {
namespace {

using testsupport::PingHead;
using testsupport::PingMessage;

// A peer that answers every request with `answer`, recorded in the store
// either before the node records its request (the answer overtook the
// peer's acceptance) or after it.
class AnsweringPeer : public Node {
 public:
  // `answers_first` chooses which of the two frames the store records first on each Send.
  AnsweringPeer(frames::Store& store, std::string answer, bool answers_first)
      : store_(store), answer_(std::move(answer)), answers_first_(answers_first) {}

  // Passes the peer through unchanged, so the scenario's peer text is the address.
  std::string Address(std::string_view peer) const override { return std::string(peer); }

  // Records a sent request and a received answer for the same address, in the chosen order.
  // Nothing in the answer names the request, so expect_response can find it only through a link
  // the store makes between the two.
  Sent Send(const base::Context&, const std::string& address, std::string_view in_reply_to,
            std::string_view message) override {
    frames::Frame request;
    request.direction = frames::kSent;
    request.peer.address = address;
    request.in_reply_to = std::string(in_reply_to);
    request.payload = std::string(message);
    frames::Frame answer;
    answer.direction = frames::kReceived;
    answer.peer.address = address;
    answer.payload = answer_;
    if (answers_first_) answer_id = store_.Add(answer).frame.id;
    const std::string request_id = store_.Add(std::move(request)).frame.id;
    if (!answers_first_) answer_id = store_.Add(std::move(answer)).frame.id;
    // The status is always ok, so the send step passes whenever the store returns the request.
    return Sent{store_.Get(request_id), base::Status::Ok()};
  }

  // A fixed label in the "TYPE / ID" shape that the ${peer.*} placeholders split.
  base::Result<std::string> PeerLabel(const base::Context&, const std::string&) override {
    return std::string("TMH / D:tmh.qarv.example");
  }

  // Public so the test can compare it with the frame that expect_response took.
  std::string answer_id;

 private:
  frames::Store& store_;
  const std::string answer_;
  const bool answers_first_;
};

// expect_response takes the answer the frame store linked to the request
// the step before sent, whichever of the two the store recorded first.
TEST(RunScenario, ExpectResponseTakesTheAnswerInEitherOrder) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the buffer of `dir` is passed.
  std::string dir = (std::filesystem::temp_directory_path() / "scenario-run-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // Each order gets its own store file, so frames from the first pass cannot satisfy the second.
  for (const bool answers_first : {false, true}) {
    SCOPED_TRACE(answers_first ? "answer recorded first" : "request recorded first");
    base::Result<std::unique_ptr<frames::Store>> store = frames::Store::Open(
        base::JoinPath(dir, answers_first ? "first.jsonl" : "after.jsonl"), 0);
    ASSERT_TRUE(store.ok()) << store.status().message();
    const PingHead head;
    AnsweringPeer peer(**store, PingMessage(head.Response("1"), {head}), answers_first);
    // A logger that discards every line, so announced results stay out of the test output.
    base::Logger logger([](std::string_view) {});
    Env env;
    env.node = &peer;
    env.frames = store->get();
    env.logger = &logger;

    Scenario scenario;
    scenario.name = "ping";
    scenario.peer = "127.0.0.1:9";
    base::Result<base::JsonTree> ping = base::ParseJsonTree(PingMessage(head));
    ASSERT_TRUE(ping.ok()) << ping.status().message();
    Send send;
    send.message = *ping;
    ExpectResponse expect;
    // The answer is stored during the send, so expect_response finds it at its first lookup and
    // the timeout only bounds a failure.
    expect.timeout_ms = 1000;
    scenario.steps.push_back(Step{"1 send ping", "/steps/0", send});
    scenario.steps.push_back(Step{"2 expect_response", "/steps/1", expect});

    const Report report = scenario::Run({scenario}, env, base::Context());
    ASSERT_EQ(report.scenarios.size(), 1u);
    const std::vector<StepResult>& steps = report.scenarios[0].steps;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].outcome, Outcome::kPassed) << steps[0].failure;
    EXPECT_EQ(steps[1].outcome, Outcome::kPassed) << steps[1].failure;
    // The response taken must be exactly the frame the peer recorded, in both orders.
    EXPECT_EQ(steps[1].frame_id, peer.answer_id);
    EXPECT_EQ(steps[1].record_type, "ping response");
    // A round trip is set only once a response was found and judged.
    EXPECT_TRUE(steps[1].round_trip.has_value());
  }
  // Removes both store files along with the temporary directory.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace scenario
