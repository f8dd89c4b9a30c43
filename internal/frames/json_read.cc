/*
 * Checks a text as JSON, replaces any bytes that are not valid UTF-8, then parses it with a
 * per-thread simdjson on-demand parser and hands the top-level object to the caller's callback.
 * The small readers treat null as "leave the member as it is" and any other wrong type as
 * INCORRECT_TYPE.
 */
#include "frames/json_read.h"

#include "base/json_writer.h"
#include "base/utf8.h"

namespace frames::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Each byte at which no valid sequence starts (a length of 0) becomes one kReplacement, and the
// scan moves on by one byte, so two bad bytes in a row give two replacements.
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

simdjson::error_code parse(std::string_view text,
                           const std::function<simdjson::error_code(ondemand::object)>& read) {
  // padded_string copies the text into a buffer with the padding that simdjson reads past the end.
  simdjson::padded_string padded(text);
  // One parser per thread keeps its buffers between calls. A nested ReadObject called from within
  // `read` would reuse this parser while the outer document is still being read.
  thread_local ondemand::parser parser;
  ondemand::document document;
  if (auto error = parser.iterate(padded).get(document)) return error;
  ondemand::object object;
  if (auto error = document.get_object().get(object)) return error;
  return read(object);
}

}  // namespace

simdjson::error_code ReadObject(std::string_view text,
                                const std::function<simdjson::error_code(ondemand::object)>& read) {
  // The on-demand parser does not look inside the values it skips, so the
  // text is checked as a whole first: malformed JSON must not half-decode.
  if (!base::IsValidJson(text)) return simdjson::TAPE_ERROR;
  // Valid text is parsed directly, without making the replacement copy.
  if (simdjson::validate_utf8(text.data(), text.size())) return parse(text, read);
  return parse(replaceInvalidUtf8(text), read);
}

simdjson::error_code IsNull(ondemand::value value, bool& is_null) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  is_null = type == ondemand::json_type::null;
  return simdjson::SUCCESS;
}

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

}  // namespace frames::json
