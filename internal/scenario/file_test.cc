// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "catalog/catalog.h"
#include "records/records.h"
#include "scenario/internal.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

// The whole contents of the file at `path` as one string, copied through the stream's buffer.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty when QARV_SOURCE_DIR is unset. The schema test below uses it without checking, so it then
// reads a path rooted at "/internal".
std::string sourceDir() {
  const char* dir = std::getenv("QARV_SOURCE_DIR");
  return dir != nullptr ? dir : "";
}

// The same cases a JSON Schema validator judges against the shipped schema
// (tests/js/scenario-schema.test.mjs), so that reader and schema agree.
TEST(ReadScenario, JudgesTheSharedCases) {
  // Asserting on the variable first makes a missing variable fail as itself, not as an unreadable
  // cases file.
  ASSERT_FALSE(sourceDir().empty()) << "QARV_SOURCE_DIR is set by the test registration";
  base::Result<base::JsonTree> shared =
      base::ParseJsonTree(slurp(sourceDir() + "/internal/scenario/testdata/cases.json"));
  ASSERT_TRUE(shared.ok()) << shared.status().message();
  // Without this guard, an empty or absent "cases" array would let the loop run zero times and the
  // test pass vacuously.
  ASSERT_FALSE((*shared)["cases"].empty());
  for (const base::JsonTree& c : (*shared)["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // The case's scenario is turned back into JSON text so Parse reads it as it would a file;
    // "dir/case.json" becomes the prefix of every message.
    base::Result<Scenario> read = Parse(base::JsonTreeText(c["scenario"]), "dir/case.json");
    // A null "fault" means the reader must accept the case.
    if (c["fault"].is_null()) {
      EXPECT_TRUE(read.ok()) << read.status().message();
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.status().Is(kErrUnusable));
    // Parse reports all faults at once, one per line, so only the first line is judged. Only its
    // first `wanted.size()` characters are compared, so a case may give just the start of a
    // message.
    const std::string first = read.status().message().substr(0, read.status().message().find('\n'));
    const std::string wanted = "dir/case.json: " + c["fault"].get<std::string>();
    EXPECT_EQ(first.substr(0, wanted.size()), wanted) << read.status().message();
  }
}

TEST(ReadScenario, ReportsEveryFaultOfAFileAtOnce) {
  // Three faulty steps give four lines. The third step gives two: one for the unknown member "nap"
  // and one for having no action. Each line carries the path and a JSON pointer; lines are joined
  // by "\n" with none after the last.
  base::Result<Scenario> read = Parse(R"({"steps":[{"wait":{"ms":-1}},{"send":{}},{"nap":{}}]})", "s.json");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.status().message(),
            "s.json: /steps/0/wait/ms: must be a whole number of milliseconds from 0 to 3600000, not "
            "the number -1\n"
            "s.json: /steps/1/send: needs exactly one of message, example, record\n"
            "s.json: /steps/2/nap: unknown member (known here: name, send, expect_response, "
            "await_request, reply, wait)\n"
            "s.json: /steps/2: needs exactly one of send, expect_response, await_request, reply, wait");
}

TEST(ReadScenario, NamesStepsAndTakesDefaults) {
  base::Result<Scenario> read = Parse(R"({"timeout_ms": 700, "steps": [
      {"send": {"example": {"schema": "ping_request"}}},
      {"name": "the pong", "expect_response": {}},
      {"await_request": {"record_type": "status", "timeout_ms": 5}},
      {"wait": {"ms": 250}}]})",
                                      "/tmp/pings.json");
  ASSERT_TRUE(read.ok()) << read.status().message();
  // The default name is the file name of `path` without its directory and ".json":
  // "/tmp/pings.json" gives "pings".
  EXPECT_EQ(read->name, "pings");
  ASSERT_EQ(read->steps.size(), 4u);
  // A label is the 1-based step number, then the step's own name if it has one, else text built
  // from its action.
  EXPECT_EQ(read->steps[0].label, "1 send ping_request[example]");
  EXPECT_EQ(read->steps[1].label, "2 the pong");
  EXPECT_EQ(read->steps[2].label, "3 await_request status");
  EXPECT_EQ(read->steps[3].label, "4 wait 250 ms");
  // expect_response sets no time limit, so it takes the scenario's 700 rather than
  // kDefaultTimeoutMs. await_request keeps its own 5.
  EXPECT_EQ(std::get<ExpectResponse>(read->steps[1].action).timeout_ms, 700);
  EXPECT_EQ(std::get<AwaitRequest>(read->steps[2].action).timeout_ms, 5);
}

