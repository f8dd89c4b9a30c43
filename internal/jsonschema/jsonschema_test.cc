// SPDX-License-Identifier: Apache-2.0

#include "jsonschema/jsonschema.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// PCRE2 requires the code unit width to be set before its header is included; 8 selects the
// byte-oriented pcre2_compile and pcre2_code used in the JIT test below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "jsonschema/internal.h"

namespace jsonschema {
namespace {

// Reads a file relative to QARV_SOURCE_DIR, or to the working directory when that is unset. A
// missing file yields an empty string rather than an error, so callers must check for emptiness.
std::string readSourceFile(const std::string& relative) {
  const char* root = std::getenv("QARV_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records a failure but still returns a null Value, so that the test carries on and reports
// further mismatches.
Value parse(std::string_view json) {
  base::Result<Value> value = ParseJson(json);
  EXPECT_TRUE(value.ok()) << json << ": " << value.status().message();
  return value.ok() ? *value : Value{};
}

// On failure, falls back to the schema "true", which accepts everything, so that later
// expectations run instead of dereferencing a failed Result.
Schema compile(std::string_view json) {
  base::Result<Schema> schema = Schema::Compile(json);
  EXPECT_TRUE(schema.ok()) << json << ": " << schema.status().message();
  return schema.ok() ? *schema : *Schema::Compile("true");
}

// The cases of testdata/keywords.json (shared with the comparison with Ajv),
// read here with every number's exact text.
TEST(KeywordsTest, EveryCaseOfTheTable) {
  // An empty text means the file was not found from the source root, and the test stops there.
  const std::string text = readSourceFile("internal/jsonschema/testdata/keywords.json");
  ASSERT_FALSE(text.empty());
  base::Result<Value> groups = ParseJson(text);
  ASSERT_TRUE(groups.ok()) << groups.status().message();
  // Each group's "description", "schema" and "tests" members, and each case's "valid" and "data",
  // are dereferenced directly, so the table must carry all of them.
  for (const Value& group : groups->items) {
    const std::string description = group.Find("description")->text;
    base::Result<Schema> schema = Schema::Compile(*group.Find("schema"));
    ASSERT_TRUE(schema.ok()) << description << ": " << schema.status().message();
    const Value& tests = *group.Find("tests");
    for (size_t i = 0; i < tests.items.size(); ++i) {
      const Value& test = tests.items[i];
      const bool expected = test.Find("valid")->boolean;
      // Validate and IsValid must agree on every case, and every reported error must name its
      // keyword.
      const std::vector<Error> errors = schema->Validate(*test.Find("data"));
      EXPECT_EQ(errors.empty(), expected) << description << ", case " << i;
      EXPECT_EQ(schema->IsValid(*test.Find("data")), expected) << description << ", case " << i;
      for (const Error& error : errors) EXPECT_FALSE(error.keyword.empty()) << description;
    }
  }
}

TEST(ErrorsTest, PathKeywordMessageAndSchemaPath) {
  // One failure of each kind: a missing required member, a pattern, a minimum, an item's
  // maxLength, a type reached through $ref, a false schema, and a name refused by both
  // propertyNames and additionalProperties.
  const Schema schema = compile(R"({
    "type": "object",
    "properties": {
      "head": {"type": "object", "properties": {"record_type": {"type": "string", "pattern": "^[a-z_]*$"},
                                                  "record_pagination": {"minimum": 1}},
               "required": ["origin_id"]},
      "list": {"items": {"maxLength": 2}},
      "a/b~c": {"$ref": "#/$defs/count"},
      "never": false
    },
    "propertyNames": {"maxLength": 5},
    "additionalProperties": false,
    "$defs": {"count": {"type": "integer"}}
  })");
  const std::vector<Error> errors = schema.Validate(parse(R"({
    "head": {"record_type": "Ping", "record_pagination": 0},
    "list": ["ok", "long"],
    "a/b~c": "x",
    "never": 1,
    "extra_": 1
  })"));
  // Order is checked too. Within /head, required comes before the property errors, and for /extra_
  // propertyNames comes before additionalProperties. "a/b~c" appears as "/a~1b~0c" under JSON
  // Pointer escaping, and its schema_path names #/$defs/count, where the failing schema stands.
  // The false schema's error has keyword "false" and a schema_path with no keyword appended.
  const struct {
    std::string path, keyword, message, schema_path;
  } want[] = {
      {"/head", "required", "must have required property 'origin_id'", "#/properties/head/required"},
      {"/head/record_type", "pattern", "must match pattern \"^[a-z_]*$\"",
       "#/properties/head/properties/record_type/pattern"},
      {"/head/record_pagination", "minimum", "must be >= 1",
       "#/properties/head/properties/record_pagination/minimum"},
      {"/list/1", "maxLength", "must NOT have more than 2 characters", "#/properties/list/items/maxLength"},
      {"/a~1b~0c", "type", "must be integer", "#/$defs/count/type"},
      {"/never", "false", "no value is allowed here", "#/properties/never"},
      {"/extra_", "propertyNames", "property name \"extra_\" is not allowed: must NOT have more than 5 characters",
       "#/propertyNames"},
      {"/extra_", "additionalProperties", "must NOT be present: no additional properties are allowed",
       "#/additionalProperties"},
  };
  // ASSERT rather than EXPECT, so that the loop below indexes only existing errors.
  ASSERT_EQ(errors.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(errors[i].path, want[i].path);
    EXPECT_EQ(errors[i].keyword, want[i].keyword);
    EXPECT_EQ(errors[i].message, want[i].message);
    EXPECT_EQ(errors[i].schema_path, want[i].schema_path);
  }
}

// Five failing items: a limit of 2 keeps 2 errors, and the default of 0 keeps all 5.
TEST(ErrorsTest, AtMostTheLimit) {
  const Schema schema = compile(R"({"items": {"type": "string"}})");
  const Value instance = parse("[1, 2, 3, 4, 5]");
  EXPECT_EQ(schema.Validate(instance, 2).size(), 2u);
  EXPECT_EQ(schema.Validate(instance).size(), 5u);
}

// Exactly one error for 5, the type's, although the schema holds three keywords.
TEST(ErrorsTest, WrongTypeReportsOnlyTheType) {
  const Schema schema = compile(R"({"type": "string", "minLength": 3, "pattern": "x"})");
  const std::vector<Error> errors = schema.Validate(parse("5"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].keyword, "type");
  EXPECT_EQ(errors[0].message, "must be string");
}

TEST(RecursionTest, ReferenceLoopsFailInsteadOfRunningForever) {
  // A self-reference, a cycle through two schemas, and an anyOf whose two branches both lead back
  // to itself. Each must end in an error, for an object and for a number alike, instead of
  // recursing forever.
  for (const char* json : {
           R"({"$ref": "#"})",
           R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}, "$ref": "#/$defs/a"})",
           R"({"$defs": {"a": {"anyOf": [{"$ref": "#/$defs/a"}, {"$ref": "#/$defs/a"}]}}, "$ref": "#/$defs/a"})",
       }) {
    SCOPED_TRACE(json);
    const Schema schema = compile(json);
    const std::vector<Error> errors = schema.Validate(parse(R"({"a": [1, 2]})"));
    ASSERT_FALSE(errors.empty());
    EXPECT_FALSE(schema.IsValid(parse("1")));
  }
}

