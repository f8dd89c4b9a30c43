// SPDX-License-Identifier: Apache-2.0

#include "base/json_tree.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace base {

namespace {

// Thrown by the parse callback to stop at the depth limit; never leaves
// ParseJsonTree.
struct TooDeep {};

// "line L, column C: <what>" for a parse error. nlohmann counts a line
// feed that ends a bad token as the start of the next line ("line 3, column
// 0"), so the place is counted here from the byte it stopped at.
std::string parseErrorText(std::string_view text, const JsonTree::parse_error& error) {
  // The message is cut down to the reason alone. It is cut through the first ": " when the message
  // contains "parse error at line", otherwise through the first "] ", and it is left whole if
  // neither is present.
  std::string_view what = error.what();
  if (const size_t colon = what.find(": "); colon != std::string_view::npos &&
                                             what.find("parse error at line") != std::string_view::npos) {
    what.remove_prefix(colon + 2);
  } else if (const size_t bracket = what.find("] "); bracket != std::string_view::npos) {
    what.remove_prefix(bracket + 2);
  }
  const size_t at = std::min<size_t>(error.byte > 0 ? error.byte - 1 : 0, text.size());
  // The search starts at `at - 1` so that a line feed at `at` itself counts as ending the current
  // line rather than starting a new one.
  const size_t line_start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 == 0
  // The line is 1 plus the count of line feeds strictly before `at`.
  const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1) + ": " +
         std::string(what);
}

// The segments of a well-formed pointer, "~1" and "~0" resolved; nothing
// when it is malformed.
std::optional<std::vector<std::string>> pointerSegments(std::string_view pointer) {
  std::vector<std::string> segments;
  // An empty pointer has no segments and names the whole document.
  if (pointer.empty()) return segments;
  if (pointer.front() != '/') return std::nullopt;
  size_t at = 1;
  while (true) {
    // When no further '/' is found, `find` returns npos, which `min` clamps to the end.
    const size_t end = std::min(pointer.find('/', at), pointer.size());
    std::string segment;
    for (size_t i = at; i < end; ++i) {
      if (pointer[i] != '~') {
        segment += pointer[i];
        continue;
      }
      // "~" must be followed by '0' or '1' inside the same segment, so "/a~" and "/bad~2" are
      // malformed.
      if (i + 1 >= end || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return std::nullopt;
      // Escapes are resolved left to right, one at a time, so "~01" reads as "~1" and not as "/".
      segment += pointer[++i] == '0' ? '~' : '/';
    }
    segments.push_back(std::move(segment));
    // A trailing '/' leaves an empty final segment, so "/" has the single segment "", which is the
    // empty key.
    if (end == pointer.size()) return segments;
    at = end + 1;
  }
}

// An array index as RFC 6901 writes it: "0", or digits without a leading 0.
std::optional<size_t> arrayIndex(std::string_view segment) {
  // An empty segment, and a segment with a leading zero such as "01", are not indices.
  if (segment.empty() || (segment.size() > 1 && segment.front() == '0')) return std::nullopt;
  size_t index = 0;
  const auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
  // `from_chars` fails on a leading '-' or a value too large for size_t. The end check rejects
  // trailing non-digits such as "1a".
  if (error != std::errc() || end != segment.data() + segment.size()) return std::nullopt;
  return index;
}

}  // namespace

Result<JsonTree> ParseJsonTree(std::string_view text) {
  // nlohmann reports the depth with each parse event. Throwing aborts the parse as soon as level
  // 257 is reached, so 256 levels are accepted and 257 are refused.
  const JsonTree::parser_callback_t limit_depth = [](int depth, JsonTree::parse_event_t,
                                                     JsonTree&) {
    if (depth > kMaxJsonTreeDepth) throw TooDeep{};
    return true;
  };
  try {
    // nlohmann's parse takes the whole range as one value, so text after the value is a parse
    // error.
    return JsonTree::parse(text.begin(), text.end(), limit_depth);
  } catch (const TooDeep&) {
    return Status::Error("nested deeper than " + std::to_string(kMaxJsonTreeDepth) + " levels");
  } catch (const JsonTree::parse_error& e) {
    return Status::Error(parseErrorText(text, e));
  } catch (const JsonTree::exception& e) {
    return Status::Error(e.what());
  }
}

