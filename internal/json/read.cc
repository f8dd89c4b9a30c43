// SPDX-License-Identifier: Apache-2.0

// Reading with simdjson's on-demand API, after the strict scan.

#include <string>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "json/json.h"

namespace json {

namespace {

// The UTF-8 encoding of U+FFFD, which replaces each byte that starts no valid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Each invalid byte becomes one three-byte U+FFFD and the scan advances by that byte alone, so
// "a\xE9b" (3 bytes) becomes 5 bytes. The 16 spare bytes of the reserve cover a few replacements
// before the string must grow.
std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const size_t length = base::Utf8SequenceLength(text, i);
    if (length == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// One parser per thread keeps its buffers from one read to the next.
ondemand::parser& threadParser() {
  // thread_local lets threads read at once. Because a parser holds one document at a time, a
  // nested ReadDocument or ReadObject on the same thread would reuse it under the outer document.
  thread_local ondemand::parser parser;
  return parser;
}

std::string typeName(ondemand::json_type type) {
  switch (type) {
    case ondemand::json_type::array: return "array";
    case ondemand::json_type::object: return "object";
    case ondemand::json_type::string: return "string";
    case ondemand::json_type::boolean: return "bool";
    case ondemand::json_type::null: return "null";
    // The remaining json_type is number.
    default: return "number";
  }
}

template <typename Field>
const Field* find(std::initializer_list<Field> fields, std::string_view key) {
  // A later field of the same name would win, as a later member does.
  const Field* found = nullptr;
  // The scan is linear and ignores ASCII case. It keeps the last match rather than the first.
  for (const Field& field : fields) {
    if (base::EqualsIgnoringAsciiCase(key, field.name)) found = &field;
  }
  return found;
}

base::Status wrongType(std::string_view key, ondemand::json_type type, std::string_view wanted) {
  // For {"kid":5} this gives: member "kid" is a JSON number, not a string. The key is quoted as it
  // appeared in the text.
  return base::Status::Error("member " + base::Quote(key) + " is a JSON " + typeName(type) +
                             ", not a " + std::string(wanted));
}

struct Fields {
  std::initializer_list<StringField> strings;
  std::initializer_list<BoolField> bools;
  std::initializer_list<RawField> raws;
  // A pointer so that DecodeFields can pass no callback at all.
  const OtherMember* other;
};

// Reads the fields from `container`, a document or a value within one, which
// must be an object or null.
template <typename Value>
base::Status readFields(Value& container, const Fields& fields) {
  ondemand::json_type type;
  if (auto error = container.type().get(type)) return Error(error);
  // Null as a whole leaves every field untouched and is not an error.
  if (type == ondemand::json_type::null) return base::Status::Ok();
  if (type != ondemand::json_type::object) {
    return base::Status::Error("cannot read a JSON " + typeName(type) + " as an object");
  }
  ondemand::object object;
  if (auto error = container.get_object().get(object)) return Error(error);
  // Members are visited once, in document order, so a later member matching the same field
  // overwrites the value an earlier one stored.
  for (auto member : object) {
    std::string_view key;
    ondemand::value value;
    auto error = member.unescaped_key().get(key);
    if (!error) error = member.value().get(value);
    // The type is read before dispatch so that a wrong-type error can name it.
    if (!error) error = value.type().get(type);
    if (error) return Error(error);
    // Raw fields are checked first, so they take a member before a string or bool field of the
    // same name, and a null member is stored as "null".
    if (const RawField* field = find(fields.raws, key)) {
      std::string_view raw;
      if (auto error = RawText(value, raw)) return Error(error);
      *field->target = std::string(raw);
      continue;
    }
    const StringField* field = find(fields.strings, key);
    // A string field of the same name takes precedence over a bool field.
    const BoolField* flag = field == nullptr ? find(fields.bools, key) : nullptr;
    if (field == nullptr && flag == nullptr) {
      if (fields.other != nullptr && *fields.other) (*fields.other)(key, value);
      continue;
    }
    // Null is passed over before the type check, so it is neither an error nor a change to the
    // target.
    if (type == ondemand::json_type::null) continue;
    if (field != nullptr) {
      if (type != ondemand::json_type::string) return wrongType(key, type, "string");
      std::string_view text;
      if (auto error = value.get_string().get(text)) return Error(error);
      *field->target = std::string(text);
    } else {
      if (type != ondemand::json_type::boolean) return wrongType(key, type, "bool");
      // get_bool writes straight into the caller's bool.
      if (auto error = value.get_bool().get(*flag->target)) return Error(error);
    }
  }
  return base::Status::Ok();
}

}  // namespace

base::Status Error(simdjson::error_code error) {
  return base::Status::Error(simdjson::error_message(error));
}

base::Status ReadDocument(std::string_view text,
                          const std::function<base::Status(ondemand::document&)>& read) {
  // The on-demand parser does not look inside the values it skips, so the
  // text is checked as a whole first: malformed JSON must not half-decode.
  if (base::Status syntax = CheckSyntax(text); !syntax.ok()) return syntax;
  // padded_string copies the text with the trailing padding simdjson reads past the end. The
  // document refers to this copy, so `read` must finish before it goes out of scope.
  const simdjson::padded_string padded(text);
  ondemand::document document;
  if (auto error = threadParser().iterate(padded).get(document)) return Error(error);
  return read(document);
}

base::Status DecodeFields(std::string_view text, std::initializer_list<StringField> strings,
                          std::initializer_list<BoolField> bools,
                          std::initializer_list<RawField> raws) {
  return ReadDocument(text, [&](ondemand::document& document) {
    // DecodeFields offers no callback, so unmatched members are simply skipped.
    return readFields(document, Fields{strings, bools, raws, nullptr});
  });
}

base::Status ReadFields(ondemand::value value, std::initializer_list<StringField> strings,
                        std::initializer_list<BoolField> bools, const OtherMember& other) {
  // The value is read in place within the caller's document. No raw fields are offered on this
  // path.
  return readFields(value, Fields{strings, bools, {}, &other});
}

simdjson::error_code ReadObject(std::string_view text,
                                const std::function<simdjson::error_code(ondemand::object)>& read) {
  // As in ReadDocument, the whole text is checked first.
  if (!IsValid(text)) return simdjson::TAPE_ERROR;
  // The copy and the document live only inside the lambda, so `read` sees an object whose text is
  // still alive.
  const auto parse = [&](std::string_view utf8) {
    const simdjson::padded_string padded(utf8);
    ondemand::document document;
    if (auto error = threadParser().iterate(padded).get(document)) return error;
    ondemand::object object;
    if (auto error = document.get_object().get(object)) return error;
    return read(object);
  };
  // Text that is valid UTF-8 is parsed as it stands. Otherwise a copy with U+FFFD replacements is
  // parsed, after IsValid has already accepted the original bytes.
  if (simdjson::validate_utf8(text.data(), text.size())) return parse(text);
  return parse(replaceInvalidUtf8(text));
}

simdjson::error_code IsNull(ondemand::value value, bool& is_null) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  is_null = type == ondemand::json_type::null;
  return simdjson::SUCCESS;
}

// Null succeeds and leaves `out` unchanged. Any other non-string gives INCORRECT_TYPE rather than
// converting the value.
simdjson::error_code ReadText(ondemand::value value, std::string& out) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == ondemand::json_type::null) return simdjson::SUCCESS;
  if (type != ondemand::json_type::string) return simdjson::INCORRECT_TYPE;
  std::string_view text;
  if (auto error = value.get_string().get(text)) return error;
  out.assign(text);
  return simdjson::SUCCESS;
}

simdjson::error_code RawText(ondemand::value value, std::string_view& raw) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  // Containers give their whole text; a scalar is one token.
  if (type == ondemand::json_type::object) {
    ondemand::object object;
    if (auto error = value.get_object().get(object)) return error;
    if (auto error = object.raw_json().get(raw)) return error;
  } else if (type == ondemand::json_type::array) {
    ondemand::array array;
    if (auto error = value.get_array().get(array)) return error;
    if (auto error = array.raw_json().get(raw)) return error;
  } else {
    raw = value.raw_json_token();
  }
  // The trim removes surrounding white space, so raw text ends at the value itself, as the test's
  // " null " and the number before " ," show.
  raw = base::TrimSpace(raw);
  return simdjson::SUCCESS;
}

}  // namespace json
