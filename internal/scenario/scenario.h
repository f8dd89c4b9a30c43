// SPDX-License-Identifier: Apache-2.0

// Scripted conversations: scenario files that send messages, await the
// correlated response or a peer's request, check what arrived, capture
// values from it and reply, run headless by the node itself, with a JUnit
// XML report and a summary for CI.
//
// A run goes: Read each file (its shape checked against the scenario
// schema), Prepare them against the node's catalogue and saved records, then
// Run them in order inside the running node, and report. Read and Prepare
// fail with kErrUnusable before anything is sent.

#ifndef QARV_SCENARIO_SCENARIO_H_
#define QARV_SCENARIO_SCENARIO_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/json_tree.h"
#include "base/logger.h"
#include "base/result.h"
#include "base/status.h"
#include "base/timestamp.h"
#include "frames/frame.h"

namespace catalog { class Catalog; }
namespace frames { class Store; }
namespace identity { class Identity; }
namespace records { class Store; }

namespace scenario {

// A scenario file that cannot be read or used; nothing was sent.
inline const base::Sentinel kErrUnusable{"scenario: not usable"};
// A run in which a step did not pass.
inline const base::Sentinel kErrStepsFailed{"scenario: a step did not pass"};

// The JSON Schema of scenario files, carried in the program.
std::string_view Schema();

// ---- The scenario as read --------------------------------------------------

class Pattern;  // a compiled regular expression

struct Check {
  std::string pointer;
  std::optional<base::JsonTree> equals;
  std::shared_ptr<const Pattern> matches;
  std::string matches_source;  // the expression as written
  std::optional<bool> exists;
};

// What is checked and captured of an arrived frame.
struct Expectations {
  std::string signature;    // the wanted verification, or empty
  std::string conformance;  // the wanted conformance verdict, or empty
  std::vector<Check> checks;
  std::vector<std::pair<std::string, std::string>> captures;  // variable, pointer
};

using Assignments = std::vector<std::pair<std::string, base::JsonTree>>;  // pointer, value

struct Send {
  std::string peer;  // empty: the scenario's peer
  // The message: given inline, or filled in by Prepare from the example or
  // saved record named below.
  base::JsonTree message;
  std::string example_schema, example_variant;
  std::string record_schema, record_name;
  Assignments set;
};
struct ExpectResponse {
  int64_t timeout_ms = 0;
  Expectations expect;
};
struct AwaitRequest {
  std::string record_type;
  std::string from;
  int64_t timeout_ms = 0;
  Expectations expect;
};
struct Reply {
  std::string peer;     // empty: the request's sender
  std::string variant;  // the response example the reply is built on
  base::JsonTree record;  // members for the reply's record; null for none
  Assignments set;
};
struct Wait {
  int64_t ms = 0;
};

struct Step {
  std::string label;    // "<n> <name>", or "<n> <kind> <what>" without a name
  std::string pointer;  // "/steps/<i>", for messages about the file
  std::variant<Send, ExpectResponse, AwaitRequest, Reply, Wait> action;

  std::string_view Kind() const;
};

struct Scenario {
  std::string path;
  std::string name;
  std::string peer;
  base::JsonTree variables = base::JsonTree::object();
  std::vector<Step> steps;
};

// Reads the scenario file at `path` and checks it against the scenario
// schema, and what the schema cannot say (regular expressions that compile,
// placeholders that name something known by then, an expect_response after
// a send, a reply after an await_request). Fails with kErrUnusable and every
// fault found, one per line: "<path>: <JSON Pointer>: <what is wrong>".
base::Result<Scenario> Read(const std::string& path);

// Fills in the messages of send steps that name an example or a saved
// record. Fails with kErrUnusable when one does not exist or is not a JSON
// object.
base::Status Prepare(Scenario& scenario, const catalog::Catalog& catalog,
                     const records::Store& records);

// ---- Running -----------------------------------------------------------------

// What the runner needs of the node's exchange, apart from its stores:
// start-up implements it over the send path of the HTTP API, so that a
// change there touches this adapter only.
class Node {
 public:
  virtual ~Node() = default;

  struct Sent {
    std::optional<frames::Frame> frame;  // absent when signing failed
    base::Status error;                  // signing or delivery error; ok when accepted
  };

  // `peer` completed as the send path completes it (normalised, the node's
  // port added), or empty text when nothing is left of it.
  virtual std::string Address(std::string_view peer) const = 0;
  // Signs `message`, delivers it to `address` and records the sent frame,
  // as a send from the console does; the frame answers `in_reply_to` when
  // that is not empty.
  virtual Sent Send(const base::Context& context, const std::string& address,
                    std::string_view in_reply_to, std::string_view message) = 0;
  // The node label ("CSU / P:NODE-1") of the peer at `address`: as the peer
  // directory knows it, else as the peer publishes it.
  virtual base::Result<std::string> PeerLabel(const base::Context& context,
                                              const std::string& address) = 0;
};

struct Env {
  Node* node = nullptr;
  frames::Store* frames = nullptr;
  const catalog::Catalog* catalog = nullptr;
  const identity::Identity* identity = nullptr;
  base::Logger* logger = nullptr;
  std::string default_peer;  // where sends go when neither step nor scenario names a peer
  base::Timestamp started;   // requests received before this are not awaited
};

enum class Outcome { kPassed, kFailed, kSkipped };

struct StepResult {
  std::string label;
  std::string kind;
  Outcome outcome = Outcome::kSkipped;
  std::string record_type;  // with its direction: "ping request"
  std::string peer;
  std::string frame_id;
  std::chrono::milliseconds duration{0};
  std::optional<std::chrono::milliseconds> round_trip;  // for responses
  std::string failure;  // the first thing wrong, one line
  std::string details;  // everything wrong, and what arrived
};

struct ScenarioResult {
  std::string path;
  std::string name;
  base::Timestamp started;
  std::chrono::milliseconds duration{0};
  std::vector<StepResult> steps;
};

struct Report {
  std::vector<ScenarioResult> scenarios;

  int Count(Outcome outcome) const;
  std::chrono::milliseconds Duration() const;
  bool Passed() const { return Count(Outcome::kFailed) == 0 && Count(Outcome::kSkipped) == 0; }
};

// Runs the scenarios in order, each step after the one before, announcing
// each step's result on the frame store's event stream ("scenario.step")
// and in the log. A failed step does not stop the run; once `context` is
// done, the step under way fails and the rest are skipped.
Report Run(const std::vector<Scenario>& scenarios, Env& env, const base::Context& context);

// The report as JUnit XML: one testsuite per scenario, one testcase per
// step, a failure with what was expected and what arrived.
std::string JUnitXml(const Report& report, std::string_view hostname);

// One line per step (outcome, scenario, step, record type, peer, round
// trip), then the totals.
std::string Summary(const Report& report);

}  // namespace scenario

#endif  // QARV_SCENARIO_SCENARIO_H_
