// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include "scenario/internal.h"

namespace scenario {
namespace {

using base::JsonTree;

// Each member serves some case below: a string of six zeros, an integer, a non-ASCII string with
// digits, an array and a member that is present but null.
const char kMessage[] = R"({"head":{"record_type":"ping","record_pagination":12,"error_code":"000000",
  "target_id":"P:NODE-1"},"record":{"text":"Grüße 42","list":[1,2],"none":null}})";

// The expected value is given as JSON text and parsed here, so "12.0" is a number and "\"x\"" a
// string.
Check equals(std::string pointer, std::string_view value) {
  Check check;
  check.pointer = std::move(pointer);
  check.equals = *base::ParseJsonTree(value);
  return check;
}
// A pattern that fails to compile fails the test, and the returned check then carries no compiled
// pattern.
Check matches(std::string pointer, std::string expression) {
  Check check;
  check.pointer = std::move(pointer);
  check.matches_source = expression;
  base::Result<std::shared_ptr<const Pattern>> pattern = Pattern::Compile(expression);
  EXPECT_TRUE(pattern.ok()) << expression;
  if (pattern.ok()) check.matches = *pattern;
  return check;
}
Check exists(std::string pointer, bool wanted) {
  Check check;
  check.pointer = std::move(pointer);
  check.exists = wanted;
  return check;
}

// Resolves only node.id. Any other name fails, and the status text it returns is the exact fault
// line the cases below expect.
base::Result<JsonTree> ownId(std::string_view name) {
  if (name == "node.id") return JsonTree("P:NODE-1");
  return base::Status::Error("${" + std::string(name) + "} has no value");
}

TEST(Evaluate, ChecksSayWhatWasExpectedAndWhatArrived) {
  const JsonTree message = *base::ParseJsonTree(kMessage);
  frames::Frame frame;
  // None of these cases expects a signature, so a verification of "no-key" must add no fault.
  frame.verification = "no-key";
  // The cases pin down, among others, that 12.0 equals the stored 12, that a non-string value is
  // matched on its JSON text, and that a member holding null still exists.
  const struct {
    Check check;
    std::string wrong;  // empty: passes
  } cases[] = {
      {equals("/head/error_code", R"("000000")"), ""},
      {equals("/head/record_pagination", "12.0"), ""},
      {equals("/record/list", "[1,2]"), ""},
      {equals("/head/target_id", R"("${node.id}")"), ""},
      {equals("/head/error_code", R"("FFFFFF")"), R"(/head/error_code: expected "FFFFFF", got "000000")"},
      {equals("/head/missing", "1"), "/head/missing: expected 1, but nothing is there"},
      {equals("/head/error_code", R"("${other}")"), "/head/error_code: ${other} has no value"},
      {matches("/record/text", "^Grüße \\d+$"), ""},
      {matches("/record/text", "\\u00fc"), ""},
      {matches("/head/record_pagination", "^1\\d$"), ""},
      {matches("/record/list", "^\\[1,"), ""},
      {matches("/head/record_type", "^pong"), R"(/head/record_type: expected to match "^pong", got "ping")"},
      {matches("/head/nothing", "x"), R"(/head/nothing: expected to match "x", but nothing is there)"},
      {exists("/record/none", true), ""},
      {exists("/record/gone", false), ""},
      {exists("/record/gone", true), "/record/gone: expected to exist, but nothing is there"},
      {exists("/record/list/1", false), "/record/list/1: expected to be absent, got 2"},
  };
  for (const auto& c : cases) {
    // A failing case is labelled with its pointer and the fault it expected, since all cases run
    // in one test.
    SCOPED_TRACE(c.check.pointer + " " + c.wrong);
    Expectations expect;
    expect.checks.push_back(c.check);
    // A fresh variables object per case keeps captures from leaking between cases.
    JsonTree variables = JsonTree::object();
    const std::vector<std::string> wrong = Evaluate(expect, frame, &message, ownId, variables);
    // Each case yields either no fault or exactly its one line, in full.
    EXPECT_EQ(wrong, c.wrong.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.wrong});
  }
}

