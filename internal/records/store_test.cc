// SPDX-License-Identifier: Apache-2.0

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json_writer.h"
#include "json/json.h"
#include "records/records.h"
#include "tests/support/scoped_file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace records {
namespace {

namespace fs = std::filesystem;

// Tests the record store on a temporary directory, with each test opening stores at
// <temp>/records. The fixture's helpers read stored bytes back, pull names out of a listing, and
// list the files in a schema folder that do not end in ".json". Opening the same dir_ again acts
// as a restart, which is how seeding and leftover removal are checked across opens. Write failures
// are provoked with testsupport::ScopedFileSizeLimit, and errors are compared by exact text or by
// message prefix.
class RecordStoreTest : public ::testing::Test {
 protected:
  // The records folder itself is not created here, so every test starts with Open having to create
  // it.
  void SetUp() override { dir_ = root_ + "/records"; }

  // EXPECT rather than ASSERT: the failure is recorded and nullptr is returned, so callers must
  // ASSERT on the pointer before using it.
  std::unique_ptr<Store> OpenStore(Examples examples = {}) {
    base::Result<std::unique_ptr<Store>> store = Store::Open(dir_, std::move(examples));
    EXPECT_TRUE(store.ok()) << store.status().message();
    return store.ok() ? *std::move(store) : nullptr;
  }

  std::string FileText(const std::string& relative) {
    base::Result<std::string> data = base::ReadFile(dir_ + "/" + relative);
    // A read error comes back wrapped in angle brackets, so a mismatch shows its cause instead of
    // quietly comparing against some text.
    return data.ok() ? *data : "<" + data.status().message() + ">";
  }

  static std::vector<std::string> Names(const std::vector<Record>& records) {
    std::vector<std::string> names;
    for (const Record& record : records) names.push_back(record.name);
    return names;
  }

  // Files in `folder` that are not records: leftovers of an interrupted save.
  std::vector<std::string> StrayFiles(const std::string& folder) {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(dir_ + "/" + folder)) {
      const std::string name = entry.path().filename();
      // The size check comes before substr, because ".json" is 5 characters. Temporary files such
      // as "mine.json.tmp-..." count as stray, and so does any subfolder.
      if (name.size() < 5 || name.substr(name.size() - 5) != ".json") stray.push_back(name);
    }
    return stray;
  }

  testsupport::TempDir temp_{"records-test"};
  // Members are initialised in declaration order, so temp_ exists before root_ reads its path.
  const std::string root_ = temp_.path();
  std::string dir_;
};

// Valid entries are mixed with names each check must refuse: ".hidden" and "bad/name" fail
// IsRecordName, and "not-a-schema" fails IsSchemaName. The first example has no final line feed
// and the second already has one.
const Examples kCatalogExamples = {
    {"display_output_request",
     {{"example", R"({"qarv":"1.3.0"})"}, {"example_chargepoint", "{\"cp\":1}\n"}}},
    {"ping_request", {{"example", "{}"}, {".hidden", "{}"}, {"bad/name", "{}"}}},
    {"not-a-schema", {{"example", "{}"}}},
};

TEST_F(RecordStoreTest, FirstOpenSeedsEachSchemaFolderWithItsExamples) {
  auto store = OpenStore(kCatalogExamples);
  ASSERT_TRUE(store);
  // Skipped names produce no warnings.
  EXPECT_TRUE(store->Warnings().empty());
  EXPECT_EQ(FileText("display_output_request/example.json"), "{\"qarv\":\"1.3.0\"}\n");
  EXPECT_EQ(FileText("display_output_request/example_chargepoint.json"), "{\"cp\":1}\n");
  EXPECT_EQ(FileText("ping_request/example.json"), "{}\n");
  // Names outside the rules are never written.
  EXPECT_FALSE(fs::exists(dir_ + "/not-a-schema"));
  EXPECT_FALSE(fs::exists(dir_ + "/ping_request/.hidden.json"));
  EXPECT_FALSE(fs::exists(dir_ + "/ping_request/bad"));

  ASSERT_TRUE(store->Save("display_output_request", "a_mine", "[]").ok());
  base::Result<std::vector<Record>> listed = store->List("display_output_request");
  ASSERT_TRUE(listed.ok()) << listed.status().message();
  // "a_mine" sorts last despite preceding "example" by bytes, because shipped records come first.
  EXPECT_EQ(Names(*listed), (std::vector<std::string>{"example", "example_chargepoint", "a_mine"}));
  EXPECT_TRUE((*listed)[0].shipped);
  EXPECT_TRUE((*listed)[1].shipped);
  EXPECT_FALSE((*listed)[2].shipped);
  // {"qarv":"1.3.0"} is 16 bytes, and the added line feed makes 17.
  EXPECT_EQ((*listed)[0].size, 17);
}

