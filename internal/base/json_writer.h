// The one JSON writer of the node.
//
// Output is compact and its escaping is fixed, because the frame log and the
// API must read the same byte for byte in every run: ", \ and control
// characters get their short escapes or \u00XX; <, > and & become \u003c,
// \u003e and \u0026; U+2028 and U+2029 are escaped; bytes that are not valid
// UTF-8 become U+FFFD. Keys come out in the order they are written.

#ifndef QARV_BASE_JSON_WRITER_H_
#define QARV_BASE_JSON_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace base {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // Inside an object, every value is preceded by its key.
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // Embeds JSON text as it stands. The caller guarantees it is one valid,
  // compact value (see CompactJson).
  JsonWriter& Raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();

  std::string out_;
  // One entry per open container: true once it holds an element.
  std::vector<bool> has_element_;
  bool after_key_ = false;
};

// Appends `value` as a quoted JSON string with the escaping described above.
void AppendJsonString(std::string& out, std::string_view value);
std::string QuoteJson(std::string_view value);

// Whether `text` is exactly one JSON value (white space around it allowed).
// Numbers of any size and nesting of any depth are valid.
bool IsValidJson(std::string_view text);

// The deepest nesting of arrays and objects that the node takes in a message,
// a record or a token: what a browser's and a schema validator's recursion
// handle with ease, and far beyond any message of the protocol. Deeper text
// is refused wherever it comes in, always with kErrJsonTooDeep.
inline constexpr size_t kMaxJsonDepth = 1024;
extern const Sentinel kErrJsonTooDeep;  // "JSON nested more than 1024 levels deep"

// IsValidJson with the reason: "invalid JSON at byte <n>", or "invalid JSON:
// unexpected end" for text that stops inside a value.
Status CheckJsonSyntax(std::string_view text);
// CheckJsonSyntax, and kErrJsonTooDeep when arrays and objects nest deeper
// than kMaxJsonDepth ({} and [] count one level).
Status CheckJson(std::string_view text);

// The value in `text` with insignificant white space removed and string
// contents escaped like the writer's (<, >, &, U+2028, U+2029); nothing when
// `text` is not valid JSON.
std::optional<std::string> CompactJson(std::string_view text);

}  // namespace base

#endif  // QARV_BASE_JSON_WRITER_H_
