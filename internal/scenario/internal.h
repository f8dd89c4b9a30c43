// SPDX-License-Identifier: Apache-2.0

// Pieces of the scenario runner that its tests reach; not for other packages.

#ifndef QARV_SCENARIO_INTERNAL_H_
#define QARV_SCENARIO_INTERNAL_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_tree.h"
#include "base/result.h"
#include "base/status.h"
#include "frames/frame.h"
#include "scenario/scenario.h"

namespace scenario {

// "passed", "failed" or "skipped".
std::string_view OutcomeName(Outcome outcome);

// Time limit of expect_response and await_request when the file sets none.
inline constexpr int64_t kDefaultTimeoutMs = 10000;

// A regular expression in PCRE2's syntax (close to that of JSON Schema
// patterns), matched anywhere in a text, as JSON Schema's "pattern" is.
class Pattern {
 public:
  // Fails with PCRE2's message and the offset where it stopped.
  static base::Result<std::shared_ptr<const Pattern>> Compile(std::string_view expression);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the expression matches somewhere in `text`; an error when the
  // matcher gave up (its backtracking limit) or `text` is not UTF-8.
  base::Result<bool> Search(std::string_view text) const;

 private:
  explicit Pattern(void* code) : code_(code) {}
  void* code_;  // pcre2_code_8
};

// ---- Placeholders: ${name} in strings; $${ stands for a literal ${ ----------

// The names the built-in placeholders answer to.
bool IsBuiltinPlaceholder(std::string_view name);

// Calls `visit` with the name of every placeholder in the strings of
// `tree`, in order. Fails at the first malformed one ("${" without "}"), or
// with the first error `visit` returns.
base::Status ForEachPlaceholder(const base::JsonTree& tree,
                                const std::function<base::Status(std::string_view)>& visit);

// A placeholder's value, or why it has none.
using Resolver = std::function<base::Result<base::JsonTree>(std::string_view name)>;

// `tree` with its placeholders filled. A string that is one placeholder and
// nothing else becomes the value itself, of its own JSON type (so ${seq}
// gives a number); a placeholder inside longer text is replaced by the value
// as text (a string as it is, anything else as its JSON).
base::Result<base::JsonTree> Fill(const base::JsonTree& tree, const Resolver& resolve);
// A text with its placeholders filled in, every value as text.
base::Result<std::string> FillText(std::string_view text, const Resolver& resolve);

// ---- Expectations ---------------------------------------------------------

// What is wrong with `frame` by `expect`, one line each, in the order of
// the expectations; empty when it meets them all. `payload` is the frame's
// message when it is JSON, else null. Captured values go into `variables`
// (a capture whose pointer finds nothing is wrong too). `resolve` fills the
// placeholders of "equals" values.
std::vector<std::string> Evaluate(const Expectations& expect, const frames::Frame& frame,
                                  const base::JsonTree* payload, const Resolver& resolve,
                                  base::JsonTree& variables);

// ---- Reading --------------------------------------------------------------

// Reads a scenario from its JSON text; `path` names it in messages and gives
// its default name. As Read.
base::Result<Scenario> Parse(std::string_view text, const std::string& path);

}  // namespace scenario

#endif  // QARV_SCENARIO_INTERNAL_H_