TEST_F(RecordStoreTest, SeedingOnlyFillsSchemasThatHaveNoFolder) {
  OpenStore(kCatalogExamples);
  // The folder itself survives, so the next open treats the schema as seeded.
  fs::remove(dir_ + "/display_output_request/example.json");
  ASSERT_TRUE(OpenStore(kCatalogExamples));
  EXPECT_FALSE(fs::exists(dir_ + "/display_output_request/example.json"))
      << "a deleted shipped record came back";

  // Removing the whole folder brings back every example of the schema.
  fs::remove_all(dir_ + "/display_output_request");
  ASSERT_TRUE(OpenStore(kCatalogExamples));
  EXPECT_TRUE(fs::exists(dir_ + "/display_output_request/example.json"));
  EXPECT_TRUE(fs::exists(dir_ + "/display_output_request/example_chargepoint.json"));
}

TEST_F(RecordStoreTest, SeedFailuresBecomeWarningsAndSeedingGoesOn) {
  // The big example is 102 bytes, 103 once stored; the small one is stored as 2 bytes. Only the
  // big one fails under the limit, as the expectations below show.
  const Examples examples = {
      {"big_request", {{"example", "[" + std::string(100, ' ') + "]"}}},
      {"small_request", {{"example", "1"}}},
  };
  std::unique_ptr<Store> store;
  {
    // The inner scope ends the limit before the stored files are read.
    testsupport::ScopedFileSizeLimit limit(16);
    store = OpenStore(examples);
  }
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Warnings().size(), 1u);
  // Exactly one warning, and its prefix names the schema and record that failed.
  EXPECT_EQ(store->Warnings()[0].rfind("records: seed big_request/example: ", 0), 0u)
      << store->Warnings()[0];
  EXPECT_EQ(FileText("small_request/example.json"), "1\n");
  // The failed seed leaves its folder behind but no temporary file in it.
  EXPECT_EQ(StrayFiles("big_request"), std::vector<std::string>{});
}

TEST_F(RecordStoreTest, OpenMakesTheDirectoryAbsoluteAndFailsWhenItCannotBeCreated) {
  const std::string cwd = fs::current_path();
  fs::current_path(root_);
  // "a" does not exist, yet Dir() must still equal dir_, so "a/.." has to be resolved without it.
  base::Result<std::unique_ptr<Store>> relative = Store::Open("./a/../records", {});
  // The working directory is restored before any ASSERT can return early, so later tests run from
  // the usual place.
  fs::current_path(cwd);
  ASSERT_TRUE(relative.ok()) << relative.status().message();
  EXPECT_EQ((*relative)->Dir(), dir_);
  EXPECT_TRUE(fs::is_directory(dir_));

  ASSERT_TRUE(base::WriteFile(root_ + "/plain", "x", 0644).ok());
  // The parent is a regular file, so creating the directory fails and Open reports it with the
  // absolute path.
  base::Result<std::unique_ptr<Store>> blocked = Store::Open(root_ + "/plain/records", {});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.status().message().rfind("records: create " + root_ + "/plain/records: ", 0),
            0u)
      << blocked.status().message();
}

