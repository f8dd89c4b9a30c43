// SPDX-License-Identifier: Apache-2.0

// Reading JSON that the node did not write itself: messages, tokens, the
// frame log, the peer file, the node file and the API's request bodies.
//
// Members are read with simdjson's on-demand API, in one pass where they
// stand: the values of members nobody asks for are skipped unparsed, so a
// number of any size or a member nested however deep never keeps the
// members that are needed from being read.
//
// Two scanners are the node's own, the strict one behind IsValid,
// CheckSyntax, Check and Compact, and ValueEnd, which frames a value by its
// brackets, because the simdjson Debian 12 ships (3.0) cannot do their jobs:
// - it refuses escapes of lone surrogates ("\ud800"), which JSON's grammar
//   allows and JavaScript peers send, and numbers beyond a double or 64 bits
//   (1e400), which messages may hold;
// - it refuses bytes that are not UTF-8, which a peer's text may carry and
//   the node keeps as received;
// - the on-demand API does not look inside the values it skips, so it cannot
//   say whether text is JSON at all, nor at which byte it stops being JSON;
// - it parses whole documents only, so it cannot find where the first value
//   of a body ends when more follows;
// - compaction must keep escapes as they were written and escape <, >, &,
//   U+2028 and U+2029 as the writer does, byte for byte: signatures and
//   stored lines depend on it.
// Every reader here checks the whole text with the strict scanner first, so
// malformed JSON never half-decodes.
//
// The node's other JSON code, and when to use it:
// - base/json_writer.h writes every JSON text the node emits (and
//   base/json_indent.h lays it out for files that people edit).
// - base/json_tree.h holds JSON as a tree (nlohmann's) for code that builds
//   and edits messages, and reports a line and column to a person whose file
//   does not parse.
// - jsonschema reads JSON its own way: a validator needs every number's exact
//   value at any size and strings with lone surrogates, which simdjson does
//   not give.

#ifndef QARV_JSON_JSON_H_
#define QARV_JSON_JSON_H_

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"

namespace json {

namespace ondemand = simdjson::ondemand;

// --- Checking and compacting -------------------------------------------------

// The deepest nesting of arrays and objects that the node takes in a message,
// a record or a token: what a browser's and a schema validator's recursion
// handle with ease, and far beyond any message of the protocol. Deeper text
// is refused wherever it comes in, always with kErrTooDeep.
inline constexpr size_t kMaxDepth = 1024;
extern const base::Sentinel kErrTooDeep;  // "JSON nested more than 1024 levels deep"

// Whether `text` is exactly one JSON value (white space around it allowed).
// Numbers of any size and nesting of any depth are valid.
bool IsValid(std::string_view text);

// IsValid with the reason: "invalid JSON at byte <n>", or "invalid JSON:
// unexpected end" for text that stops inside a value.
base::Status CheckSyntax(std::string_view text);

// CheckSyntax, and kErrTooDeep when arrays and objects nest deeper than
// kMaxDepth ({} and [] count one level).
base::Status Check(std::string_view text);

// The value in `text` with insignificant white space removed and string
// contents escaped like the writer's (<, >, &, U+2028, U+2029); escapes are
// kept as written and bytes that are not UTF-8 as they are. Nothing when
// `text` is not valid JSON.
std::optional<std::string> Compact(std::string_view text);

// The white space JSON allows between tokens.
inline constexpr std::string_view kSpace = " \t\n\r";

// Just after the JSON value that starts at text[at], judged by its brackets
// and strings alone: whether it is JSON is for a reader to say. It frames the
// first value of a body that may carry more after it, which simdjson cannot
// do: it parses whole documents only. std::string_view::npos when the text
// ends before the value does. A number or literal ends at the first byte
// that cannot belong to it; a stray delimiter is taken as a value of one
// byte, so that the reader names it.
size_t ValueEnd(std::string_view text, size_t at);

// --- Lenient fields ------------------------------------------------------------
//
// Token headers, the node file, the peer file and the API's request bodies
// are read leniently: member names match their field without regard to ASCII
// case, unknown members and null values are passed over, null as a whole
// leaves every field untouched, and a later member matching the same field
// overrides an earlier one. Other shapes are errors whose message names the
// member of the wrong type.

struct StringField {
  std::string_view name;
  std::string* target;
};

struct BoolField {
  std::string_view name;
  bool* target;
};

// A member's JSON text as it stands (null included, as "null"), for a value
// that must reach its use byte for byte, such as a message to be signed.
struct RawField {
  std::string_view name;
  std::optional<std::string>* target;
};

// Fills the fields from the JSON object `text`. The error's message says
// where the text is not JSON, or names the member of the wrong type.
base::Status DecodeFields(std::string_view text, std::initializer_list<StringField> strings,
                          std::initializer_list<BoolField> bools = {},
                          std::initializer_list<RawField> raws = {});

// Called with each member that matches no field, null ones included.
using OtherMember = std::function<void(std::string_view key, ondemand::value value)>;

// DecodeFields for an object within a document being read, which is not
// parsed again.
base::Status ReadFields(ondemand::value value, std::initializer_list<StringField> strings,
                        std::initializer_list<BoolField> bools = {},
                        const OtherMember& other = nullptr);

// --- Reading with the on-demand API --------------------------------------------

// A simdjson error as the node reports it: simdjson's own message.
base::Status Error(simdjson::error_code error);

// Checks `text` with CheckSyntax (its error is returned as it is), then parses
// it and hands the document to `read`. Not reentrant: `read` must not call
// ReadDocument or ReadObject.
base::Status ReadDocument(std::string_view text,
                          const std::function<base::Status(ondemand::document&)>& read);

// Parses `text`, which must be one JSON object, and hands it to `read`; text
// that is not valid JSON fails with TAPE_ERROR. Bytes that are not valid
// UTF-8 are read as U+FFFD: peers send such text (a Latin-1 byte in a
// free-text field), the node stores it as received, and it must read back
// at the next start rather than lose the frame. Not reentrant: `read` must
// not call ReadDocument or ReadObject.
simdjson::error_code ReadObject(std::string_view text,
                                const std::function<simdjson::error_code(ondemand::object)>& read);

// A string member into `out`; null leaves `out` as it is.
simdjson::error_code ReadText(ondemand::value value, std::string& out);

// Whether `value` is null, in which case a reader leaves its member alone.
simdjson::error_code IsNull(ondemand::value value, bool& is_null);

// The JSON text of `value` as it stands in the document, without the white
// space around it. Consumes the value.
simdjson::error_code RawText(ondemand::value value, std::string_view& raw);

// Hands each member of `object` to `read(key, value)` with its unescaped key,
// stopping at the first error.
template <typename Read>
simdjson::error_code ReadMembers(ondemand::object object, Read&& read) {
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return error;
    ondemand::value value;
    if (auto error = field.value().get(value)) return error;
    if (auto error = read(key, value)) return error;
  }
  return simdjson::SUCCESS;
}

// As above for a member that must be an object; null reads nothing.
template <typename Read>
simdjson::error_code ReadObjectMembers(ondemand::value value, Read&& read) {
  bool is_null;
  if (auto error = IsNull(value, is_null); error || is_null) return error;
  ondemand::object object;
  if (auto error = value.get_object().get(object)) return error;
  return ReadMembers(object, std::forward<Read>(read));
}

}  // namespace json

#endif  // QARV_JSON_JSON_H_
