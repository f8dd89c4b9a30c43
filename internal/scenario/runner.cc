// SPDX-License-Identifier: Apache-2.0

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "base/json_indent.h"
#include "base/json_writer.h"
#include "catalog/catalog.h"
#include "catalog/reply_seed.h"
#include "frames/frames.h"
#include "identity/identity.h"
#include "scenario/internal.h"

namespace scenario {

namespace {

using base::JsonTree;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait looks at the store even when no frame event woke it:
// events are dropped for a subscriber whose queue is full.
constexpr milliseconds kPoll{250};
// How much of an arrived message a failure shows.
constexpr size_t kShownMessage = 8 * 1024;

// Elapsed time on the steady clock, truncated to whole milliseconds, so wall-clock changes do not
// affect step durations.
milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The nanos are widened to signed before subtracting so a negative difference stays negative. For
// example, from 10 s 900 ms to 12 s 100 ms gives 2000 + (100000000 − 900000000) / 1000000 = 1200
// ms.
milliseconds between(const base::Timestamp& from, const base::Timestamp& to) {
  return milliseconds((to.unix_seconds - from.unix_seconds) * 1000 +
                      (int64_t(to.nanos) - int64_t(from.nanos)) / 1000000);
}

// Type and direction joined by a space, for example "ping" and "response" give "ping response". A
// frame without a readable record type gets "(unreadable)".
std::string recordLabel(const frames::Meta& frame) {
  if (frame.record_type.empty()) return "(unreadable)";
  return frame.record_type + (frame.record_direction.empty() ? "" : " " + frame.record_direction);
}


// "G:" and a random version 4 UUID, as the console names a reply's reference.
std::string newReferenceId() {
  // Each byte is the low 8 bits of one random_device draw. Byte 6 then gets 4 in its high nibble
  // (the version), and byte 8 gets the top two bits 10 (the variant). The 36 characters plus the
  // terminator fit in `text`.
  std::random_device random;
  uint8_t bytes[16];
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return "G:" + std::string(text);
}

// What arrived, for a failure's details.
std::string arrived(const frames::Frame& frame, const JsonTree* payload) {
  // A payload that parsed is shown re-indented; otherwise the raw payload text is shown. A message
  // over kShownMessage bytes is cut there, and a line with an ellipsis is added.
  std::string text = "what arrived: frame " + frame.id + " from " + frame.peer.address +
                     ", signature " + frame.verification +
                     (frame.conformance.empty() ? "" : ", " + frame.conformance) + "\n";
  std::string message = payload != nullptr ? base::IndentJson(base::JsonTreeText(*payload))
                                           : frame.payload;
  if (message.size() > kShownMessage) message = message.substr(0, kShownMessage) + "\n…";
  return text + message;
}

// The last request a send step delivered, for expect_response.
struct Sent {
  std::string id;
  std::string address;
  // Taken before the send, so the round trip also counts the time spent signing and delivering.
  base::Timestamp at;  // before it was sent
  // When this is non-empty, expect_response fails at once instead of waiting out its timeout.
  std::string undelivered;  // the delivery error, or empty
};

// What one scenario carries from step to step.
struct State {
  const Scenario& scenario;
  // Starts as a copy of the scenario's variables; the resolver reads placeholders from here.
  JsonTree variables;
  // Replaced by each send that produces a frame; read by expect_response.
  std::optional<Sent> sent;
  // Cleared at the start of each await_request and set only when a request was found; read by
  // reply.
  std::optional<frames::Frame> awaited;
};

// One Runner serves a whole Run call. Its event subscription, its set of taken frames and its
// label cache therefore span all scenarios, so a frame taken in one scenario is not taken in a
// later one.
class Runner {
 public:
  // The subscription is made before any step runs, so frame events caused by the first send are
  // already queued for the first wait.
  Runner(Env& env, const base::Context& context)
      : env_(env), context_(context), events_(env.frames->Subscribe()) {}
  ~Runner() { events_.cancel(); }

