// SPDX-License-Identifier: Apache-2.0

#include "catalog/catalog.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json_writer.h"
#include "base/timestamp.h"
#include "jws/jws.h"
#include <openssl/evp.h>

namespace catalog {
namespace {

using Verdict = Conformance::Verdict;
// Short names for the verdicts that Check returns, used in the expectation tables below.
constexpr Verdict kConformant = Verdict::kConformant;
constexpr Verdict kNonconformant = Verdict::kNonconformant;
constexpr Verdict kUnknownSchema = Verdict::kUnknownSchema;
constexpr Verdict kNotJson = Verdict::kNotJson;

using Files = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// Builds a minimal object schema whose top-level title is "qarv <name> schema". For example, "all"
// gives "qarv all schema", the title the expected reference JSON carries. Schema() must return
// this text unchanged.
std::string SchemaText(const std::string& name) {
  return R"({"title": "qarv )" + name + R"( schema", "type": "object"})";
}

// A schema tree holding the named schemas with valid content.
embed::Tree Schemas(const Strings& names, Files extra = {}) {
  // Each name becomes schema/1.3.0/<name>.json. `extra` is taken by value so callers can add stray
  // files next to the named ones. A path given both ways ends up holding SchemaText, because it is
  // written last.
  for (const std::string& name : names) extra["schema/1.3.0/" + name + ".json"] = SchemaText(name);
  return embed::Tree::FromMap(extra);
}

// An input tree: path below input/ -> content.
embed::Tree Inputs(const Files& files) {
  // The readme in a subfolder is always present, so every input tree has a non-example file the
  // catalogue must skip. It also means input/ exists even for Inputs({}), which lets loads without
  // examples succeed.
  Files tree{{"input/notes/readme.txt", "not an example"}};
  for (const auto& [path, content] : files) tree["input/" + path] = content;
  return embed::Tree::FromMap(tree);
}

// Serialises the whole catalogue through WriteJson, so the order of endpoints, variants and
// references can be compared as one string.
std::string Json(const Catalog& catalog) {
  base::JsonWriter out;
  catalog.WriteJson(out);
  return out.Take();
}

// A failed load is recorded as a test failure that shows the status message, before the value is
// taken.
Catalog MustLoad(embed::Tree schemas, embed::Tree inputs) {
  base::Result<Catalog> catalog = Catalog::Load(std::move(schemas), std::move(inputs));
  EXPECT_TRUE(catalog.ok()) << catalog.status().message();
  return std::move(catalog).value();
}

TEST(CatalogTest, PairsRequestsWithResponsesAndListsTheRest) {
  // x has a request with three variants and a response schema. lonely has only a request schema
  // plus response examples that have no schema. orphan has a response schema and example but no
  // request schema.
  const Catalog catalog = MustLoad(
      Schemas({"all", "x_request", "x_response", "x_y_request", "lonely_request", "orphan_response"}),
      Inputs({
          {"x_request[example_b].txt", "{}"},
          {"x_request[example].txt", "{}"},
          {"x_request[example_a].txt", "{}"},
          {"lonely_response[example].txt", "{}"},
          {"orphan_response[example].txt", "{}"},
      }));
  // Sorted by base: "x" before "x_y", though "x_request" sorts after
  // "x_y_request". A request without its response schema has no "response"
  // but still lists the examples under the response's name; a response
  // without a request is in neither list.
  EXPECT_EQ(Json(catalog),
            R"({"endpoints":[)"
            R"({"base":"lonely","label":"lonely","request":"lonely_request","request_variants":[],"response_variants":["example"]},)"
            R"({"base":"x","label":"x","request":"x_request","response":"x_response","request_variants":["example","example_a","example_b"],"response_variants":[]},)"
            R"({"base":"x_y","label":"x y","request":"x_y_request","request_variants":[],"response_variants":[]}],)"
            R"("references":[{"name":"all","title":"qarv all schema"}]})");
  // orphan_response is in neither list, yet it is still a schema, and its base still resolves to
  // it.
  EXPECT_TRUE(catalog.HasSchema("orphan_response"));
  EXPECT_EQ(catalog.ResponseSchemaFor("orphan"), "orphan_response");
  EXPECT_EQ(catalog.ResponseSchemaFor("lonely"), std::nullopt);
  // The argument is read as a base, and no schema named x_response_response exists, so this yields
  // nullopt.
  EXPECT_EQ(catalog.ResponseSchemaFor("x_response"), std::nullopt);
}

TEST(CatalogTest, OnlyAllLoads) {
  // A single schema with no request/response suffix and no examples is enough to load: no
  // endpoints, one reference.
  const Catalog catalog = MustLoad(Schemas({"all"}), Inputs({}));
  EXPECT_EQ(Json(catalog), R"({"endpoints":[],"references":[{"name":"all","title":"qarv all schema"}]})");
}

TEST(CatalogTest, ReferenceTitleIsEmptyUnlessATopLevelString) {
  struct Row {
    std::string content;
    std::string title;
  };
  // The title is taken only when the document is an object whose own "title" member is a string.
  // Numbers, null, a nested title, an array or a bare JSON string all give "".
  const Row rows[] = {
      {R"({"title":"qarv shared"})", "qarv shared"},
      {R"({"title":5})", ""},
      {R"({"title":null})", ""},
      {R"({"properties":{"title":"inner"}})", ""},
      {R"(["title"])", ""},
      {R"("title")", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    // The tree is built directly because the content differs per row. "shared" has no suffix, so
    // it is the one reference.
    const Catalog catalog = MustLoad(embed::Tree::FromMap({{"schema/1.3.0/shared.json", row.content}}), Inputs({}));
    ASSERT_EQ(catalog.References().size(), 1u);
    EXPECT_EQ(catalog.References()[0].title, row.title);
  }
}

TEST(CatalogTest, SchemaDirectoryTakesOnlyItsOwnJsonFiles) {
  // Only .json files directly inside schema/1.3.0 count. A .txt file, a subfolder (old/) and
  // another version folder are all skipped.
  const Catalog catalog = MustLoad(
      Schemas({"a_request"}, {{"schema/1.3.0/notes.txt", "x"},
                              {"schema/1.3.0/old/b_request.json", "{}"},
                              {"schema/other/c_request.json", "{}"}}),
      Inputs({}));
  EXPECT_TRUE(catalog.HasSchema("a_request"));
  EXPECT_FALSE(catalog.HasSchema("notes"));
  EXPECT_FALSE(catalog.HasSchema("b_request"));
  EXPECT_FALSE(catalog.HasSchema("c_request"));
  // Schema names are file names without ".json", so the full file name is not a schema.
  EXPECT_FALSE(catalog.HasSchema("a_request.json"));
  // The stored schema is the file's text as given.
  EXPECT_EQ(catalog.Schema("a_request"), SchemaText("a_request"));
}

TEST(CatalogTest, LoadFailures) {
  struct Row {
    std::string label;
    embed::Tree schemas;
    embed::Tree inputs;
    std::string error;
  };
  // Each row must fail with exactly this message. A JSON file in a subfolder does not stop the
  // version folder from counting as empty. A schema that is not valid JSON stops the whole load.
  // The misspelled "inputs/" leaves input/ missing. The same variant in two sibling folders at
  // equal depth is an error, and the message names the copy met second.
  const Row rows[] = {
      {"no schema folder", embed::Tree::FromMap({{"schema/1.2.0/all.json", "{}"}}), Inputs({}),
       "catalog: read schema dir: open schema/1.3.0: No such file or directory"},
      {"no JSON file in the schema folder",
       embed::Tree::FromMap({{"schema/1.3.0/readme.txt", "{}"}, {"schema/1.3.0/deeper/all.json", "{}"}}), Inputs({}),
       "catalog: no schemas embedded from schema/1.3.0"},
      {"broken schema", Schemas({"all"}, {{"schema/1.3.0/b_request.json", R"({"title": )"}}), Inputs({}),
       "catalog: b_request.json is not valid JSON"},
      {"no input folder", Schemas({"all"}), embed::Tree::FromMap({{"inputs/a_request[example].txt", "{}"}}),
       "catalog: read input dir: open input: No such file or directory"},
      {"same variant in sibling folders", Schemas({"all"}),
       Inputs({{"one/a_request[example].txt", "{}"}, {"two/a_request[example].txt", "{}"}}),
       "catalog: read input dir: input/two/a_request[example].txt: variant a_request[example] already defined"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    base::Result<Catalog> catalog = Catalog::Load(row.schemas, row.inputs);
    ASSERT_FALSE(catalog.ok());
    EXPECT_EQ(catalog.status().message(), row.error);
  }
}

TEST(CatalogTest, BrokenExampleIsLeftOutWithoutStoppingTheLoad) {
  // Unlike a broken schema, an example that is not valid JSON is only dropped: the load succeeds
  // and the other variant remains.
  const Catalog catalog = MustLoad(Schemas({"a_request"}), Inputs({
                                                                {"a_request[example].txt", R"({"head": )"},
                                                                {"a_request[example_ok].txt", "{}"},
                                                            }));
  EXPECT_EQ(catalog.Example("a_request", "example"), std::nullopt);
  // The dropped variant is also left out of the endpoint's variant list.
  EXPECT_EQ(catalog.Endpoints().at(0).request_variants, Strings{"example_ok"});
}

TEST(CatalogTest, OnlyExampleFileNamesAreExamples) {
  // Only "<schema>[example…].txt" names are examples: the bracket text must begin with "example"
  // and may go on without an underscore ("examplex"). Other bracket words, a .json file, an extra
  // "]" and a name without brackets are all ignored.
  const Catalog catalog = MustLoad(Schemas({"a_request"}), Inputs({
                                                                {"a_request[example].txt", "1"},
                                                                {"a_request[developer_infos].txt", "2"},
                                                                {"a_request[schema].txt", "3"},
                                                                {"a_request[example_x].json", "4"},
                                                                {"a_request[examplex].txt", "5"},
                                                                {"a_request[example]].txt", "6"},
                                                                {"a_request.txt", "7"},
                                                            }));
  EXPECT_EQ(catalog.Endpoints().at(0).request_variants, (Strings{"example", "examplex"}));
  // Examples maps schema to variant to the file's bytes; "1" and "5" are valid JSON, so they are
  // kept.
  EXPECT_EQ(catalog.Examples(), (ExampleMap{{"a_request", {{"example", "1"}, {"examplex", "5"}}}}));
}

TEST(CatalogTest, TheCopyNearestTheTopWins) {
  // "a" sorts before the file, so the deeper copy is met first and replaced;
  // "z" sorts after it, so the deeper copy is met last and passed over.
  for (const char* folder : {"a", "z"}) {
    SCOPED_TRACE(folder);
    // Three copies at depths 0, 1 and 2; folder "a" makes the deeper copies come first, folder "z"
    // makes them come last.
    const Catalog catalog = MustLoad(Schemas({"m_request"}), Inputs({
                                                                  {"m_request[example_x].txt", R"("top")"},
                                                                  {std::string(folder) + "/m_request[example_x].txt", R"("deep")"},
                                                                  {std::string(folder) + "/deeper/m_request[example_x].txt", R"("deeper")"},
                                                              }));
    EXPECT_EQ(catalog.Example("m_request", "example_x"), R"("top")");
    // Copies at different depths are not the duplicate error seen in LoadFailures; they collapse
    // into one variant.
    EXPECT_EQ(catalog.Endpoints().at(0).request_variants, Strings{"example_x"});
  }
}

TEST(CatalogTest, ExampleLookups) {
  const Catalog catalog = MustLoad(Schemas({"p_request"}), Inputs({
                                                                {"p_request[example].txt", R"({"a": 1})"},
                                                                {"p_request[example_b].txt", "[]"},
                                                            }));
  // An empty variant name selects "example".
  EXPECT_EQ(catalog.Example("p_request", ""), R"({"a": 1})");
  EXPECT_EQ(catalog.Example("p_request", "example"), R"({"a": 1})");
  EXPECT_EQ(catalog.Example("p_request", "example_b"), "[]");
  // An unknown variant and an unknown schema both give nullopt rather than an error.
  EXPECT_EQ(catalog.Example("p_request", "example_x"), std::nullopt);
  EXPECT_EQ(catalog.Example("q_request", "example"), std::nullopt);
}

TEST(CatalogTest, ExamplesIsACopyTheCallerOwns) {
  const Catalog catalog = MustLoad(Schemas({"p_request"}), Inputs({{"p_request[example].txt", "{}"}}));
  // Examples returns its own map, so editing, adding to and erasing from the copy must leave the
  // catalogue's examples as loaded.
  ExampleMap copy = catalog.Examples();
  copy["p_request"]["example"] = "changed";
  copy["p_request"]["example_new"] = "{}";
  copy.erase("p_request");
  EXPECT_EQ(catalog.Examples(), (ExampleMap{{"p_request", {{"example", "{}"}}}}));
}

// The catalogue carried in the program.
class ShippedCatalogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Load() with no arguments reads the trees built into the program. It runs once per suite, and
    // every test shares the result through catalog_.
    base::Result<Catalog> loaded = Catalog::Load();
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    catalog_ = new Catalog(std::move(loaded).value());
  }
  static void TearDownTestSuite() {
    // Reset to null so a later run of the suite starts from a clean state.
    delete catalog_;
    catalog_ = nullptr;
  }

  static std::string SourceFile(const std::string& path) {
    // Files are read from $QARV_SOURCE_DIR/internal/catalog. When the variable is unset, a failure
    // is recorded and "." is used instead.
    const char* source_dir = std::getenv("QARV_SOURCE_DIR");
    EXPECT_NE(source_dir, nullptr);
    base::Result<std::string> bytes = base::ReadFile(std::string(source_dir ? source_dir : ".") + "/internal/catalog/" + path);
    EXPECT_TRUE(bytes.ok()) << bytes.status().message();
    // A failed read is recorded and gives "", so comparisons fail instead of reading a missing
    // value.
    return bytes.ok() ? *bytes : std::string();
  }

  // Owned by the suite: allocated in SetUpTestSuite and freed in TearDownTestSuite.
  static Catalog* catalog_;
};

Catalog* ShippedCatalogTest::catalog_ = nullptr;

TEST_F(ShippedCatalogTest, HasTwentyEightFamiliesEachWithAResponse) {
  const std::vector<Endpoint>& endpoints = catalog_->Endpoints();
  // The shipped catalogue has 28 families sorted by base, from archive_get to verification_set.
  ASSERT_EQ(endpoints.size(), 28u);
  EXPECT_EQ(endpoints.front().base, "archive_get");
  EXPECT_EQ(endpoints.back().base, "verification_set");
  for (const Endpoint& endpoint : endpoints) {
    SCOPED_TRACE(endpoint.base);
    EXPECT_EQ(endpoint.response, endpoint.base + "_response");
    // at(0) also demands that each list is non-empty, with "example" first because variants sort
    // by name.
    EXPECT_EQ(endpoint.request_variants.at(0), "example");
    EXPECT_EQ(endpoint.response_variants.at(0), "example");
    EXPECT_EQ(catalog_->ResponseSchemaFor(endpoint.base), endpoint.response);
  }
  ASSERT_EQ(catalog_->References().size(), 1u);
  EXPECT_EQ(catalog_->References()[0].name, "all");
  EXPECT_EQ(catalog_->References()[0].title, "qarv all schema");
}

TEST_F(ShippedCatalogTest, ListsEveryVariant) {
  std::map<std::string, const Endpoint*> by_base;
  // Pointers into Endpoints() stay valid while catalog_ lives, which covers the whole test.
  for (const Endpoint& endpoint : catalog_->Endpoints()) by_base[endpoint.base] = &endpoint;
  EXPECT_EQ(by_base.at("ping")->response_variants,
            (Strings{"example", "example_with_participants", "example_with_reference_jws"}));
  EXPECT_EQ(by_base.at("mask_output")->request_variants, (Strings{"example", "example_chargepoint", "example_meter"}));
  EXPECT_EQ(by_base.at("error")->request_variants,
            (Strings{"example", "example_hardware_internal", "example_hardware_request"}));
  EXPECT_EQ(by_base.at("tariffs_list")->request_variants,
            (Strings{"example", "example_cp_in_location", "example_cp_search"}));
  EXPECT_EQ(by_base.at("parameters_list")->response_variants, (Strings{"example", "example_measurement"}));
  // The label is the base with its underscore replaced by a space, as with "x y" earlier.
  EXPECT_EQ(by_base.at("measurement_configuration")->label, "measurement configuration");
}

TEST_F(ShippedCatalogTest, CarriesTheFilesByteForByte) {
  // The embedded copy must equal the source file byte for byte, so no reformatting happens on the
  // way in.
  EXPECT_EQ(catalog_->Schema("all"), SourceFile("schema/1.3.0/all.json"));
  EXPECT_EQ(catalog_->Schema("ping_request"), SourceFile("schema/1.3.0/ping_request.json"));
  EXPECT_EQ(catalog_->Example("ping_response", "example_with_reference_jws"),
            SourceFile("input/ping_response[example_with_reference_jws].txt"));
  // The mask samples folder holds other copies of two variants; the ones
  // directly under input/ win.
  for (const char* variant : {"example_chargepoint", "example_meter"}) {
    SCOPED_TRACE(variant);
    const std::string top = SourceFile(std::string("input/mask_output_request[") + variant + "].txt");
    // The two copies must differ, or the next check could not tell which one won.
    ASSERT_NE(top, SourceFile(std::string("input/mask_samples/mask_output_request[") + variant + "].txt"));
    EXPECT_EQ(catalog_->Example("mask_output_request", variant), top);
  }
  EXPECT_FALSE(catalog_->HasSchema("nothing"));
  EXPECT_EQ(catalog_->ResponseSchemaFor("nothing"), std::nullopt);
}

TEST(CatalogTest, ASchemaTheValidatorRefusesIsServedButJudgesNothing) {
  // c_request is valid JSON but not a valid schema: "text" is no JSON type name.
  const Catalog catalog =
      MustLoad(Schemas({"all"}, {{"schema/1.3.0/c_request.json", R"({"type": "text"})"}}), Inputs({}));
  EXPECT_TRUE(catalog.HasSchema("c_request"));
  EXPECT_EQ(catalog.Compiled("c_request"), nullptr);
  EXPECT_NE(catalog.Compiled("all"), nullptr);
  // Check chooses the schema from the head, record_type "c" joined to direction "request", giving
  // c_request. Because that schema has no compiled form, the verdict is kUnknownSchema, yet it
  // still names the schema and carries one error with the compile message.
  const Conformance verdict = catalog.Check(R"({"head": {"record_type": "c", "record_direction": "request"}})");
  EXPECT_EQ(verdict.verdict, kUnknownSchema);
  EXPECT_EQ(verdict.schema, "c_request");
  ASSERT_EQ(verdict.errors.size(), 1u);
  EXPECT_EQ(verdict.errors[0].message,
            "c_request.json is no schema the node can apply: jsonschema: #/type: must be a type name or a "
            "non-empty array of distinct type names");
}

TEST_F(ShippedCatalogTest, EveryExampleConformsToItsSchema) {
  for (const Endpoint& endpoint : catalog_->Endpoints()) {
    // Every request and response schema the shipped endpoints name must compile.
    EXPECT_NE(catalog_->Compiled(endpoint.request), nullptr) << endpoint.request;
    EXPECT_NE(catalog_->Compiled(endpoint.response), nullptr) << endpoint.response;
  }
  for (const auto& [schema, variants] : catalog_->Examples()) {
    for (const auto& [variant, bytes] : variants) {
      SCOPED_TRACE(schema + "[" + variant + "]");
      // Each example's head must name the schema it is filed under, and the example must pass that
      // schema with no errors.
      const Conformance verdict = catalog_->Check(bytes);
      EXPECT_EQ(verdict.verdict, kConformant);
      EXPECT_EQ(verdict.schema, schema);
      EXPECT_TRUE(verdict.errors.empty());
    }
  }
}

TEST_F(ShippedCatalogTest, ChecksAMessageAgainstTheSchemaItsHeadNames) {
  const std::string ping = std::string(*catalog_->Example("ping_request", ""));
  // Returns the ping example with the first occurrence of `from` replaced by `to`. A `from` that
  // does not occur is recorded as a failure.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = ping;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Row {
    std::string label;
    std::string payload;
    Verdict verdict;
    std::string schema;
    std::string first_error_path;
  };
  // Flipping record_direction makes Check judge the request body against ping_response, so it
  // fails. An unknown family, a missing head or a top-level array gives kUnknownSchema with no
  // schema name. Text that does not parse, and empty input, give kNotJson. A 600-deep array is
  // kNonconformant with errors but no schema.
  const std::vector<Row> rows = {
      {"the example", ping, kConformant, "ping_request", ""},
      {"a lower-case module type", replaced("\"origin_type\": \"CSU\"", "\"origin_type\": \"csu\""),
       kNonconformant, "ping_request", "/head/origin_type"},
      {"a request head naming the response", replaced("\"record_direction\": \"request\"", "\"record_direction\": \"response\""),
       kNonconformant, "ping_response", ""},
      {"a family the catalogue lacks", replaced("\"record_type\": \"ping\"", "\"record_type\": \"pong\""),
       kUnknownSchema, "", ""},
      {"no head", R"({"record": {}})", kUnknownSchema, "", ""},
      {"an array", "[1, 2]", kUnknownSchema, "", ""},
      {"not JSON", "eyJhbGciOiJFUzM4NCJ9.e30.c2ln", kNotJson, "", ""},
      {"nothing", "", kNotJson, "", ""},
      {"deeper than any message", std::string(600, '[') + std::string(600, ']'), kNonconformant, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Conformance verdict = catalog_->Check(row.payload);
    EXPECT_EQ(verdict.verdict, row.verdict);
    EXPECT_EQ(verdict.schema, row.schema);
    // Across these rows, errors appear exactly when the verdict is kNonconformant.
    EXPECT_EQ(verdict.errors.empty(), row.verdict != kNonconformant);
    // Only the lower-case row names a path; its first error must be a "pattern" failure at
    // /head/origin_type.
    if (!row.first_error_path.empty() && !verdict.errors.empty()) {
      EXPECT_EQ(verdict.errors[0].path, row.first_error_path);
      EXPECT_EQ(verdict.errors[0].keyword, "pattern");
    }
  }
}

TEST_F(ShippedCatalogTest, KeepsAtMostTwentyErrors) {
  std::string payload = R"({"head": {"record_type": "ping", "record_direction": "request"}, "participants": [)";
  // Builds "[{},{},…]" with thirty objects, a comma before all but the first.
  for (int i = 0; i < 30; ++i) payload += std::string(i > 0 ? "," : "") + "{}";
  payload += "]}";
  const Conformance verdict = catalog_->Check(payload);
  EXPECT_EQ(verdict.verdict, kNonconformant);
  // Thirty faulty participants reach the cap, and the kept list stops exactly at
  // kMaxConformanceErrors.
  EXPECT_EQ(verdict.errors.size(), kMaxConformanceErrors);
}

// The examples are what engineers copy, so they must be exemplary: no time
// in a record after the message that reports it, no response before its
// request, and every token a real ES384 token over the message it names,
// signed by the key shipped beside them.
std::string base64Decode(std::string_view text, bool url) {
  // In URL mode, '-' and '_' are mapped back to '+' and '/' and '=' padding is restored to a
  // multiple of 4, since EVP_DecodeBlock accepts only the standard alphabet in whole groups of
  // four.
  std::string standard(text);
  if (url) {
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (standard.size() % 4 != 0) standard.push_back('=');
  }
  // Decoded output is at most three quarters of the input, so the input's size is enough room.
  std::string out(standard.size(), '\0');
  // EVP_DecodeBlock returns 3 bytes per 4 characters, padding included, or a negative value on bad
  // input.
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(standard.data()),
                                     static_cast<int>(standard.size()));
  // Bad input gives "".
  if (length < 0) return "";
  // Counts trailing '=' characters and removes that many bytes. For example, 8 characters ending
  // in "==" decode to 6, minus 2, leaving 4 bytes.
  const size_t padding = standard.size() - standard.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(length) - padding);
  return out;
}

