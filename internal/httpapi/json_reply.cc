// SPDX-License-Identifier: Apache-2.0

#include "httpapi/json_reply.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace httpapi {

void writeJSON(Response& reply, int status, std::string_view json) {
  reply.Header().Set("Content-Type", "application/json; charset=utf-8");
  reply.Header().Set("Cache-Control", "no-store");
  reply.WriteHeader(status);
  reply.Write(json);
  reply.Write("\n");
}

void writeError(Response& reply, int status, std::string_view text) {
  base::JsonWriter json;
  json.BeginObject().Key("error").String(text).EndObject();
  writeJSON(reply, status, json);
}

int64_t intParam(const Request& request, std::string_view name, int64_t fallback) {
  // A "+" in a number is its sign, never a blank: "limit=+5" gives 5.
  const std::optional<std::string> value = request.Query(name, /*plus_is_space=*/false);
  if (!value || value->empty()) return fallback;
  std::string_view digits = *value;
  // from_chars takes a "-" but not a "+"; a sign must still be followed by
  // digits ("+" and "-" alone are not numbers).
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '-' && value->front() == '+')) return fallback;
  int64_t parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (end != digits.data() + digits.size()) return fallback;
  // A number beyond 64 bits is still a number: it means more than any count
  // the node holds (an offset past every frame), not the fallback.
  if (error == std::errc::result_out_of_range) {
    return digits.front() == '-' ? INT64_MIN : INT64_MAX;
  }
  if (error != std::errc()) return fallback;
  return parsed;
}

}  // namespace httpapi