  // Runs the steps in order; a failed step does not stop the ones after it. Once the context is
  // done, each remaining step is recorded as skipped without being run or announced. Steps that
  // did run are announced before being stored, so the index passed to announce is the zero-based
  // position.
  ScenarioResult RunScenario(const Scenario& scenario) {
    ScenarioResult result;
    result.path = scenario.path;
    result.name = scenario.name;
    result.started = base::Timestamp::Now();
    const Clock::time_point start = Clock::now();
    State state{scenario, scenario.variables, std::nullopt, std::nullopt};
    for (const Step& step : scenario.steps) {
      StepResult step_result;
      step_result.label = step.label;
      step_result.kind = std::string(step.Kind());
      if (context_.Done()) {
        step_result.outcome = Outcome::kSkipped;
        step_result.failure = "not run: the run was interrupted";
        result.steps.push_back(std::move(step_result));
        continue;
      }
      const Clock::time_point step_start = Clock::now();
      step_result.outcome = Outcome::kPassed;  // until something fails it
      // Dispatches on the step's action type to the matching run overload, which only lowers the
      // outcome from passed by calling fail.
      std::visit([&](const auto& action) { run(state, action, step_result); }, step.action);
      step_result.duration = since(step_start);
      announce(result, result.steps.size(), step_result);
      result.steps.push_back(std::move(step_result));
    }
    result.duration = since(start);
    return result;
  }

 private:
  // A later call overwrites an earlier failure. When no details are given, details repeat the
  // failure line.
  static void fail(StepResult& result, std::string failure, std::string details = "") {
    result.outcome = Outcome::kFailed;
    result.failure = std::move(failure);
    result.details = details.empty() ? result.failure : std::move(details);
  }

  // The value of a placeholder in a message to or about the peer at
  // `address` (empty when there is none yet).
  Resolver resolver(State& state, const std::string& address) {
    // The lambda holds `state` by reference and `address` by copy; it is only used within the step
    // that created it. "now" is the current time with the nanoseconds zeroed. "seq" and "peer.*"
    // need an address. For a label "A / B", peer.type is "A" and peer.id is "B". Any other name is
    // looked up among the variables.
    return [this, &state, address](std::string_view name) -> base::Result<JsonTree> {
      if (name == "now") {
        base::Timestamp now = base::Timestamp::Now();
        now.nanos = 0;
        return JsonTree(now.Rfc3339Nano());
      }
      if (name == "node.type") return JsonTree(env_.identity->node_type);
      if (name == "node.id") return JsonTree(env_.identity->node_id);
      if (name == "seq" || name == "peer.type" || name == "peer.id") {
        if (address.empty()) {
          return base::Status::Error("${" + std::string(name) + "} needs a peer, and there is none here");
        }
        if (name == "seq") return JsonTree(nextPagination(address));
        base::Result<std::string> label = peerLabel(address);
        if (!label.ok()) return label.status().Wrap("${" + std::string(name) + "}");
        const size_t slash = label->find(" / ");
        if (slash == std::string::npos) {
          return base::Status::Error("${" + std::string(name) + "}: the node label of " + address +
                                     " is " + base::QuoteJson(*label) + ", not TYPE / ID");
        }
        return JsonTree(name == "peer.type" ? label->substr(0, slash) : label->substr(slash + 3));
      }
      const auto value = state.variables.find(std::string(name));
      if (value == state.variables.end()) {
        return base::Status::Error("${" + std::string(name) +
                                   "} has no value: the step that captures it did not pass");
      }
      return *value;
    };
  }

  // Only successful lookups are cached, so a failed label lookup is tried again the next time the
  // same address is resolved.
  base::Result<std::string> peerLabel(const std::string& address) {
    if (const auto known = labels_.find(address); known != labels_.end()) return known->second;
    base::Result<std::string> label = env_.node->PeerLabel(context_, address);
    if (label.ok()) labels_[address] = *label;
    return label;
  }

  // One more than the highest record_pagination of the messages this node
  // has sent to `address` (as far as the frame store remembers), else 1.
  uint64_t nextPagination(const std::string& address) {
    uint64_t highest = 0;
    for (const frames::Meta& meta : env_.frames->List(frames::kSent, address, 0)) {
      const std::optional<frames::Frame> frame = env_.frames->Get(meta.id);
      if (!frame) continue;
      const base::Result<JsonTree> message = base::ParseJsonTree(frame->payload);
      if (!message.ok()) continue;
      const JsonTree* pagination = base::FindJsonPointer(*message, "/head/record_pagination");
      if (pagination != nullptr && pagination->is_number_unsigned()) {
        highest = std::max(highest, pagination->get<uint64_t>());
      }
    }
    return highest + 1;
  }

