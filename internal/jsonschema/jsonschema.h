// SPDX-License-Identifier: Apache-2.0

// JSON Schema (draft 2020-12) validation: schemas compiled once, then any
// number of instances checked against them from any number of threads.
//
// Numbers are compared exactly from their JSON text, whatever their size
// (1.0 equals 1; 12345678901234567890123 is an integer and stays that
// number). String lengths count code points. "pattern" and
// "patternProperties" are ECMAScript regular expressions, run by PCRE2 in its
// JavaScript-compatible mode. "format" asserts "date-time", "date" and
// "time" (RFC 3339); other formats are annotations. References resolve
// within the document only ($defs, JSON Pointers, $anchor, embedded $id);
// nothing is fetched. A $ref that loops back to the same instance without
// progress, and an evaluation beyond a fixed budget of steps, fail with an
// error rather than run without end.

#ifndef QARV_JSONSCHEMA_JSONSCHEMA_H_
#define QARV_JSONSCHEMA_JSONSCHEMA_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace jsonschema {

// A parsed JSON value that keeps each number's text as written.
struct Value {
  enum class Kind : unsigned char { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  // A string's content (UTF-8), or a number's JSON text.
  std::string text;
  std::vector<Value> items;
  // In document order; a repeated name keeps its first place and last value,
  // as JavaScript's JSON.parse does.
  std::vector<std::pair<std::string, Value>> members;

  // The member named `name`, or null.
  const Value* Find(std::string_view name) const;

  // The same text throughout (1.0 and 1 differ here; the validator's own
  // comparisons go by value).
  bool operator==(const Value&) const = default;
};

// Values nested deeper than this are refused by ParseJson.
inline constexpr int kMaxJsonDepth = 512;

// Parses one JSON value (white space around it allowed). Bytes that are not
// UTF-8, and escapes of lone surrogates, read as U+FFFD, so that a string
// counts the code points a JavaScript peer would. Errors: "json: <what> at
// offset <n>".
base::Result<Value> ParseJson(std::string_view text);

// One way an instance fails its schema.
struct Error {
  std::string path;     // JSON Pointer into the instance, "" for the whole
  std::string keyword;  // the schema keyword that failed, e.g. "pattern"
  std::string message;  // e.g. "must match pattern \"^[A-Z]*$\""
  // Where in the schema document: "#", the JSON Pointer of the schema that
  // failed, "/" and the keyword ("#/$defs/head/properties/record_type/pattern"),
  // so that a caller can phrase the error from the schema's own words. A
  // schema reached through $ref is named by where it stands, not by the $ref.
  std::string schema_path;
};

class Schema {
 public:
  // Compiles a schema document. Fails, with "jsonschema: <schema path>:
  // <what>", when it is not a 2020-12 schema this validator can apply: a
  // keyword's value of the wrong kind, a pattern that does not compile, a
  // $ref that does not resolve within the document, a $schema other than
  // draft 2020-12, or a keyword whose meaning this validator does not build
  // ($dynamicRef, unevaluatedProperties, unevaluatedItems), which it refuses
  // rather than ignore.
  static base::Result<Schema> Compile(const Value& document);
  static base::Result<Schema> Compile(std::string_view json);

  // Every error of `instance`, in document order, at most `max_errors` of
  // them (0: no limit). Empty when the instance is valid.
  std::vector<Error> Validate(const Value& instance, size_t max_errors = 0) const;
  bool IsValid(const Value& instance) const;

  struct Compiled;

 private:
  explicit Schema(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;  // immutable, so copies share it
};

}  // namespace jsonschema

#endif  // QARV_JSONSCHEMA_JSONSCHEMA_H_