TEST(ReadScenario, FilesThatCannotBeReadSayWhy) {
  // The directory is named per process, so concurrent runs do not share files.
  const fs::path dir = fs::temp_directory_path() / ("scenario-read-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string broken = (dir / "broken.json").string();
  ASSERT_TRUE(base::WriteFile(broken, "{\n  \"steps\": [\n    {\"wait\": {\"ms\": 1}},\n  ]\n}\n", 0644).ok());

  base::Result<Scenario> missing = Read((dir / "missing.json").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status().Is(kErrUnusable));
  EXPECT_NE(missing.status().message().find("missing.json"), std::string::npos);

  base::Result<Scenario> syntax = Read(broken);
  ASSERT_FALSE(syntax.ok());
  const std::string wanted = broken + ": not JSON: line 4, column";
  // The column is left out of the comparison; only the text up to "column" must match.
  EXPECT_EQ(syntax.status().message().substr(0, wanted.size()), wanted);
  fs::remove_all(dir);
}

// Sends that name an example or a saved record get their message before
// anything runs; one that names nothing the node has stops the run there.
TEST(PrepareScenario, FillsMessagesFromExamplesAndRecords) {
  const fs::path dir = fs::temp_directory_path() / ("scenario-prepare-" + std::to_string(::getpid()));
  base::Result<catalog::Catalog> catalogue = catalog::Catalog::Load();
  ASSERT_TRUE(catalogue.ok());
  base::Result<std::unique_ptr<records::Store>> saved =
      records::Store::Open((dir / "records").string(), catalogue->Examples());
  ASSERT_TRUE(saved.ok());
  // The saved record "mine" holds ${missing}, which is neither built in nor set by any step. The
  // third bad case below relies on that.
  ASSERT_TRUE((*saved)->Save("ping_request", "mine", R"({"head":{"origin_id":"${missing}"}})").ok());

  // The second send names a record "example", which this test never saves itself.
  base::Result<Scenario> good = Parse(
      R"({"steps":[{"send":{"example":{"schema":"ping_request"}}},{"send":{"record":{"schema":"ping_request","name":"example"}}}]})",
      "good.json");
  ASSERT_TRUE(good.ok()) << good.status().message();
  // Prepare fills the messages into `*good` itself, so the checks below read the sends of `good`.
  ASSERT_TRUE(Prepare(*good, *catalogue, **saved).ok());
  const base::JsonTree* type =
      base::FindJsonPointer(std::get<Send>(good->steps[0].action).message, "/head/record_type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(*type, "ping");
  EXPECT_TRUE(std::get<Send>(good->steps[1].action).message.is_object());

  const struct {
    std::string send;
    std::string fault;
  } cases[] = {
      {R"({"example":{"schema":"ping_request","variant":"example_none"}})",
       "bad.json: /steps/0/send/example: the node carries no example ping_request[example_none]"},
      {R"({"record":{"schema":"ping_request","name":"gone"}})",
       "bad.json: /steps/0/send/record: records: no record ping_request/gone"},
      {R"({"record":{"schema":"ping_request","name":"mine"}})",
       "bad.json: /steps/0/send/record: ${missing} is neither a built-in placeholder nor a variable set by then"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.send);
    // Each of these must parse. Its fault only shows once Prepare consults the catalogue and the
    // store.
    base::Result<Scenario> bad = Parse(R"({"steps":[{"send":)" + c.send + "}]}", "bad.json");
    ASSERT_TRUE(bad.ok()) << bad.status().message();
    const base::Status prepared = Prepare(*bad, *catalogue, **saved);
    EXPECT_TRUE(prepared.Is(kErrUnusable));
    EXPECT_EQ(prepared.message(), c.fault);
  }
  fs::remove_all(dir);
}

TEST(ScenarioSchema, IsCarriedInTheProgram) {
  base::Result<base::JsonTree> schema = base::ParseJsonTree(Schema());
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  EXPECT_EQ((*schema)["title"], "qarvnode scenario");
  // The carried schema must equal the file byte for byte, so changing either one requires changing
  // the other.
  EXPECT_EQ(Schema(), slurp(sourceDir() + "/internal/scenario/schema/scenario.json"));
}

}  // namespace
}  // namespace scenario
