// SPDX-License-Identifier: Apache-2.0

// JSON as a tree that code can change: messages built from templates, reply
// seeds, values compared and picked out by JSON Pointer. Members keep the
// order they were read or added in, so a message reads back as written.
//
// Reading and writing go through this header only: the tree is read with
// nlohmann's parser (which reports the line and column of a syntax error,
// something a person editing a file needs) and always written through the
// node's own JsonWriter, so its bytes are escaped like every other JSON the
// node emits.

#ifndef QARV_BASE_JSON_TREE_H_
#define QARV_BASE_JSON_TREE_H_

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/result.h"

namespace base {

using JsonTree = nlohmann::ordered_json;

// Deeper nesting is refused when reading, so that nothing that walks a tree
// (writing, comparing) can exhaust the stack on a hostile message.
inline constexpr int kMaxJsonTreeDepth = 256;

// The tree of `text`, which must be exactly one JSON value. Errors read
// "line L, column C: <what is wrong>" or "nested deeper than 256 levels".
Result<JsonTree> ParseJsonTree(std::string_view text);

// Writes `tree` compactly; numbers keep their kind (integer or not).
void WriteJsonTree(JsonWriter& out, const JsonTree& tree);
std::string JsonTreeText(const JsonTree& tree);

// JSON equality: objects equal with the same members in any order, numbers
// by value (1 equals 1.0).
bool JsonTreesEqual(const JsonTree& a, const JsonTree& b);

// The value at `pointer` (RFC 6901) in `tree`, or null when nothing is there
// or the pointer is malformed.
const JsonTree* FindJsonPointer(const JsonTree& tree, std::string_view pointer);

// Whether `pointer` is a well-formed JSON Pointer: empty, or "/" segments
// in which "~" is followed by 0 or 1 only.
bool IsJsonPointer(std::string_view pointer);

// Puts `value` at `pointer` in `tree`, making missing objects on the way; in
// an array, an index up to its length or "-" appends. Fails with "<pointer>:
// <why>" when a segment meets a value that is neither object nor array, or
// an array index that does not fit.
Status SetJsonPointer(JsonTree& tree, std::string_view pointer, JsonTree value);

}  // namespace base

#endif  // QARV_BASE_JSON_TREE_H_