  // `message` with its placeholders filled and `set` applied, as text.
  base::Result<std::string> build(JsonTree message, const Assignments& set, const Resolver& resolve) {
    base::Result<JsonTree> filled = Fill(message, resolve);
    if (!filled.ok()) return filled.status();
    for (const auto& [pointer, value] : set) {
      base::Result<JsonTree> filled_value = Fill(value, resolve);
      if (!filled_value.ok()) return filled_value.status();
      if (base::Status put = base::SetJsonPointer(*filled, pointer, std::move(*filled_value));
          !put.ok()) {
        return put.Wrap("set");
      }
    }
    if (!filled->is_object()) return base::Status::Error("the message is not a JSON object");
    return base::JsonTreeText(*filled);
  }

  // Sends `message` and fills the result from the sent frame; the frame, or
  // nothing when it was not delivered.
  std::optional<frames::Frame> deliver(const std::string& address, std::string_view in_reply_to,
                                       const std::string& message, StepResult& result) {
    // Without a frame nothing was signed, so the result stays without a frame id. With a frame but
    // an error, the frame was recorded yet not accepted: the step fails while its frame id and
    // record type are still reported.
    Node::Sent sent = env_.node->Send(context_, address, in_reply_to, message);
    if (!sent.frame) {
      fail(result, "signing failed: " + sent.error.message());
      return std::nullopt;
    }
    result.frame_id = sent.frame->id;
    result.record_type = recordLabel(*sent.frame);
    if (!sent.error.ok()) fail(result, "not delivered: " + sent.error.message());
    return std::move(sent.frame);
  }

  void run(State& state, const Send& send, StepResult& result) {
    // The step's peer wins over the scenario's, which wins over the node's default.
    const std::string& peer = !send.peer.empty()            ? send.peer
                              : !state.scenario.peer.empty() ? state.scenario.peer
                                                             : env_.default_peer;
    // Filled with no address, so a peer written with ${seq} or ${peer.*} fails here.
    base::Result<std::string> peer_text = FillText(peer, resolver(state, ""));
    if (!peer_text.ok()) return fail(result, "peer: " + peer_text.status().message());
    const std::string address = env_.node->Address(*peer_text);
    result.peer = address;
    if (address.empty()) return fail(result, "no peer address to send to");
    base::Result<std::string> message = build(send.message, send.set, resolver(state, address));
    if (!message.ok()) return fail(result, message.status().message());

    // From here on, a send that produces no frame leaves no request for a following
    // expect_response.
    state.sent.reset();
    const base::Timestamp at = base::Timestamp::Now();
    std::optional<frames::Frame> frame = deliver(address, "", *message, result);
    if (!frame) return;
    // A frame whose delivery failed is still remembered, with the error, so expect_response can
    // report why no answer can come.
    state.sent = Sent{frame->id, address, at,
                      result.outcome == Outcome::kFailed ? result.failure : ""};
  }

  // The response the store linked to the request `sent`.
  std::optional<frames::Frame> findResponse(const Sent& sent) {
    // Depends only on the store's answered_by link on the request, not on the order in which the
    // request and the answer were recorded.
    const std::optional<frames::Frame> request = env_.frames->Get(sent.id);
    if (!request || request->answered_by.empty()) return std::nullopt;
    return env_.frames->Get(request->answered_by);
  }

  // The oldest request of `record_type` (from `from`, when given) received
  // since the node started and not awaited before.
  std::optional<frames::Frame> findRequest(const std::string& record_type, const std::string& from) {
    // Each match overwrites `oldest`, so the one kept is the last match the listing yields. The
    // loop stops at the first frame stamped before env_.started. Frames already in matched_ are
    // passed over.
    std::optional<std::string> oldest;
    for (const frames::Meta& meta : env_.frames->List(frames::kReceived, from, 0)) {
      if (meta.ts.Before(env_.started)) break;
      if (meta.record_direction == "request" && meta.record_type == record_type &&
          !matched_.contains(meta.id)) {
        oldest = meta.id;
      }
    }
    return oldest ? env_.frames->Get(*oldest) : std::nullopt;
  }