std::string base64Url(std::string_view bytes) {
  // 4 characters per started 3-byte group, plus one for the NUL that EVP_EncodeBlock writes. For
  // example, 5 bytes need 8 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL. The '=' padding is then stripped and the alphabet
  // switched to the URL form, as compact JWS needs.
  out.resize(static_cast<size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

base::Timestamp timeOf(const jsonschema::Value& value) {
  // A time that does not parse as RFC 3339 is recorded as a failure, and a default Timestamp
  // stands in so the walk can go on.
  const std::optional<base::Timestamp> time = base::Timestamp::ParseRfc3339(value.text);
  EXPECT_TRUE(time.has_value()) << value.text;
  return time.value_or(base::Timestamp());
}

// Every "..._udt" time below `value`, with its path.
void collectTimes(const jsonschema::Value& value, const std::string& path,
                  std::vector<std::pair<std::string, base::Timestamp>>& out) {
  // Walks objects and arrays depth-first, building a slash path such as /record/items/0/start_udt.
  // Only string members whose key ends in "_udt" are collected.
  for (const auto& [key, member] : value.members) {
    if (key.ends_with("_udt") && member.kind == jsonschema::Value::Kind::kString) {
      out.emplace_back(path + "/" + key, timeOf(member));
    }
    collectTimes(member, path + "/" + key, out);
  }
  for (size_t i = 0; i < value.items.size(); ++i) collectTimes(value.items[i], path + "/" + std::to_string(i), out);
}

TEST_F(ShippedCatalogTest, ExamplesKeepTimeInOrderAndCarryTokensThatVerify) {
  base::Result<jws::PublicKey> key = jws::ParsePublicKeyPEM(SourceFile("input/example_signing_key.pem"));
  ASSERT_TRUE(key.ok()) << key.status().message();
  // The key id the examples' signatures must name.
  const std::string kid = *jws::Kid(*key);
  // Each example's head, to find the message a reference names.
  std::vector<std::pair<jsonschema::Value, std::string>> heads;
  for (const auto& [schema, variants] : catalog_->Examples()) {
    for (const auto& [variant, bytes] : variants) {
      // Each example's head paired with its exact bytes, so a reference can be matched to the
      // message it names by head equality.
      heads.emplace_back(*jsonschema::ParseJson(bytes)->Find("head"), bytes);
    }
  }
  // Counts the tokens verified, so the test also fails when none are found.
  int tokens = 0;
  for (const auto& [schema, variants] : catalog_->Examples()) {
    for (const auto& [variant, bytes] : variants) {
      SCOPED_TRACE(schema + "[" + variant + "]");
      const jsonschema::Value message = *jsonschema::ParseJson(bytes);
      const base::Timestamp made = timeOf(*message.Find("head")->Find("record_udt"));
      std::vector<std::pair<std::string, base::Timestamp>> times;
      collectTimes(*message.Find("record"), "/record", times);
      // Before is strict, so a record time equal to the message time passes; only a later one
      // fails.
      for (const auto& [path, time] : times) EXPECT_FALSE(made.Before(time)) << path << " is after the message";
      const jsonschema::Value* references = message.Find("references");
      for (size_t i = 0; references != nullptr && i < references->items.size(); ++i) {
        const jsonschema::Value& reference = references->items[i];
        EXPECT_FALSE(made.Before(timeOf(*reference.Find("head")->Find("record_udt")))) << "reference " << i;
        const jsonschema::Value* signature = reference.Find("jws");
        // A reference without a jws object has only its time checked.
        if (signature == nullptr || signature->kind != jsonschema::Value::Kind::kObject) continue;
        const auto referenced = std::find_if(heads.begin(), heads.end(), [&](const auto& entry) {
          return entry.first == *reference.Find("head");
        });
        ASSERT_NE(referenced, heads.end()) << "reference " << i << " names no shipped example";
        EXPECT_EQ(signature->Find("kid")->text, kid);
        // Rebuilds the compact token: a fixed ES384 header with the kid, then the referenced
        // example's exact bytes as payload. The signature therefore has to cover those bytes and
        // this exact header text.
        const std::string token = base64Url(R"({"alg":"ES384","kid":")" + kid + R"(","typ":"JWT"})") + "." +
                                  base64Url(referenced->second) + "." + signature->Find("signature")->text;
        base::Result<jws::Token> parsed = jws::Parse(token);
        ASSERT_TRUE(parsed.ok()) << parsed.status().message();
        EXPECT_TRUE(parsed->Verify(*key).ok());
        ++tokens;
      }
      const jsonschema::Value* record = message.Find("record");
      const jsonschema::Value* file = record == nullptr ? nullptr : record->Find("file");
      if (file != nullptr && file->Find("jws_base64") != nullptr) {
        // The archived token is stored in standard base64, not the URL form, hence url=false.
        base::Result<jws::Token> parsed = jws::Parse(base64Decode(file->Find("jws_base64")->text, false));
        ASSERT_TRUE(parsed.ok()) << parsed.status().message();
        EXPECT_EQ(parsed->header.kid, kid);
        EXPECT_TRUE(parsed->Verify(*key).ok());
        // The token holds the archived message: its head and its record.
        const jsonschema::Value archived = *jsonschema::ParseJson(parsed->payload);
        EXPECT_EQ(*archived.Find("head"), *file->Find("head"));
        const jsonschema::Value record_copy = *jsonschema::ParseJson(base64Decode(file->Find("record_base64")->text, false));
        EXPECT_EQ(*archived.Find("record"), record_copy);
        ++tokens;
      }
    }
  }
  // Exactly two tokens, as the message names: one reference and one archived file.
  EXPECT_EQ(tokens, 2) << "the ping reference and the archived token";
}

}  // namespace
}  // namespace catalog
