// Reading a small JSON object into string fields, leniently: member names
// match their field without regard to ASCII case, unknown members and null
// values are passed over, and null as a whole leaves every field untouched.
// Other shapes are errors. Used for token headers and the node file.
//
// Header-only so that qarv_base needs no JSON parser; a target including it
// links simdjson::simdjson.

#ifndef QARV_BASE_JSON_FIELDS_H_
#define QARV_BASE_JSON_FIELDS_H_

#include <simdjson.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/status.h"

namespace base {

struct StringField {
  std::string_view name;
  std::string* target;
};

namespace json_fields_detail {

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline std::string typeName(simdjson::dom::element_type type) {
  switch (type) {
    case simdjson::dom::element_type::ARRAY: return "array";
    case simdjson::dom::element_type::OBJECT: return "object";
    case simdjson::dom::element_type::STRING: return "string";
    case simdjson::dom::element_type::BOOL: return "bool";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
    default: return "number";
  }
}

}  // namespace json_fields_detail

// Fills `fields` from the JSON object `json`; the error's message is the
// parser's or names the member of the wrong type. A later member matching
// the same field overrides an earlier one.
inline Status DecodeStringFields(std::string_view json, std::initializer_list<StringField> fields) {
  thread_local simdjson::dom::parser parser;
  const simdjson::padded_string padded(json);
  simdjson::dom::element root;
  if (const auto error = parser.parse(padded).get(root); error) {
    return Status::Error(simdjson::error_message(error));
  }
  if (root.is_null()) return Status::Ok();
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    return Status::Error("cannot read a JSON " + json_fields_detail::typeName(root.type()) +
                         " as an object");
  }
  for (const auto member : object) {
    std::string* target = nullptr;
    for (const StringField& field : fields) {
      if (json_fields_detail::equalsIgnoringCase(member.key, field.name)) target = field.target;
    }
    if (target == nullptr || member.value.is_null()) continue;
    std::string_view text;
    if (member.value.get(text) != simdjson::SUCCESS) {
      return Status::Error("member " + Quote(member.key) + " is a JSON " +
                           json_fields_detail::typeName(member.value.type()) +
                           ", not a string");
    }
    *target = std::string(text);
  }
  return Status::Ok();
}

}  // namespace base

#endif  // QARV_BASE_JSON_FIELDS_H_