  // Calls `find` until it finds a frame, the time limit passes or the run
  // is interrupted; waits for frame events in between. A failure when
  // nothing was found.
  template <typename Find>
  std::optional<frames::Frame> await(int64_t timeout_ms, Find find, StepResult& result,
                                     const std::string& nothing) {
    // `find` runs before the interruption and deadline checks, so a frame already stored is taken
    // even with a zero timeout. Because events can be dropped, each wait lasts at most kPoll or
    // until the deadline. For example, a 1000 ms limit with no events means about five lookups.
    const Clock::time_point deadline = Clock::now() + milliseconds(timeout_ms);
    while (true) {
      if (std::optional<frames::Frame> frame = find()) return frame;
      if (context_.Done()) {
        fail(result, "interrupted while waiting");
        return std::nullopt;
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        fail(result, nothing + " within " + std::to_string(timeout_ms) + " ms");
        return std::nullopt;
      }
      events_.events->Take(1, std::min(deadline, now + kPoll));
    }
  }

  // Checks `frame` by `expect` and fills the result from it.
  void judge(State& state, const frames::Frame& frame, const Expectations& expect,
             StepResult& result) {
    // The frame is marked as taken before it is checked, so even a frame that fails its checks is
    // never awaited again. A payload that is not JSON reaches Evaluate as a null message.
    matched_.insert(frame.id);
    result.frame_id = frame.id;
    result.record_type = recordLabel(frame);
    result.peer = frame.peer.address;
    const base::Result<JsonTree> payload = base::ParseJsonTree(frame.payload);
    const JsonTree* message = payload.ok() ? &*payload : nullptr;
    const std::vector<std::string> wrong =
        Evaluate(expect, frame, message, resolver(state, frame.peer.address), state.variables);
    if (wrong.empty()) return;
    std::string details;
    for (const std::string& line : wrong) details += line + "\n";
    // The failure line is the first fault. The details list every fault, then a blank line, then
    // what arrived.
    fail(result, wrong.front(), details + "\n" + arrived(frame, message));
  }

  void run(State& state, const ExpectResponse& expect, StepResult& result) {
    // The order matters: no request, then an undelivered request, then a wait. Only a delivered
    // request is worth waiting for.
    if (!state.sent) return fail(result, "no request to expect a response to: the send step before did not send one");
    const Sent& sent = *state.sent;
    result.peer = sent.address;
    if (!sent.undelivered.empty()) {
      return fail(result, "no response can come: the request was not delivered (" + sent.undelivered + ")");
    }
    std::optional<frames::Frame> response = await(
        expect.timeout_ms, [&] { return findResponse(sent); }, result, "no response");
    if (!response) {
      // On a timeout or an interruption, the details name the request that went unanswered and
      // where it went.
      result.details = result.failure + " to request " + sent.id + " sent to " + sent.address;
      return;
    }
    // Measured from the wall clock before sending to the response frame's own timestamp.
    result.round_trip = between(sent.at, response->ts);
    judge(state, *response, expect.expect, result);
  }

  void run(State& state, const AwaitRequest& await_request, StepResult& result) {
    state.awaited.reset();
    std::string from;
    if (!await_request.from.empty()) {
      base::Result<std::string> text = FillText(await_request.from, resolver(state, ""));
      if (!text.ok()) return fail(result, "from: " + text.status().message());
      from = env_.node->Address(*text);
      result.peer = from;
    }
    // Set before waiting, so even a timed-out step reports what it waited for.
    result.record_type = await_request.record_type + " request";
    std::optional<frames::Frame> request = await(
        await_request.timeout_ms, [&] { return findRequest(await_request.record_type, from); },
        result, "no " + await_request.record_type + " request" + (from.empty() ? "" : " from " + from));
    if (!request) return;
    judge(state, *request, await_request.expect, result);
    // Kept whenever a request arrived, even if its checks failed, so a following reply still
    // answers it.
    state.awaited = std::move(request);
  }