void WriteJsonTree(JsonWriter& out, const JsonTree& tree) {
  switch (tree.type()) {
    case JsonTree::value_t::object:
      out.BeginObject();
      // `items()` on an ordered tree yields the members in insertion order, which keeps the
      // written order equal to the order read.
      for (const auto& [key, value] : tree.items()) {
        out.Key(key);
        WriteJsonTree(out, value);
      }
      out.EndObject();
      return;
    case JsonTree::value_t::array:
      out.BeginArray();
      for (const JsonTree& element : tree) WriteJsonTree(out, element);
      out.EndArray();
      return;
    case JsonTree::value_t::string:
      out.String(tree.get_ref<const std::string&>());
      return;
    case JsonTree::value_t::boolean:
      out.Bool(tree.get<bool>());
      return;
    // Signed integers go through Int. Unsigned values may exceed int64_t, so they are written from
    // nlohmann's own text along with floats.
    case JsonTree::value_t::number_integer:
      out.Int(tree.get<int64_t>());
      return;
    case JsonTree::value_t::number_unsigned:
    case JsonTree::value_t::number_float:
      // A scalar: nlohmann prints the shortest text that reads back equal.
      out.Raw(tree.dump());
      return;
    default:
      // Null, and any kind not listed above, is written as null.
      out.Null();
      return;
  }
}

std::string JsonTreeText(const JsonTree& tree) {
  JsonWriter out;
  WriteJsonTree(out, tree);
  return out.Take();
}

bool JsonTreesEqual(const JsonTree& a, const JsonTree& b) {
  // nlohmann's == compares an integer and a float by value, so 1 and 1.0 match here; the type
  // check below would tell them apart.
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  // Members are looked up by key, so their order does not matter. The size check first keeps extra
  // members in `b` from passing.
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !JsonTreesEqual(value, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!JsonTreesEqual(a[i], b[i])) return false;
    }
    return true;
  }
  // The remaining kinds (strings, booleans, null) compare with ==.
  return a == b;
}

bool IsJsonPointer(std::string_view pointer) { return pointerSegments(pointer).has_value(); }

const JsonTree* FindJsonPointer(const JsonTree& tree, std::string_view pointer) {
  const std::optional<std::vector<std::string>> segments = pointerSegments(pointer);
  // A malformed pointer gives null, just as a missing value does.
  if (!segments) return nullptr;
  const JsonTree* at = &tree;
  for (const std::string& segment : *segments) {
    if (at->is_object()) {
      const auto member = at->find(segment);
      if (member == at->end()) return nullptr;
      at = &*member;
    } else if (at->is_array()) {
      // "-" is not an index here, so "/list/-" finds nothing.
      const std::optional<size_t> index = arrayIndex(segment);
      if (!index || *index >= at->size()) return nullptr;
      at = &(*at)[*index];
    } else {
      // A scalar with segments still to go has nothing below it.
      return nullptr;
    }
  }
  return at;
}

Status SetJsonPointer(JsonTree& tree, std::string_view pointer, JsonTree value) {
  const std::optional<std::vector<std::string>> segments = pointerSegments(pointer);
  if (!segments) return Status::Error(std::string(pointer) + ": not a JSON Pointer");
  JsonTree* at = &tree;
  for (const std::string& segment : *segments) {
    // Null becomes an object, so a member that operator[] has just created as null can take the
    // next segment; this is how "/new/deep" builds "new".
    if (at->is_null()) *at = JsonTree::object();
    if (at->is_object()) {
      // operator[] inserts a null member when the key is absent, and in an ordered tree it goes
      // last.
      at = &(*at)[segment];
    } else if (at->is_array()) {
      const std::optional<size_t> index = segment == "-" ? at->size() : arrayIndex(segment);
      // An index equal to the size appends; anything larger fails. For example, with 3 elements
      // "/list/3" appends but "/list/9" is refused.
      if (!index || *index > at->size()) {
        return Status::Error(std::string(pointer) + ": no element " + segment + " in an array of " +
                             std::to_string(at->size()));
      }
      // The null placeholder is overwritten by `value`, or turned into an object if more segments
      // follow.
      if (*index == at->size()) at->push_back(nullptr);
      at = &(*at)[*index];
    } else {
      // `type_name()` supplies the kind, for example "number" in "b is below a number".
      return Status::Error(std::string(pointer) + ": " + segment + " is below a " +
                           at->type_name() + ", not an object or array");
    }
  }
  *at = std::move(value);
  return Status::Ok();
}

}  // namespace base
