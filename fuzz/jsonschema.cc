// SPDX-License-Identifier: Apache-2.0

// A schema and an instance from any bytes: the input splits at its first NUL
// byte (no NUL: the input is the instance, judged by a fixed schema that
// uses every kind of keyword). Compiling and validating never crash and
// never hang ($ref loops, alternatives that multiply and backtracking
// patterns all end), and the verdicts agree with each other.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jsonschema/jsonschema.h"

namespace {

constexpr std::string_view kFixedSchema = R"({
  "$defs": {"node": {"anyOf": [{"type": "integer", "multipleOf": 0.5, "maximum": 1e30},
                               {"type": "array", "items": {"$ref": "#/$defs/node"}, "uniqueItems": true},
                               {"type": "object", "additionalProperties": {"$ref": "#/$defs/node"},
                                "propertyNames": {"pattern": "^[a-z]{1,8}$"}}]}},
  "type": "object",
  "properties": {"t": {"type": "string", "format": "date-time", "maxLength": 40},
                 "p": {"pattern": "^(a|ab)*c$"}, "n": {"$ref": "#/$defs/node"},
                 "c": {"contains": {"const": 1}, "minContains": 2}},
  "patternProperties": {"^x-": {"not": {"type": "null"}}},
  "dependentRequired": {"t": ["n"]},
  "if": {"required": ["p"]}, "then": {"minProperties": 2}, "else": {"maxProperties": 5}
})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view schema_text = split == std::string_view::npos ? kFixedSchema : input.substr(0, split);
  const std::string_view instance_text = split == std::string_view::npos ? input : input.substr(split + 1);

  base::Result<jsonschema::Schema> schema = jsonschema::Schema::Compile(schema_text);
  if (!schema.ok()) return 0;
  base::Result<jsonschema::Value> instance = jsonschema::ParseJson(instance_text);
  if (!instance.ok()) return 0;
  const std::vector<jsonschema::Error> errors = schema->Validate(*instance);
  if (errors.empty() != schema->IsValid(*instance)) std::abort();
  if (schema->Validate(*instance, 1).size() > 1) std::abort();
  return 0;
}
