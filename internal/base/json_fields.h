// Reading a small JSON object into string (and boolean) fields, leniently:
// member names match their field without regard to ASCII case, unknown
// members and null values are passed over, and null as a whole leaves every
// field untouched. Other shapes are errors. Used for token headers, the node
// file, the peer file and the API's request bodies.
//
// Only the members read are looked at: the text is checked for valid JSON as
// a whole, and the values of other members are skipped without being parsed,
// so that a number of any size or a member nested however deep never keeps
// the members that are needed from being read.
//
// Header-only so that qarv_base needs no JSON parser; a target including it
// links simdjson::simdjson.

#ifndef QARV_BASE_JSON_FIELDS_H_
#define QARV_BASE_JSON_FIELDS_H_

#include <simdjson.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/quote.h"
#include "base/status.h"
#include "base/strings.h"

namespace base {

struct StringField {
  std::string_view name;
  std::string* target;
};

struct BoolField {
  std::string_view name;
  bool* target;
};

namespace json_fields_detail {

namespace ondemand = simdjson::ondemand;

inline std::string typeName(ondemand::json_type type) {
  switch (type) {
    case ondemand::json_type::array: return "array";
    case ondemand::json_type::object: return "object";
    case ondemand::json_type::string: return "string";
    case ondemand::json_type::boolean: return "bool";
    case ondemand::json_type::null: return "null";
    default: return "number";
  }
}

template <typename Field>
const Field* find(std::initializer_list<Field> fields, std::string_view key) {
  // A later field of the same name would win, as a later member does.
  const Field* found = nullptr;
  for (const Field& field : fields) {
    if (EqualsIgnoringAsciiCase(key, field.name)) found = &field;
  }
  return found;
}

inline Status wrongType(std::string_view key, ondemand::json_type type, std::string_view wanted) {
  return Status::Error("member " + Quote(key) + " is a JSON " + typeName(type) + ", not a " +
                       std::string(wanted));
}

}  // namespace json_fields_detail

// Fills `strings` and `bools` from the JSON object `json`. The error's message
// says where the text is not JSON, or names the member of the wrong type. A
// later member matching the same field overrides an earlier one.
inline Status DecodeFields(std::string_view json, std::initializer_list<StringField> strings,
                           std::initializer_list<BoolField> bools) {
  namespace detail = json_fields_detail;
  namespace ondemand = detail::ondemand;
  // The on-demand parser does not look inside the values it skips, so the
  // text is checked as a whole first: malformed JSON must not half-decode.
  if (Status syntax = CheckJsonSyntax(json); !syntax.ok()) return syntax;
  thread_local ondemand::parser parser;
  const simdjson::padded_string padded(json);
  ondemand::document document;
  if (const auto error = parser.iterate(padded).get(document)) {
    return Status::Error(simdjson::error_message(error));
  }
  ondemand::json_type root_type;
  if (const auto error = document.type().get(root_type)) {
    return Status::Error(simdjson::error_message(error));
  }
  if (root_type == ondemand::json_type::null) return Status::Ok();
  if (root_type != ondemand::json_type::object) {
    return Status::Error("cannot read a JSON " + detail::typeName(root_type) + " as an object");
  }
  ondemand::object object;
  if (const auto error = document.get_object().get(object)) {
    return Status::Error(simdjson::error_message(error));
  }
  for (auto member : object) {
    std::string_view key;
    ondemand::value value;
    ondemand::json_type type;
    auto error = member.unescaped_key().get(key);
    if (!error) error = member.value().get(value);
    if (!error) error = value.type().get(type);
    if (error) return Status::Error(simdjson::error_message(error));
    if (type == ondemand::json_type::null) continue;
    if (const StringField* field = detail::find(strings, key)) {
      if (type != ondemand::json_type::string) return detail::wrongType(key, type, "string");
      std::string_view text;
      if (const auto error = value.get_string().get(text)) {
        return Status::Error(simdjson::error_message(error));
      }
      *field->target = std::string(text);
    } else if (const BoolField* flag = detail::find(bools, key)) {
      if (type != ondemand::json_type::boolean) return detail::wrongType(key, type, "bool");
      if (const auto error = value.get_bool().get(*flag->target)) {
        return Status::Error(simdjson::error_message(error));
      }
    }
  }
  return Status::Ok();
}

// DecodeFields without boolean fields.
inline Status DecodeStringFields(std::string_view json,
                                 std::initializer_list<StringField> fields) {
  return DecodeFields(json, fields, {});
}

}  // namespace base

#endif  // QARV_BASE_JSON_FIELDS_H_
