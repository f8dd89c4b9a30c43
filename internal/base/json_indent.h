// SPDX-License-Identifier: Apache-2.0

// Indented JSON for files that people read and edit (the peer file, the
// node file): the writer's compact output laid out one member per line.

#ifndef QARV_BASE_JSON_INDENT_H_
#define QARV_BASE_JSON_INDENT_H_

#include <string>
#include <string_view>

namespace base {

// `compact_json` (one valid compact value, as JsonWriter or json::Compact
// produce it) with every array element and object member on a line of its
// own, indented by two spaces per level, and one blank after each key's
// colon. Empty containers stay "[]" and "{}". String contents are copied
// unchanged. No final line feed is added.
std::string IndentJson(std::string_view compact_json);

}  // namespace base

#endif  // QARV_BASE_JSON_INDENT_H_
