// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/files.h"
#include "base/json_writer.h"
#include "scenario/scenario.h"
#include "tests/support/test_node.h"
#include "tests/support/test_node_fixture.h"

namespace httpapi {
namespace {

using testsupport::TestNode;

using CatalogApiTest = testsupport::NodeTest;

// The catalogue reply must be exactly the catalogue's own JSON form followed by one newline. It
// must begin with the endpoints array and carry "Cache-Control: no-store", even though
// handleCatalog sets no headers itself.
TEST_F(CatalogApiTest, CatalogIsItsJsonForm) {
  Response reply = node_->Serve("GET", "/api/catalog");
  EXPECT_EQ(reply.status(), 200);
  base::JsonWriter json;
  node_->catalog->WriteJson(json);
  EXPECT_EQ(reply.body(), json.str() + "\n");
  EXPECT_EQ(reply.body().rfind("{\"endpoints\":[{\"base\":", 0), 0u);
  EXPECT_EQ(reply.headers().Get("Cache-Control"), "no-store");
}

// handleSchema strips one trailing ".json", so "ping_request.json" and "ping_request" give the
// same carried bytes. Schemas never change while serving, so unlike saved records they carry no
// "Cache-Control" header.
TEST_F(CatalogApiTest, SchemaWithOrWithoutJsonEnding) {
  struct Case {
    const char* target;
    const char* schema;
  };
  const Case cases[] = {
      {"/schema/1.3.0/ping_request.json", "ping_request"},
      {"/schema/1.3.0/ping_request", "ping_request"},
      {"/schema/1.3.0/all.json", "all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Response reply = node_->Serve("GET", c.target);
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body(), *node_->catalog->Schema(c.schema));
    EXPECT_EQ(reply.headers().Get("Content-Type"), "application/schema+json; charset=utf-8");
    EXPECT_FALSE(reply.headers().Has("Cache-Control"));
  }
}

// Editors that validate scenario files fetch their schema from the node.
TEST_F(CatalogApiTest, ScenarioSchemaIsServed) {
  Response reply = node_->Serve("GET", "/schema/scenario.json");
  EXPECT_EQ(reply.status(), 200);
  // The body is compared byte for byte, so any re-encoding of the scenario schema would fail here.
  EXPECT_EQ(reply.body(), scenario::Schema());
  EXPECT_EQ(reply.headers().Get("Content-Type"), "application/schema+json; charset=utf-8");
}

// A missing variant segment falls back to catalog::kDefaultVariant. Both targets must therefore
// give the bytes of the "example" variant fetched from the catalogue directly.
TEST_F(CatalogApiTest, ExampleDefaultAndVariants) {
  const std::string example = std::string(*node_->catalog->Example("ping_request", "example"));
  for (const char* target : {"/api/example/ping_request", "/api/example/ping_request/example"}) {
    SCOPED_TRACE(target);
    Response reply = node_->Serve("GET", target);
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body(), example);
    EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(reply.headers().Has("Cache-Control"));
  }
  Response variant =
      node_->Serve("GET", "/api/example/ping_response/example_with_participants");
  EXPECT_EQ(variant.status(), 200);
  EXPECT_EQ(variant.body(), *node_->catalog->Example("ping_response", "example_with_participants"));
}

// The error text is JSON-encoded in the body, so a quote in the message appears escaped: no schema
// named "nothing" becomes no schema named \"nothing\". The ".." read is 404 because
// handleRecordRead answers every Read failure with 404, including a refused name.
TEST_F(CatalogApiTest, MissingSchemasAndExamples) {
  struct Case {
    const char* method;
    const char* target;
    const char* error;
  };
  const Case cases[] = {
      {"GET", "/schema/1.3.0/nothing", "no schema named \\\"nothing\\\""},
      {"GET", "/schema/1.3.0/nothing.json", "no schema named \\\"nothing\\\""},
      {"GET", "/api/example/ping_request/example_x", "no example ping_request[example_x]"},
      {"GET", "/api/example/nothing", "no example nothing[example]"},
      {"GET", "/api/records/nothing", "no schema named \\\"nothing\\\""},
      {"PUT", "/api/records/nothing/mine", "no schema named \\\"nothing\\\""},
      {"GET", "/api/records/ping_request/nothing", "records: no record ping_request/nothing"},
      {"DELETE", "/api/records/ping_request/nothing", "records: no record ping_request/nothing"},
      {"GET", "/api/records/ping_request/..",
       "records: \\\"..\\\" is not a usable record name \u2014 letters, digits, space, . _ - only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Every case sends "{}" as the body. The PUT to an unknown schema is still 404, refused before
    // any save is tried.
    Response reply = node_->Serve(c.method, c.target, "{}");
    EXPECT_EQ(reply.status(), 404);
    // The whole body is compared, so the error must be exactly {"error":"..."} followed by a
    // newline.
    EXPECT_EQ(reply.body(), std::string("{\"error\":\"") + c.error + "\"}\n");
  }
}

TEST_F(CatalogApiTest, RecordsAreStoredAndServedByteForByte) {
  // The spacing, the line break and the unsorted keys would all change under any re-encoding, so
  // reading back must return these exact bytes.
  const std::string text = "{ \"z\": 1,\n  \"a\": [ 2, 1 ] }";
  Response saved = node_->Serve("PUT", "/api/records/ping_request/mine", text);
  ASSERT_EQ(saved.status(), 200) << saved.body();
  // The store is listed directly to get the entry the PUT reply should have echoed.
  base::Result<std::vector<records::Record>> listed = node_->records->List("ping_request");
  ASSERT_TRUE(listed.ok());
  const auto mine = std::find_if(listed->begin(), listed->end(),
                                 [](const records::Record& r) { return r.name == "mine"; });
  ASSERT_NE(mine, listed->end());
  base::JsonWriter entry;
  mine->WriteJson(entry);
  EXPECT_EQ(saved.body(), "{\"record\":" + entry.str() + "}\n");
  // A record saved through the API lists its name and schema first and is marked shipped false.
  EXPECT_EQ(
      entry.str().rfind("{\"name\":\"mine\",\"schema\":\"ping_request\",\"shipped\":false,", 0),
      0u);

  Response read = node_->Serve("GET", "/api/records/ping_request/mine");
  EXPECT_EQ(read.status(), 200);
  // The stored bytes end with a newline that handleRecordRead does not add, since it writes Read's
  // result unchanged; the next check ties the body to Read.
  EXPECT_EQ(read.body(), text + "\n");
  EXPECT_EQ(read.body(), *node_->records->Read("ping_request", "mine"));
  EXPECT_EQ(read.headers().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(read.headers().Get("Cache-Control"), "no-store");

  // The expected list is built from the same listing, so the reply must keep the store's order and
  // entry form.
  base::JsonWriter list;
  list.BeginObject().Key("records").BeginArray();
  for (const records::Record& record : *listed) record.WriteJson(list);
  list.EndArray().EndObject();
  Response all = node_->Serve("GET", "/api/records/ping_request");
  EXPECT_EQ(all.status(), 200);
  EXPECT_EQ(all.body(), list.str() + "\n");

  Response removed = node_->Serve("DELETE", "/api/records/ping_request/mine");
  EXPECT_EQ(removed.status(), 200);
  EXPECT_EQ(removed.body(), "{\"removed\":true}\n");
  // After the delete, the record is gone and reading it gives 404.
  EXPECT_EQ(node_->Serve("GET", "/api/records/ping_request/mine").status(), 404);
}

// A known schema with nothing saved lists an empty array rather than failing.
TEST_F(CatalogApiTest, SchemaWithoutRecordsListsNone) {
  ASSERT_TRUE(node_->catalog->HasSchema("all"));
  Response reply = node_->Serve("GET", "/api/records/all");
  EXPECT_EQ(reply.status(), 200);
  EXPECT_EQ(reply.body(), "{\"records\":[]}\n");
}

TEST_F(CatalogApiTest, SaveRefusals) {
  // The same value as kRecordBodyLimit: 1 << 20 = 1048576 bytes.
  const size_t limit = size_t{1} << 20;
  struct Case {
    const char* name;
    const char* target;
    std::string body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"empty body", "/api/records/ping_request/mine", "", 400, "the record is empty"},
      {"white space only", "/api/records/ping_request/mine", " \n", 400,
       "records: payload is not valid JSON"},
      // Refused whole, never stored cut: a cut number is still a number.
      {"digits beyond the limit", "/api/records/ping_request/mine", std::string(limit + 5, '7'),
       413, "http: request body too large"},
      {"object beyond the limit", "/api/records/ping_request/mine",
       "[\"" + std::string(limit + 6, 'x') + "\"]", 413, "http: request body too large"},
      {"nested too deep", "/api/records/ping_request/mine",
       std::string(1025, '[') + std::string(1025, ']'), 400,
       "records: JSON nested more than 1024 levels deep"},
      {"unusable name", "/api/records/ping_request/.hidden", "{}", 400,
       "records: \\\".hidden\\\" is not a usable record name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response reply = node_->Serve("PUT", c.target, c.body);
    EXPECT_EQ(reply.status(), c.status);
    // Only the start of the error is checked, because some messages continue past it (the
    // unusable-name text runs on, as MissingSchemasAndExamples shows in full).
    EXPECT_EQ(reply.body().rfind(std::string("{\"error\":\"") + c.error, 0), 0u) << reply.body();
  }
  // None of the refused saves may leave a record behind.
  EXPECT_EQ(node_->Serve("GET", "/api/records/ping_request/mine").status(), 404);

  // The limit itself is taken, byte for byte.
  const std::string largest(limit, '7');
  // A body of exactly 1048576 digits is taken, so the limit is inclusive: only longer bodies get
  // 413.
  ASSERT_EQ(node_->Serve("PUT", "/api/records/ping_request/mine", largest).status(), 200);
  // EXPECT_TRUE on the comparison, so a failure does not print both megabyte strings.
  EXPECT_TRUE(node_->Serve("GET", "/api/records/ping_request/mine").body() == largest + "\n");
}

// A plain file at the schema's folder path makes List fail. handleRecordList turns that into 500,
// with the store's message beginning "records: list all: ".
TEST_F(CatalogApiTest, UnreadableRecordFolderIs500) {
  // A file where the schema's folder belongs cannot be listed.
  const std::string folder = base::JoinPath(node_->records->Dir(), "all");
  ASSERT_TRUE(base::WriteFile(folder, "x", 0644).ok());
  Response reply = node_->Serve("GET", "/api/records/all");
  EXPECT_EQ(reply.status(), 500);
  EXPECT_EQ(reply.body().rfind("{\"error\":\"records: list all: ", 0), 0u) << reply.body();
}

}  // namespace
}  // namespace httpapi
