// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Builds one scenario whose text fields are hostile to XML: the path holds markup and quotes, the
// name an ampersand, and the failed step's failure and details carry a control byte, a byte that
// is not UTF-8, a CDATA terminator and a form feed. It has one step of each outcome, so every
// counter in the report is 1 except tests, which is 3.
Report sampleReport() {
  Report report;
  ScenarioResult run;
  run.path = "ping <&> \"pong\".json";
  run.name = "ping & pong";
  // The parse result is dereferenced unchecked; the fixed text is expected to parse.
  run.started = *base::Timestamp::ParseRfc3339("2026-12-16T09:30:05.25+01:00");
  run.duration = milliseconds(5312);
  StepResult sent{.label = "1 send ping_request[example]", .kind = "send", .outcome = Outcome::kPassed,
                  .record_type = "ping request", .peer = "127.0.0.1:9444", .frame_id = "f-1",
                  .duration = milliseconds(12)};
  StepResult answered{.label = "2 expect_response", .kind = "expect_response",
                      .outcome = Outcome::kFailed, .record_type = "ping response",
                      .peer = "127.0.0.1:9444", .frame_id = "f-2", .duration = milliseconds(300),
                      .round_trip = milliseconds(41),
                      // What a peer sends can hold anything: markup, control
                      // characters, bytes that are not UTF-8.
                      .failure = "/record/text: expected \"a\", got \"<b>&\x01\xff\"",
                      .details = "/record/text: expected \"a\", got \"<b>&\x01\xff\"\n]]>\x0c end"};
  // The skipped step carries the same failure text RunScenario writes for steps not run after an
  // interruption.
  StepResult skipped{.label = "3 wait 100 ms", .kind = "wait", .outcome = Outcome::kSkipped,
                     .failure = "not run: the run was interrupted"};
  run.steps = {sent, answered, skipped};
  report.scenarios.push_back(run);
  return report;
}

// The report must parse as XML whatever the steps carried; xmllint (Debian's
// libxml2-utils) is the reader here, as a CI server's would be.
TEST(JUnitXml, IsWellFormedAndCarriesTheFailure) {
  const std::string xml = JUnitXml(sampleReport(), "bench-7");
  // The process id in the name keeps concurrent runs of this test from writing the same file.
  const fs::path file = fs::temp_directory_path() / ("junit-" + std::to_string(::getpid()) + ".xml");
  ASSERT_TRUE(base::WriteFile(file.string(), xml, 0644).ok());
  // Runs one XPath query on the written file. Stderr is merged into the answer, so an xmllint
  // error shows up in the failed comparison. The expression sits inside single quotes, so it must
  // contain none itself.
  const auto xpath = [&](const std::string& expression) {
    const std::string command = "xmllint --xpath '" + expression + "' " + file.string() + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      ::pclose(pipe);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its answer with one
    return out;
  };
  // `--noout` only parses; exit status 0 means the document is well-formed, and every query below
  // depends on that.
  ASSERT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0)
      << "not well-formed (or xmllint from libxml2-utils is missing):\n" << xml;
  EXPECT_EQ(xpath("string(/testsuites/@tests)"), "3");
  EXPECT_EQ(xpath("string(/testsuites/@failures)"), "1");
  EXPECT_EQ(xpath("string(//testsuite/@name)"), "ping & pong");
  EXPECT_EQ(xpath("string(//testsuite/@skipped)"), "1");
  // Both the fractional seconds and the zone offset of the start time are dropped from the
  // attribute.
  EXPECT_EQ(xpath("string(//testsuite/@timestamp)"), "2026-12-16T09:30:05");
  // 5312 ms is written in seconds with three decimals, "5.312"; testcase 2 below shows 300 ms as
  // "0.300".
  EXPECT_EQ(xpath("string(//testsuite/@time)"), "5.312");
  EXPECT_EQ(xpath("string(//property[@name=\"file\"]/@value)"), "ping <&> \"pong\".json");
  EXPECT_EQ(xpath("string(//testcase[2]/@time)"), "0.300");
  // Markup and quotes come back exactly as written once the XML is read. Each of the two bytes
  // after '&' comes back as the same three-byte sequence, not as itself.
  EXPECT_EQ(xpath("string(//testcase[2]/failure/@message)"),
            "/record/text: expected \"a\", got \"<b>&\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // The fields are the ones Summary prints, joined by " · ", without the step label.
  EXPECT_EQ(xpath("string(//testcase[2]/system-out)"),
            "ping response · 127.0.0.1:9444 · frame f-2 · round trip 41 ms");
  EXPECT_EQ(xpath("string(//testcase[3]/skipped/@message)"), "not run: the run was interrupted");
  EXPECT_EQ(xpath("count(//testcase[1]/failure)"), "0");
  fs::remove(file);
}

// Each line starts with the outcome padded to seven characters ("passed" plus two spaces,
// "skipped" plus one). Empty fields are left out, as on the skipped line, and the failure follows
// " — ". Unlike the XML, the failure's raw bytes pass through unchanged.
TEST(Summary, OneLinePerStepThenTotals) {
  EXPECT_EQ(Summary(sampleReport()),
            "passed  ping & pong: 1 send ping_request[example] · ping request · 127.0.0.1:9444 · "
            "frame f-1\n"
            "failed  ping & pong: 2 expect_response · ping response · 127.0.0.1:9444 · frame f-2 · "
            "round trip 41 ms — /record/text: expected \"a\", got \"<b>&\x01\xff\"\n"
            "skipped ping & pong: 3 wait 100 ms — not run: the run was interrupted\n"
            "1 scenario, 3 steps in 5.312 s: 1 passed, 1 failed, 1 skipped\n");
}

}  // namespace
}  // namespace scenario
