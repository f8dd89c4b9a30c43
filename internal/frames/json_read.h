// Reading JSON objects the way the frame store needs: the whole text checked
// strictly, members read by the usual rules for a record (null leaves a
// member as it is, a value of the wrong type fails), and text that is not
// valid UTF-8 still read.

#ifndef QARV_FRAMES_JSON_READ_H_
#define QARV_FRAMES_JSON_READ_H_

#include <simdjson.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace frames::json {

namespace ondemand = simdjson::ondemand;

// Parses `text`, which must be one JSON object, and hands it to `read`.
// Bytes that are not valid UTF-8 are read as U+FFFD: peers send such text
// (a Latin-1 byte in a free-text field), the node stores it as received, and
// it must read back at the next start rather than lose the frame. Not
// reentrant: `read` must not call ReadObject.
simdjson::error_code ReadObject(std::string_view text,
                                const std::function<simdjson::error_code(ondemand::object)>& read);

// A string member into `out`; null leaves `out` as it is.
simdjson::error_code ReadText(ondemand::value value, std::string& out);

// Whether `value` is null, in which case a reader leaves its member alone.
simdjson::error_code IsNull(ondemand::value value, bool& is_null);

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

}  // namespace frames::json

#endif  // QARV_FRAMES_JSON_READ_H_
