// SPDX-License-Identifier: Apache-2.0

#include <cstdio>

#include "base/utf8.h"
#include "scenario/internal.h"

namespace scenario {

namespace {

// `text` as XML 1.0 character data or attribute value: markup escaped,
// bytes that are not UTF-8 and characters XML cannot carry (most control
// characters, U+FFFE, U+FFFF) replaced by U+FFFD, since peers' texts end up
// in failures. In attributes, line breaks and tabs are kept as references,
// which attribute normalisation would otherwise turn into blanks.
std::string xml(std::string_view text, bool attribute) {
  // U+FFFD encoded as UTF-8.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // A length of 0 marks a byte that starts no valid sequence. Only that one byte is replaced and
    // the scan resumes at the next.
    const size_t length = base::Utf8SequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    i += length;
    // The UTF-8 encodings of U+FFFE and U+FFFF.
    if (sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF") {
      out += kReplacement;
      continue;
    }
    // The lead byte of a multibyte sequence is never ASCII, so only single-byte sequences can
    // reach the escapes and the control check below.
    const char c = sequence.front();
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += attribute ? "&quot;" : "\""; continue;
      case '\n': out += attribute ? "&#10;" : "\n"; continue;
      // A carriage return is kept as a reference in both text and attributes, because XML parsers
      // turn a bare one into a line feed.
      case '\r': out += "&#13;"; continue;
      case '\t': out += attribute ? "&#9;" : "\t"; continue;
      default: break;
    }
    // Reached by control characters other than tab, line feed and carriage return, which XML 1.0
    // cannot carry.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += kReplacement;
    } else {
      out += sequence;
    }
  }
  return out;
}

// Milliseconds as seconds with three decimals: 1234 ms gives "1.234".
std::string seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(duration.count()) / 1000);
  return text;
}

// Local date and time without zone, the form the stricter JUnit schemas
// take for "timestamp".
std::string localTime(const base::Timestamp& at) {
  // Zeroing the nanoseconds leaves no fraction, and the first 19 characters
  // ("YYYY-MM-DDTHH:MM:SS") drop the zone.
  base::Timestamp whole = at;
  whole.nanos = 0;
  return whole.Rfc3339Nano().substr(0, 19);
}


// The step's record type, peer, frame and round trip, " · " between them.
std::string stepFacts(const StepResult& step) {
  // Empty facts are skipped, and the separator goes only between facts present: a record type
  // "ping" and frame "f1" alone give "ping · frame f1".
  std::string facts;
  const auto add = [&](const std::string& fact) {
    if (fact.empty()) return;
    facts += (facts.empty() ? "" : " · ") + fact;
  };
  add(step.record_type);
  add(step.peer);
  add(step.frame_id.empty() ? "" : "frame " + step.frame_id);
  add(step.round_trip ? "round trip " + std::to_string(step.round_trip->count()) + " ms" : "");
  return facts;
}

}  // namespace

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPassed: return "passed";
    case Outcome::kFailed: return "failed";
    case Outcome::kSkipped: return "skipped";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

std::string JUnitXml(const Report& report, std::string_view hostname) {
  const int failed = report.Count(Outcome::kFailed);
  // The suites' total counts only the three outcomes, while each suite's tests= below counts all
  // its steps.
  const int total = failed + report.Count(Outcome::kPassed) + report.Count(Outcome::kSkipped);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"qarvnode scenarios\" tests=\"" + std::to_string(total) +
         "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\" time=\"" +
         seconds(report.Duration()) + "\">\n";
  // The index `i` becomes the suite's 0-based id.
  for (size_t i = 0; i < report.scenarios.size(); ++i) {
    const ScenarioResult& scenario = report.scenarios[i];
    int suite_failed = 0, suite_skipped = 0;
    for (const StepResult& step : scenario.steps) {
      suite_failed += step.outcome == Outcome::kFailed ? 1 : 0;
      suite_skipped += step.outcome == Outcome::kSkipped ? 1 : 0;
    }
    out += "  <testsuite name=\"" + xml(scenario.name, true) + "\" id=\"" + std::to_string(i) +
           "\" tests=\"" + std::to_string(scenario.steps.size()) + "\" failures=\"" +
           std::to_string(suite_failed) + "\" errors=\"0\" skipped=\"" +
           std::to_string(suite_skipped) + "\" time=\"" + seconds(scenario.duration) +
           "\" timestamp=\"" + localTime(scenario.started) + "\" hostname=\"" +
           xml(hostname, true) + "\">\n";
    out += "    <properties>\n      <property name=\"file\" value=\"" + xml(scenario.path, true) +
           "\"/>\n    </properties>\n";
    for (const StepResult& step : scenario.steps) {
      out += "    <testcase name=\"" + xml(step.label, true) + "\" classname=\"" +
             xml(scenario.name, true) + "\" time=\"" + seconds(step.duration) + "\">\n";
      // A failure puts `failure` in its message, `kind` in its type and `details` in its body. A
      // skip reuses `failure` as its reason.
      if (step.outcome == Outcome::kFailed) {
        out += "      <failure message=\"" + xml(step.failure, true) + "\" type=\"" +
               xml(step.kind, true) + "\">" + xml(step.details, false) + "</failure>\n";
      } else if (step.outcome == Outcome::kSkipped) {
        out += "      <skipped message=\"" + xml(step.failure, true) + "\"/>\n";
      }
      // system-out appears only when the step has facts to show.
      if (const std::string facts = stepFacts(step); !facts.empty()) {
        out += "      <system-out>" + xml(facts, false) + "</system-out>\n";
      }
      out += "    </testcase>\n";
    }
    out += "  </testsuite>\n";
  }
  out += "</testsuites>\n";
  return out;
}

std::string Summary(const Report& report) {
  std::string out;
  for (const ScenarioResult& scenario : report.scenarios) {
    for (const StepResult& step : scenario.steps) {
      // "skipped" is one letter longer than "passed" and "failed", so it gets one space and they
      // get two, lining up the names.
      out += std::string(OutcomeName(step.outcome)) + (step.outcome == Outcome::kSkipped ? " " : "  ") +
             scenario.name + ": " + step.label;
      if (const std::string facts = stepFacts(step); !facts.empty()) out += " · " + facts;
      if (!step.failure.empty()) out += " — " + step.failure;
      out += "\n";
    }
  }
  // Steps are counted across all scenarios, whatever their outcome.
  int steps = 0;
  for (const ScenarioResult& scenario : report.scenarios) steps += static_cast<int>(scenario.steps.size());
  // The plural "s" is dropped only for a count of exactly 1, so 0 gives "0 scenarios".
  out += std::to_string(report.scenarios.size()) + " scenario" +
         (report.scenarios.size() == 1 ? "" : "s") + ", " + std::to_string(steps) + " step" +
         (steps == 1 ? "" : "s") + " in " + seconds(report.Duration()) + " s: " +
         std::to_string(report.Count(Outcome::kPassed)) + " passed, " +
         std::to_string(report.Count(Outcome::kFailed)) + " failed, " +
         std::to_string(report.Count(Outcome::kSkipped)) + " skipped\n";
  return out;
}

}  // namespace scenario
