#include "frames/json_read.h"

#include "base/json_writer.h"

namespace frames::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i], or 0 when it is invalid
// (bad lead or continuation byte, overlong form, surrogate, above U+10FFFF).
size_t sequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const size_t length = sequenceLength(text, i);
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
  simdjson::padded_string padded(text);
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

std::string_view TrimSpace(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace frames::json