// d0 to d39 each offer an anyOf of two branches to the next level: one joined with false through
// allOf, one direct. d40 requires a string, so for 1 every one of the 2^40 paths fails at the
// bottom. The single error must come from the step budget, whose message mentions "steps".
TEST(RecursionTest, MultiplyingAlternativesStopAtTheBudget) {
  // Each level offers two ways to the next: 2^40 paths without a loop.
  std::string json = R"({"$defs": {"d40": {"type": "string"})";
  // i runs from 39 down to 0, each level referring to d<i+1>, so the chain ends at the d40 written
  // above.
  for (int i = 39; i >= 0; --i) {
    const std::string next = "{\"$ref\": \"#/$defs/d" + std::to_string(i + 1) + "\"}";
    json += ", \"d" + std::to_string(i) + "\": {\"anyOf\": [{\"allOf\": [" + next + ", false]}, " +
            next + "]}";
  }
  json += R"(}, "$ref": "#/$defs/d0"})";
  const Schema schema = compile(json);
  const std::vector<Error> errors = schema.Validate(parse("1"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].message.find("steps"), std::string::npos) << errors[0].message;
}

// Each case pairs a schema with a fragment of its expected message. The last case shows that text
// after the JSON fails as "the schema is not JSON".
TEST(CompileTest, RefusesWhatIsNoSchemaItCanApply) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"(5)", "a schema must be an object or a boolean"},
      {R"({"type": "text"})", "#/type: must be a type name"},
      {R"({"type": ["string", "string"]})", "#/type:"},
      {R"({"minLength": -1})", "#/minLength: must be a non-negative integer"},
      {R"({"minLength": 1.5})", "#/minLength: must be a non-negative integer"},
      {R"({"maximum": "5"})", "#/maximum: must be a number"},
      {R"({"multipleOf": 0})", "#/multipleOf: must be greater than 0"},
      {R"({"pattern": "(unclosed"})", "#/pattern: pattern (unclosed does not compile"},
      {R"({"patternProperties": {"[": true}})", "#/patternProperties: pattern [ does not compile"},
      {R"({"required": ["a", "a"]})", "#/required: must not repeat a string"},
      {R"({"properties": {"a": 1}})", "#/properties/a: a schema must be an object or a boolean"},
      {R"({"allOf": []})", "#/allOf: must be a non-empty array of schemas"},
      {R"({"items": [{"type": "string"}]})", "#/items: a schema must be an object or a boolean"},
      {R"({"$ref": "#/$defs/missing"})", "$ref #/$defs/missing does not resolve"},
      {R"({"$ref": "other.json#/x"})", "$ref other.json#/x does not resolve"},
      {R"({"$ref": "#nowhere"})", "$ref #nowhere does not resolve"},
      {R"({"$schema": "http://json-schema.org/draft-07/schema#"})", "only draft 2020-12"},
      {R"({"unevaluatedProperties": false})", "does not support unevaluatedProperties"},
      {R"({"$dynamicRef": "#meta"})", "does not support $dynamicRef"},
      {R"({"title": 5})", "#/title: must be a string"},
      {R"({"type": "object"} x)", "the schema is not JSON"},
  };
  for (const auto& [json, wanted] : cases) {
    SCOPED_TRACE(json);
    // The explicit string_view selects the overload that takes JSON text rather than a Value.
    base::Result<Schema> schema = Schema::Compile(std::string_view(json));
    ASSERT_FALSE(schema.ok());
    EXPECT_NE(schema.status().message().find(wanted), std::string::npos)
        << schema.status().message();
    // rfind from position 0 tests for the prefix: every compile error must begin with "jsonschema:
    // ".
    EXPECT_EQ(schema.status().message().rfind("jsonschema: ", 0), 0u);
  }
}

// Unknown keywords are taken as annotations, and a $ref inside "default" is data, so it need not
// resolve. The draft identifier is accepted with or without a trailing '#', and so are the boolean
// schemas.
TEST(CompileTest, TakesTheDraftIdentifierAndAnnotations) {
  for (const char* json :
       {R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "x-qarv-version": "1.3.0",
            "default": {"$ref": "#/nowhere"}, "media": {"binaryEncoding": "base64"}})",
        R"({"$schema": "https://json-schema.org/draft/2020-12/schema#"})", "true", "false"}) {
    EXPECT_TRUE(Schema::Compile(std::string_view(json)).ok()) << json;
  }
}

// The strings cover a surrogate-pair escape, a lone surrogate and bytes that are not UTF-8. The
// numbers show text kept exactly beyond double precision, with the surrounding space dropped.
TEST(JsonTest, ReadsWhatJavaScriptReads) {
  struct Case {
    const char* json;
    std::string text;  // of the string, or of the number
  };
  const std::vector<Case> cases = {
      {R"("a\u00e9\ud83d\ude00")", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},  // a lone surrogate reads as U+FFFD
      {"\"\xE9t\xE9\"", "\xEF\xBF\xBDt\xEF\xBF\xBD"},  // Latin-1 bytes likewise
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {" -0.5e-300 ", "-0.5e-300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse(c.json).text, c.text);
  }
  // Two members remain, "a" first, holding the later value 3.
  const Value object = parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_EQ(object.members.size(), 2u);
  EXPECT_EQ(object.members[0].first, "a");
  EXPECT_EQ(object.members[0].second.text, "3");
}

TEST(JsonTest, RefusesWhatIsNotJson) {
  // kMaxJsonDepth + 1 nested arrays, one level past the limit.
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  for (const std::string& json :
       std::vector<std::string>{"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "-", ".5", "1e", "tru",
                                "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "[1] 2", "NaN", deep}) {
    SCOPED_TRACE(json.substr(0, 20));
    base::Result<Value> value = ParseJson(json);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.status().message().rfind("json: ", 0), 0u) << value.status().message();
  }
}

// Every pair is also checked reversed, so Compare must be antisymmetric. The cases cover equal
// values written differently, negative zero, negatives ordered by magnitude, 2^53 + 1 against
// 2^53, and exponents beyond a double's range.
TEST(DecimalTest, ComparesExactly) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const std::vector<Case> cases = {
      {"1", "1.0", 0},
      {"100", "1e2", 0},
      {"0", "-0.0", 0},
      {"-1", "1", -1},
      {"0.1", "0.09999999999999999999", 1},
      {"9007199254740993", "9007199254740992", 1},
      {"-2", "-10", 1},
      {"1.5", "15e-1", 0},
      {"123", "1234", -1},
      {"1e400", "1e399", 1},
      {"-1e-400", "0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto a = internal::Decimal::Parse(c.a), b = internal::Decimal::Parse(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(internal::Compare(*a, *b), c.order);
    EXPECT_EQ(internal::Compare(*b, *a), -c.order);
  }
}

// 0.3 / 0.1 is exactly 3 here, and 1e1000 / 4 is an integer because 10^1000 is divisible by 4.
// 1e30 / 7 is not, because 10^30 has only 2 and 5 as prime factors.
TEST(DecimalTest, MultipleOf) {
  struct Case {
    const char* value;
    const char* divisor;
    bool multiple;
  };
  const std::vector<Case> cases = {
      {"0.3", "0.1", true},       {"0.35", "0.1", false},    {"10", "2.5", true},
      {"1e30", "7", false},       {"7e30", "7", true},       {"1e1000", "4", true},
      {"3", "1e-5", true},        {"0.00003", "3e-5", true}, {"1", "3", false},
      {"-9", "3", true},          {"12345678901234567890", "1234567890", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.divisor);
    const auto value = internal::Decimal::Parse(c.value);
    const auto divisor = internal::Decimal::Parse(c.divisor);
    ASSERT_TRUE(value && divisor);
    EXPECT_EQ(internal::IsMultipleOf(*value, *divisor), c.multiple);
  }
}

// With 64 a's, each can match either branch, which gives 2^64 ways to fail, so Search must reach
// its step limit and answer nullopt rather than true or false.
TEST(PatternTest, CatastrophicBacktrackingGivesUpInsteadOfHanging) {
  base::Result<std::shared_ptr<const internal::Pattern>> pattern =
      internal::Pattern::Compile("^(a|a)*b$");
  ASSERT_TRUE(pattern.ok());
  // The "b" the subject holds keeps PCRE2 from ruling the match out before
  // it starts, as it does for a subject without one.
  EXPECT_EQ((*pattern)->Search(std::string(64, 'a') + "!b"), std::nullopt);
}

// Linux 6.3's; Debian 12's kernel headers predate them.
#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_GET_MDWE 66
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

// Where executable memory cannot be mapped (systemd's
// MemoryDenyWriteExecute=, which the packaged service sets), PCRE2's JIT
// fails and its interpreter must give the same verdicts, and give up on a
// runaway pattern as the JIT does.
TEST(PatternTest, MatchesTheSameWhereTheJitCannotMapExecutableMemory) {
  // On kernels without the option, the query fails with EINVAL, and the test is skipped instead of
  // failed.
  if (prctl(PR_GET_MDWE, 0L, 0L, 0L, 0L) < 0 && errno == EINVAL) {
    GTEST_SKIP() << "this kernel (before Linux 6.3) cannot refuse executable memory";
  }
  struct Row {
    const char* pattern;
    std::string subject;
    std::optional<bool> found;  // nullopt: the search gives up
  };
  const std::vector<Row> rows = {
      {"^[A-Z]{3}$", "CSU", true},
      {"^[A-Z]{3}$", "CSUX", false},
      {"^P:NODE-[0-9A-F]{8}$", "P:NODE-0A1B2C3D", true},
      {"\\u00e9t\\u00e9", "\xc3\xa9t\xc3\xa9 hiver", true},
      {"^\\p{L}+$", "\xc3\xa9t\xc3\xa9", true},
      {"^\\p{L}+$", "\xc3\xa9t\xc3\xa9 1", false},
      {"(a)\\1b", "xaab", true},
      {"^\\d{4}-\\d{2}-\\d{2}$", "2026-12-16", true},
      {"^(a|a)*b$", std::string(64, 'a') + "!b", std::nullopt},
  };
  // The verdicts of the rows, or the first row that differs.
  const auto check = [&rows]() -> std::string {
    // Each pattern is compiled anew, so the verdicts come from code built in the process where
    // check runs.
    for (const Row& row : rows) {
      base::Result<std::shared_ptr<const internal::Pattern>> pattern =
          internal::Pattern::Compile(row.pattern);
      if (!pattern.ok()) return std::string(row.pattern) + ": " + pattern.status().message();
      if ((*pattern)->Search(row.subject) != row.found) return std::string(row.pattern) + " differs";
    }
    return "";
  };

  // A fresh process, so that no executable memory was mapped before it
  // refuses it for the rest of its life; the sljit allocator would reuse
  // memory mapped by an earlier pattern.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, and the "threadsafe" style re-executes the test binary
  // there. The exit codes are 3 when prctl fails, 4 when the JIT still compiles, and 5 when a
  // verdict differs; only 0 passes, and stderr names the differing row.
  EXPECT_EXIT(
      {
        if (prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0L, 0L, 0L) != 0) {
          std::perror("prctl(PR_SET_MDWE)");
          std::exit(3);
        }
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* probe = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("a"), 1, 0, &error,
                                          &offset, nullptr);
        if (pcre2_jit_compile(probe, PCRE2_JIT_COMPLETE) == 0) {
          // If the JIT still compiles, the refusal did not take effect, so the interpreter would
          // not be exercised.
          std::fprintf(stderr, "the JIT compiled all the same\n");
          std::exit(4);
        }
        pcre2_code_free(probe);
        const std::string differs = check();
        std::fprintf(stderr, "%s\n", differs.c_str());
        std::exit(differs.empty() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  // The same rows in this process, where the JIT is available, so both engines are held to the
  // same verdicts.
  EXPECT_EQ(check(), "") << "with the JIT";
}

}  // namespace
}  // namespace jsonschema