TEST(RecordNameTest, OnlyPlainNamesPass) {
  struct Case {
    std::string name;
    bool schema_ok;
    bool record_ok;
  };
  // Schema names allow a leading underscore but no blank, dot or dash. Record names allow blank,
  // dot and dash after the first character. Percent-encoded text fails because "%" fails, an
  // embedded NUL survives in the 3-byte string, and bytes above 127 fail.
  const Case cases[] = {
      {"ping_request", true, true},
      {"Offer 2.1_final-b", false, true},
      {"ping-request", false, true},
      {"x", true, true},
      {"_x", true, false},
      {std::string(64, 'a'), true, true},
      {std::string(65, 'a'), false, false},
      {"", false, false},
      {" lead", false, false},
      {".lead", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"..%2F..%2Fetc", false, false},
      {"a%2Fb", false, false},
      {std::string("a\0b", 3), false, false},
      {"trail\n", false, false},
      {"caf\xc3\xa9", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    EXPECT_EQ(IsSchemaName(c.name), c.schema_ok);
    EXPECT_EQ(IsRecordName(c.name), c.record_ok);
  }
}

// Every case is tried on Read, Save and Delete, and each must give the identical message.
TEST_F(RecordStoreTest, BadNamesAreRefusedBeforeTheDiskIsTouched) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const std::string bad_record =
      "records: \"../x\" is not a usable record name \u2014 letters, digits, space, . _ - only";
  struct Case {
    std::string schema;
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"ping-request", "x", R"(records: "ping-request" is not a schema name)"},
      {"..", "x", R"(records: ".." is not a schema name)"},
      {"ping_request", "../x", bad_record},
      {"ping_request", std::string("a\0b", 3),
       "records: \"a\\x00b\" is not a usable record name \u2014 letters, digits, space, . _ - "
       "only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema + " / " + c.name);
    EXPECT_EQ(store->Read(c.schema, c.name).status().message(), c.error);
    EXPECT_EQ(store->Save(c.schema, c.name, "{}").status().message(), c.error);
    EXPECT_EQ(store->Delete(c.schema, c.name).message(), c.error);
  }
  EXPECT_EQ(store->List("a/b").status().message(), R"(records: "a/b" is not a schema name)");
  // No folder or file was created, not even by Save.
  EXPECT_TRUE(fs::is_empty(dir_)) << "a refused name created something";
}

TEST_F(RecordStoreTest, SaveStoresTheBytesWithOneFinalLineFeed) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  struct Case {
    std::string data;
    std::string stored;
  };
  // Stored bytes keep the spacing and key order as given. An existing final line feed is kept,
  // even when there are two, and size must equal the stored length.
  const Case cases[] = {
      {R"({"b": 2,  "a":[1, 2]})", "{\"b\": 2,  \"a\":[1, 2]}\n"},
      {"{}\n", "{}\n"},
      {"  \"text\"  ", "  \"text\"  \n"},
      {"{\"s\":\"<&>\"}\n\n", "{\"s\":\"<&>\"}\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // The same record is overwritten on each case, and Read must return the latest text.
    base::Result<Record> saved = store->Save("ping_request", "mine", c.data);
    ASSERT_TRUE(saved.ok()) << saved.status().message();
    EXPECT_EQ(FileText("ping_request/mine.json"), c.stored);
    EXPECT_EQ(saved->size, static_cast<int64_t>(c.stored.size()));
    base::Result<std::string> read = store->Read("ping_request", "mine");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, c.stored);
  }
}

TEST_F(RecordStoreTest, SaveRefusesTextThatIsNotJsonAndWritesNothing) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("ping_request", "kept", "[1]").ok());
  // Empty, blank-only, unfinished, trailing-garbage, NaN and single-quoted input are each tried
  // against an existing record and against a new schema.
  for (const std::string data : {"", " ", "{", "{\"a\":1}x", "NaN", "{'a':1}"}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(store->Save("ping_request", "kept", data).status().message(),
              "records: payload is not valid JSON");
    EXPECT_EQ(store->Save("other_request", "new", data).status().message(),
              "records: payload is not valid JSON");
  }
  // The refused overwrites left the earlier record untouched.
  EXPECT_EQ(FileText("ping_request/kept.json"), "[1]\n");
  // The refused save created no folder for the new schema.
  EXPECT_FALSE(fs::exists(dir_ + "/other_request"));
}

// Records are what the console sends, so they nest no deeper than a send
// takes; numbers of any size are JSON like any other.
TEST_F(RecordStoreTest, SaveTakesTheDepthASendTakesAndNoDeeper) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + "123456789012345678901234567890" + std::string(depth, ']');
  };
  // Exactly json::kMaxDepth levels pass. One level more fails, and so does 5000, both with the
  // same wrapped message.
  ASSERT_TRUE(store->Save("ping_request", "deepest", nested(json::kMaxDepth)).ok());
  for (size_t depth : {json::kMaxDepth + 1, size_t{5000}}) {
    SCOPED_TRACE(depth);
    base::Result<Record> saved = store->Save("ping_request", "deeper", nested(depth));
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.status().Is(json::kErrTooDeep));
    EXPECT_EQ(saved.status().message(), "records: JSON nested more than 1024 levels deep");
  }
  EXPECT_FALSE(fs::exists(dir_ + "/ping_request/deeper.json"));
}