// Covers the order of faults: the signature mismatch comes before the capture fault, and a failed
// capture does not stop the one before it from being stored.
TEST(Evaluate, SignatureCapturesAndMessagesThatAreNoJson) {
  const JsonTree message = *base::ParseJsonTree(kMessage);
  frames::Frame frame;
  frame.verification = "no-key";
  Expectations expect;
  expect.signature = "valid";
  // One capture points at a member that exists and one at a member that does not.
  expect.captures = {{"pagination", "/head/record_pagination"}, {"gone", "/record/gone"}};
  JsonTree variables = JsonTree::object();
  EXPECT_EQ(Evaluate(expect, frame, &message, ownId, variables),
            (std::vector<std::string>{"signature: expected valid, got no-key",
                                      "capture gone: nothing at /record/gone"}));
  // Only the capture that found its value lands in variables, and it keeps the JSON number 12.
  EXPECT_EQ(base::JsonTreeText(variables), R"({"pagination":12})");

  // With no signature expected, the only fault left for a missing payload is the one that captures
  // cannot be taken.
  expect.signature.clear();
  EXPECT_EQ(Evaluate(expect, frame, nullptr, ownId, variables),
            (std::vector<std::string>{
                "the message is not JSON, so nothing in it can be checked or captured"}));
}

// Covers how the verdict is named, including an absent one and how many errors are listed.
TEST(Evaluate, ConformanceNamesTheVerdictAndItsFirstErrors) {
  const JsonTree message = *base::ParseJsonTree(kMessage);
  // Four errors: the second has an empty path and so must read "the message", and the fourth must
  // be left out of a summary that shows three.
  const std::vector<frames::ConformanceError> four = {
      {"/head/error_code", "pattern", "must match pattern \"^[0-9A-F]{6}$\""},
      {"", "required", "must have required property 'qarv'"},
      {"/record", "additionalProperties", "must NOT be present"},
      {"/record/list", "type", "must be string"}};
  // A "nonconformant" expectation is met by a nonconformant frame whatever its errors. An empty
  // verdict is shown as "none".
  const struct {
    std::string wanted;
    frames::Conformance verdict;
    std::vector<frames::ConformanceError> errors;
    std::string wrong;  // empty: passes
  } cases[] = {
      {"conformant", "conformant", {}, ""},
      {"nonconformant", "nonconformant", four, ""},
      {"conformant", "unknown-schema", {}, "conformance: expected conformant, got unknown-schema"},
      {"conformant", "", {}, "conformance: expected conformant, got none"},
      {"conformant", "nonconformant", {four[1]},
       "conformance: expected conformant, got nonconformant (the message: must have required property 'qarv')"},
      {"conformant", "nonconformant", four,
       "conformance: expected conformant, got nonconformant (/head/error_code: must match pattern "
       "\"^[0-9A-F]{6}$\"; the message: must have required property 'qarv'; /record: must NOT be "
       "present; …)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted + " against " + c.verdict);
    frames::Frame frame;
    // Each case builds its own frame so that errors from one case do not carry into the next.
    frame.conformance = c.verdict;
    frame.conformance_errors = c.errors;
    Expectations expect;
    expect.conformance = c.wanted;
    JsonTree variables = JsonTree::object();
    EXPECT_EQ(Evaluate(expect, frame, &message, ownId, variables),
              c.wrong.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.wrong});
  }
}

// A pattern that does not compile is refused, and the compiler's own message is passed on word for
// word, offset included.
TEST(Pattern, RefusesWhatDoesNotCompile) {
  base::Result<std::shared_ptr<const Pattern>> pattern = Pattern::Compile("a(b");
  ASSERT_FALSE(pattern.ok());
  EXPECT_EQ(pattern.status().message(), "missing closing parenthesis at offset 3");
}

}  // namespace
}  // namespace scenario
