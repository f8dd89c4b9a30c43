// SPDX-License-Identifier: Apache-2.0

#include "base/json_writer.h"
#include "base/quote.h"
#include "scenario/internal.h"

namespace scenario {

namespace {

using base::JsonTree;

// A value as a failure message shows it: its JSON, cut short when long.
std::string shown(const JsonTree& value) {
  // Failure lines keep at most this many bytes of a value's JSON text; anything longer is cut and
  // ends in "…".
  constexpr size_t kShown = 200;
  std::string text = base::JsonTreeText(value);
  if (text.size() > kShown) text = text.substr(0, kShown) + "…";
  return text;
}

// The empty JSON Pointer names the whole document, so a fault there reads "the message" and not an
// empty name.
std::string where(const std::string& pointer) { return pointer.empty() ? "the message" : pointer; }

// The verdict as a failure names it, with the first few reasons of a
// nonconformant one: enough to act on in a one-line summary.
std::string verdict(const frames::Frame& frame) {
  constexpr size_t kShownErrors = 3;
  // A frame with no verdict reads "none", matching how a missing signature verdict is shown.
  if (frame.conformance.empty()) return "none";
  std::string text = frame.conformance;
  const auto& errors = frame.conformance_errors;
  // The first error opens the parenthesis and each later one is joined with "; ", so two errors
  // give "nonconformant (/a: x; /b: y)".
  for (size_t i = 0; i < errors.size() && i < kShownErrors; ++i) {
    text += (i == 0 ? " (" : "; ") + where(errors[i].path) + ": " + errors[i].message;
  }
  // With more than three errors the list ends "; …)", so four errors show three and the ellipsis.
  // With none, no parenthesis is added.
  if (!errors.empty()) text += errors.size() > kShownErrors ? "; …)" : ")";
  return text;
}

}  // namespace

// Returns one line per unmet expectation, so an empty result means the frame passed. Signature and
// conformance are judged first, then each check in order, then the captures. Captures are written
// into `variables` even when a check fails.
std::vector<std::string> Evaluate(const Expectations& expect, const frames::Frame& frame,
                                  const JsonTree* payload, const Resolver& resolve,
                                  JsonTree& variables) {
  std::vector<std::string> wrong;
  // An empty expectation means "not checked", so a frame's verdict only counts when the scenario
  // names one.
  if (!expect.signature.empty() && frame.verification != expect.signature) {
    wrong.push_back("signature: expected " + expect.signature + ", got " +
                    (frame.verification.empty() ? "none" : frame.verification));
  }
  if (!expect.conformance.empty() && frame.conformance != expect.conformance) {
    wrong.push_back("conformance: expected " + expect.conformance + ", got " + verdict(frame));
  }
  // Only when there is something to look up does a missing payload matter: the signature and
  // conformance lines found so far are kept, and the loops below never dereference a null payload.
  if (payload == nullptr && (!expect.checks.empty() || !expect.captures.empty())) {
    wrong.push_back("the message is not JSON, so nothing in it can be checked or captured");
    return wrong;
  }
  for (const Check& check : expect.checks) {
    const JsonTree* value = base::FindJsonPointer(*payload, check.pointer);
    const std::string at = where(check.pointer);
    // A check is judged by equals if it has one, else by matches, else by exists, so at most one
    // of them applies per check.
    if (check.equals) {
      // Placeholders in the expected value are filled through `resolve` first. An unresolvable one
      // becomes the fault, for example "${other} has no value".
      base::Result<JsonTree> wanted = Fill(*check.equals, resolve);
      if (!wanted.ok()) {
        wrong.push_back(at + ": " + wanted.status().message());
      } else if (value == nullptr) {
        wrong.push_back(at + ": expected " + shown(*wanted) + ", but nothing is there");
      } else if (!base::JsonTreesEqual(*value, *wanted)) {
        wrong.push_back(at + ": expected " + shown(*wanted) + ", got " + shown(*value));
      }
    } else if (check.matches) {
      if (value == nullptr) {
        wrong.push_back(at + ": expected to match " + base::Quote(check.matches_source) +
                        ", but nothing is there");
        continue;
      }
      // A string is matched on its content and any other value on its JSON text, so 12 is searched
      // as "12" and [1,2] as "[1,2]".
      const std::string text =
          value->is_string() ? value->get<std::string>() : base::JsonTreeText(*value);
      base::Result<bool> matched = check.matches->Search(text);
      if (!matched.ok()) {
        wrong.push_back(at + ": matching " + base::Quote(check.matches_source) + " failed: " +
                        matched.status().message());
      } else if (!*matched) {
        wrong.push_back(at + ": expected to match " + base::Quote(check.matches_source) +
                        ", got " + shown(*value));
      }
    } else if (check.exists && *check.exists != (value != nullptr)) {
      wrong.push_back(*check.exists ? at + ": expected to exist, but nothing is there"
                                    : at + ": expected to be absent, got " + shown(*value));
    }
  }
  for (const auto& [name, pointer] : expect.captures) {
    const JsonTree* value = base::FindJsonPointer(*payload, pointer);
    if (value == nullptr) {
      wrong.push_back("capture " + name + ": nothing at " + where(pointer));
    } else {
      // A later capture of the same name replaces an earlier one.
      variables[name] = *value;
    }
  }
  return wrong;
}

}  // namespace scenario