TEST_F(RecordStoreTest, OpenRemovesTheTemporaryFilesOfInterruptedSaves) {
  ASSERT_TRUE(OpenStore());
  fs::create_directories(dir_ + "/ping_request");
  // The leftover is written after the first open, so only the second open can remove it, and it
  // must keep the real record.
  for (const std::string name : {"mine.json.tmp-2147483000-1", "mine.json"}) {
    std::ofstream(dir_ + "/ping_request/" + name) << "{}";
  }
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::exists(dir_ + "/ping_request/mine.json"));
  EXPECT_FALSE(fs::exists(dir_ + "/ping_request/mine.json.tmp-2147483000-1"));
}

TEST_F(RecordStoreTest, SavedEntryTellsShippedByNameAndItsFileInformation) {
  auto store = OpenStore(kCatalogExamples);
  ASSERT_TRUE(store);
  // Two seconds of slack below now: the check fails only when the recorded time is clearly earlier
  // than the save.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  // Overwriting the shipped name keeps shipped true. {"mine":true} is 13 bytes, and the line feed
  // makes 14.
  base::Result<Record> saved = store->Save("ping_request", "example", R"({"mine":true})");
  ASSERT_TRUE(saved.ok()) << saved.status().message();
  EXPECT_EQ(saved->name, "example");
  EXPECT_EQ(saved->schema, "ping_request");
  EXPECT_TRUE(saved->shipped);
  EXPECT_EQ(saved->size, 14);
  EXPECT_FALSE(saved->modified.is_zero);
  EXPECT_GE(saved->modified.unix_seconds,
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());

  base::Result<Record> not_shipped = store->Save("ping_request", "example_x", "1");
  ASSERT_TRUE(not_shipped.ok());
  EXPECT_FALSE(not_shipped->shipped);

  base::JsonWriter json;
  // Zero seconds plus 500000000 ns with offset 3600 prints as 01:00:00.5+01:00.
  Record{"n", "s", true, base::Timestamp::FromUnix(0, 500000000, 3600), 3}.WriteJson(json);
  EXPECT_EQ(json.str(),
            R"({"name":"n","schema":"s","shipped":true,"modified":"1970-01-01T01:00:00.5+01:00","size":3})");
}

// A save replaces the old file whole: when writing the new content fails, the
// old record stays as it was and no temporary file is left behind.
TEST_F(RecordStoreTest, FailedOverwriteKeepsTheOldRecord) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("ping_request", "offer", R"({"v":1})").ok());
  // The lambda ends the limit when it returns, before the file is checked.
  base::Result<Record> failed = [&] {
    testsupport::ScopedFileSizeLimit limit(32);
    // 102 bytes plus the line feed exceed the limit of 32 set above.
    return store->Save("ping_request", "offer", "[" + std::string(100, '1') + "]");
  }();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message().rfind("records: write ping_request/offer: ", 0), 0u)
      << failed.status().message();
  EXPECT_EQ(FileText("ping_request/offer.json"), "{\"v\":1}\n");
  EXPECT_EQ(StrayFiles("ping_request"), std::vector<std::string>{});
}

TEST_F(RecordStoreTest, DeleteRemovesTheFileOnce) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Save("ping_request", "gone", "{}").ok());
  EXPECT_TRUE(store->Delete("ping_request", "gone").ok());
  EXPECT_FALSE(fs::exists(dir_ + "/ping_request/gone.json"));
  EXPECT_EQ(store->Delete("ping_request", "gone").message(), "records: no record ping_request/gone");
  EXPECT_EQ(store->Read("ping_request", "gone").status().message(),
            "records: no record ping_request/gone");
  // A schema with no folder also reads as "no record" rather than as a different error.
  EXPECT_EQ(store->Delete("unknown_request", "x").message(),
            "records: no record unknown_request/x");
}