  void run(State& state, const Reply& reply, StepResult& result) {
    if (!state.awaited) return fail(result, "no request to reply to: the await_request step before did not pass");
    const frames::Frame& request = *state.awaited;
    std::string address = request.peer.address;
    if (!reply.peer.empty()) {
      // Unlike the send peer, this peer text can use ${seq} and ${peer.*} about the request's
      // sender.
      base::Result<std::string> text = FillText(reply.peer, resolver(state, address));
      if (!text.ok()) return fail(result, "peer: " + text.status().message());
      address = env_.node->Address(*text);
    }
    result.peer = address;
    if (address.empty()) return fail(result, "no peer address to reply to");

    JsonTree example;
    // If the catalogue has no response schema, or the default variant's example is missing or is
    // not JSON, the seed is built without an example. Only a missing non-default variant fails the
    // step.
    if (const std::optional<std::string> schema = env_.catalog->ResponseSchemaFor(request.record_type)) {
      const std::optional<std::string_view> text = env_.catalog->Example(*schema, reply.variant);
      if (text) {
        base::Result<JsonTree> parsed = base::ParseJsonTree(*text);
        if (parsed.ok()) example = std::move(*parsed);
      } else if (reply.variant != catalog::kDefaultVariant) {
        return fail(result, "the node carries no example " + *schema + "[" + reply.variant + "]");
      }
    }
    base::Result<JsonTree> asked = base::ParseJsonTree(request.payload);
    // A request payload that is not JSON seeds from an empty object. Each reply gets a fresh
    // reference id and the current time.
    JsonTree seed = catalog::SeedResponse(asked.ok() ? *asked : JsonTree::object(), example,
                                          base::Timestamp::Now(), newReferenceId());
    const Resolver resolve = resolver(state, address);
    // The record's members are merged into the seed's record, replacing a record that is not an
    // object. `set` is applied after this in build, so its values win over the record's.
    if (reply.record.is_object()) {
      base::Result<JsonTree> members = Fill(reply.record, resolve);
      if (!members.ok()) return fail(result, members.status().message());
      if (!seed["record"].is_object()) seed["record"] = JsonTree::object();
      for (auto& [key, value] : members->items()) seed["record"][key] = value;
    }
    base::Result<std::string> message = build(std::move(seed), reply.set, resolve);
    if (!message.ok()) return fail(result, message.status().message());
    // The reply is sent with the request's id as in_reply_to; deliver fills the result, and its
    // returned frame is not needed.
    deliver(address, request.id, *message, result);
  }

  void run(State&, const Wait& wait, StepResult& result) {
    // The boolean from WaitFor is taken as meaning the context finished during the wait, which
    // fails the step.
    if (context_.WaitFor(milliseconds(wait.ms))) fail(result, "interrupted while waiting");
  }

  // The event holds the 1-based step index, and round_trip_ms and failure only when present. The
  // same outcome also goes to the log as one line.
  void announce(const ScenarioResult& scenario, size_t index, const StepResult& step) {
    base::JsonWriter json;
    json.BeginObject().Key("type").String("scenario.step").Key("step").BeginObject();
    json.Key("scenario").String(scenario.name).Key("file").String(scenario.path);
    json.Key("index").Int(static_cast<int64_t>(index + 1)).Key("label").String(step.label);
    json.Key("kind").String(step.kind).Key("outcome").String(OutcomeName(step.outcome));
    json.Key("record_type").String(step.record_type).Key("peer").String(step.peer);
    json.Key("frame").String(step.frame_id).Key("duration_ms").Int(step.duration.count());
    if (step.round_trip) json.Key("round_trip_ms").Int(step.round_trip->count());
    if (!step.failure.empty()) json.Key("failure").String(step.failure);
    json.EndObject().EndObject();
    env_.frames->Announce("scenario.step", json.Take());
    env_.logger->Print("scenario " + scenario.name + ": " + step.label + " " +
                       std::string(OutcomeName(step.outcome)) + (step.failure.empty() ? "" : ": " + step.failure));
  }

  Env& env_;
  // Held by value, unlike env_, which is a reference.
  const base::Context context_;
  frames::Subscription events_;
  // Received frames a step has taken, so that no later step takes them again.
  std::set<std::string, std::less<>> matched_;
  // Never cleared, so a peer's label is looked up at most once per Run once it has been found.
  std::map<std::string, std::string> labels_;  // peer address -> node label
};

}  // namespace

// Counts over the steps of every scenario together.
int Report::Count(Outcome outcome) const {
  int count = 0;
  for (const ScenarioResult& scenario : scenarios) {
    for (const StepResult& step : scenario.steps) count += step.outcome == outcome ? 1 : 0;
  }
  return count;
}

// The sum of the scenario durations, not the wall-clock span of the run.
std::chrono::milliseconds Report::Duration() const {
  milliseconds total{0};
  for (const ScenarioResult& scenario : scenarios) total += scenario.duration;
  return total;
}

// A single Runner serves every scenario, so a request taken by one scenario is not offered to a
// later one.
Report Run(const std::vector<Scenario>& scenarios, Env& env, const base::Context& context) {
  Runner runner(env, context);
  Report report;
  for (const Scenario& scenario : scenarios) report.scenarios.push_back(runner.RunScenario(scenario));
  return report;
}

}  // namespace scenario
