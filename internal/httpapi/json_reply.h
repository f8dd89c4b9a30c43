// SPDX-License-Identifier: Apache-2.0

// Helpers every handler of the API shares: the JSON reply, the JSON error
// reply and the integer query parameter.

#ifndef QARV_HTTPAPI_JSON_REPLY_H_
#define QARV_HTTPAPI_JSON_REPLY_H_

#include <cstdint>
#include <string_view>

#include "base/json_writer.h"
#include "base/status.h"
#include "httpapi/http_types.h"

namespace httpapi {

// Answers `json` (one compact JSON value, as base::JsonWriter makes it)
// followed by a line feed, with `status`, "Content-Type"
// "application/json; charset=utf-8" and "Cache-Control" "no-store".
void writeJSON(Response& reply, int status, std::string_view json);
inline void writeJSON(Response& reply, int status, const base::JsonWriter& json) {
  writeJSON(reply, status, std::string_view(json.str()));
}

// Answers {"error": text} with `status`. Handlers compose the text as their
// format says; an error forwarded "%v" passes its message().
void writeError(Response& reply, int status, std::string_view text);
inline void writeError(Response& reply, int status, const base::Status& error) {
  writeError(reply, status, std::string_view(error.message()));
}

// The first value of query parameter `name` when it is a decimal integer (an
// optional sign, then digits; a "+" is read as the sign, not as a blank),
// held to the nearest 64-bit value when it lies beyond them; `fallback` in
// every other case.
int64_t intParam(const Request& request, std::string_view name, int64_t fallback);

}  // namespace httpapi

#endif  // QARV_HTTPAPI_JSON_REPLY_H_