TEST_F(RecordStoreTest, OtherFileErrorsNameTheRecordAndKeepTheCause) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // A folder where the record file should be.
  fs::create_directories(dir_ + "/ping_request/odd.json/inner");
  const std::string read = store->Read("ping_request", "odd").status().message();
  EXPECT_EQ(read.rfind("records: read ping_request/odd: ", 0), 0u) << read;
  const std::string deleted = store->Delete("ping_request", "odd").message();
  EXPECT_EQ(deleted.rfind("records: delete ping_request/odd: ", 0), 0u) << deleted;
  const std::string written = store->Save("ping_request", "odd", "{}").status().message();
  EXPECT_EQ(written.rfind("records: write ping_request/odd: ", 0), 0u) << written;
  // The failed save left no temporary file behind.
  EXPECT_EQ(StrayFiles("ping_request"), std::vector<std::string>{});

  // A file where the schema folder should be.
  ASSERT_TRUE(base::WriteFile(dir_ + "/file_schema", "x", 0644).ok());
  const std::string listed = store->List("file_schema").status().message();
  EXPECT_EQ(listed.rfind("records: list file_schema: ", 0), 0u) << listed;
  const std::string created = store->Save("file_schema", "x", "{}").status().message();
  EXPECT_EQ(created.rfind("records: create " + dir_ + "/file_schema: ", 0), 0u) << created;
}

TEST_F(RecordStoreTest, ListShowsOnlyRecordFilesAndCountSeesEveryJsonFile) {
  // "zeta" is shipped, so it lists first though it sorts last by bytes.
  auto store = OpenStore({{"ping_request", {{"zeta", "{}"}}}});
  ASSERT_TRUE(store);
  base::Result<std::vector<Record>> empty = store->List("never_used");
  ASSERT_TRUE(empty.ok()) << empty.status().message();
  EXPECT_TRUE(empty->empty());

  for (const char* name : {"b", "B", "a 1"}) {
    ASSERT_TRUE(store->Save("ping_request", name, "{}").ok());
  }
  const std::string folder = dir_ + "/ping_request/";
  // Each decoy is refused for a different reason: wrong extension, upper-case extension, a stem
  // failing the name rule, a folder named like a record, a folder with a bad schema name, and a
  // file directly in dir_.
  ASSERT_TRUE(base::WriteFile(folder + "notes.txt", "x", 0644).ok());
  ASSERT_TRUE(base::WriteFile(folder + "UPPER.JSON", "x", 0644).ok());
  ASSERT_TRUE(base::WriteFile(folder + "_hidden.json", "{}", 0644).ok());
  fs::create_directories(folder + "sub.json");
  ASSERT_TRUE(store->Save("other_request", "one", "{}").ok());
  fs::create_directories(dir_ + "/odd-folder");
  ASSERT_TRUE(base::WriteFile(dir_ + "/odd-folder/x.json", "{}", 0644).ok());
  ASSERT_TRUE(base::WriteFile(dir_ + "/loose.json", "{}", 0644).ok());

  base::Result<std::vector<Record>> listed = store->List("ping_request");
  ASSERT_TRUE(listed.ok()) << listed.status().message();
  // Byte order puts "B" (0x42) before "a 1" and "b".
  EXPECT_EQ(Names(*listed), (std::vector<std::string>{"zeta", "B", "a 1", "b"}));
  // zeta, B, a 1, b and _hidden in ping_request; one; x in odd-folder.
  EXPECT_EQ(store->Count(), 7);
}

TEST_F(RecordStoreTest, ConcurrentSavesReadsAndListsStayConsistent) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Each of the four threads owns one record name, so its Read must return its own last Save,
  // while Lists from every thread interleave with the writes.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "r" + std::to_string(t);
      for (int i = 0; i < 100; ++i) {
        const std::string data = "[" + std::to_string(i) + "]";
        if (!store->Save("ping_request", name, data).ok()) ++failures;
        base::Result<std::string> read = store->Read("ping_request", name);
        if (!read.ok() || *read != data + "\n") ++failures;
        if (!store->List("ping_request").ok()) ++failures;
        // The last iteration is i = 99 and 99 % 10 == 9, so every thread ends by deleting its
        // record.
        if (i % 10 == 9 && !store->Delete("ping_request", name).ok()) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // No record is left, and no interrupted write left a temporary file.
  EXPECT_EQ(store->Count(), 0);
  EXPECT_EQ(StrayFiles("ping_request"), std::vector<std::string>{});
}

}  // namespace
}  // namespace records
