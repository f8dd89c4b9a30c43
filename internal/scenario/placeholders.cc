// SPDX-License-Identifier: Apache-2.0

#include <array>

#include "base/quote.h"
#include "scenario/internal.h"

namespace scenario {

namespace {

using base::JsonTree;

// Lookups compare whole names exactly, so "peer" does not match "peer.id".
constexpr std::array<std::string_view, 6> kBuiltins = {"now",       "seq",     "node.type",
                                                       "node.id",   "peer.type", "peer.id"};

// One piece of a string: literal text, or the name of a placeholder.
struct Piece {
  // For a placeholder, `text` is the name between "${" and the first "}" after it; it may be
  // empty, as in "${}".
  std::string text;
  bool placeholder = false;
};

// Checks "$${" before "${" so that the escape wins. Example: "a$${b}${c}d" gives the literal
// "a${b}", the placeholder "c", then the literal "d". An empty text gives no pieces at all.
base::Result<std::vector<Piece>> split(std::string_view text) {
  std::vector<Piece> pieces;
  std::string literal;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "$${") == 0) {
      literal += "${";
      i += 3;
    } else if (text.compare(i, 2, "${") == 0) {
      const size_t end = text.find('}', i + 2);
      if (end == std::string_view::npos) {
        return base::Status::Error(base::Quote(text) + " opens a placeholder with ${ but never closes it with }");
      }
      // Only a non-empty literal is flushed, so no piece is ever empty text. The clear resets the
      // string after the move.
      if (!literal.empty()) pieces.push_back({std::move(literal), false});
      literal.clear();
      pieces.push_back({std::string(text.substr(i + 2, end - i - 2)), true});
      i = end + 1;
    } else {
      literal += text[i++];
    }
  }
  if (!literal.empty()) pieces.push_back({std::move(literal), false});
  return pieces;
}

// Visits string values only, recursing through arrays and object values. Object keys are never
// split, so "${x}" used as a key is neither visited nor filled.
base::Status forEach(const JsonTree& tree,
                     const std::function<base::Status(std::string_view)>& visit) {
  if (tree.is_string()) {
    base::Result<std::vector<Piece>> pieces = split(tree.get_ref<const std::string&>());
    if (!pieces.ok()) return pieces.status();
    for (const Piece& piece : *pieces) {
      if (!piece.placeholder) continue;
      if (base::Status status = visit(piece.text); !status.ok()) return status;
    }
  } else if (tree.is_structured()) {
    for (const JsonTree& element : tree) {
      if (base::Status status = forEach(element, visit); !status.ok()) return status;
    }
  }
  return base::Status::Ok();
}

// Strings are pasted in raw and any other value as its JSON text. The first failing resolve ends
// the fill with its status.
base::Result<std::string> fillPieces(const std::vector<Piece>& pieces, const Resolver& resolve) {
  std::string out;
  for (const Piece& piece : pieces) {
    if (!piece.placeholder) {
      out += piece.text;
      continue;
    }
    base::Result<JsonTree> value = resolve(piece.text);
    if (!value.ok()) return value.status();
    out += value->is_string() ? value->get_ref<const std::string&>() : base::JsonTreeText(*value);
  }
  return out;
}

}  // namespace

bool IsBuiltinPlaceholder(std::string_view name) {
  for (std::string_view builtin : kBuiltins) {
    if (name == builtin) return true;
  }
  return false;
}

base::Status ForEachPlaceholder(const JsonTree& tree,
                                const std::function<base::Status(std::string_view)>& visit) {
  return forEach(tree, visit);
}

base::Result<JsonTree> Fill(const JsonTree& tree, const Resolver& resolve) {
  if (tree.is_string()) {
    base::Result<std::vector<Piece>> pieces = split(tree.get_ref<const std::string&>());
    if (!pieces.ok()) return pieces.status();
    // Only a string that is exactly one placeholder keeps the value's type: "${seq}" gives the
    // number 7, while "#${seq}" gives the string "#7". An empty string has no pieces and stays "".
    if (pieces->size() == 1 && pieces->front().placeholder) return resolve(pieces->front().text);
    base::Result<std::string> text = fillPieces(*pieces, resolve);
    if (!text.ok()) return text.status();
    return JsonTree(std::move(*text));
  }
  if (tree.is_object()) {
    // Keys are copied as they are; only values are filled.
    JsonTree out = JsonTree::object();
    for (const auto& [key, value] : tree.items()) {
      base::Result<JsonTree> filled = Fill(value, resolve);
      if (!filled.ok()) return filled.status();
      out[key] = std::move(*filled);
    }
    return out;
  }
  if (tree.is_array()) {
    JsonTree out = JsonTree::array();
    for (const JsonTree& element : tree) {
      base::Result<JsonTree> filled = Fill(element, resolve);
      if (!filled.ok()) return filled.status();
      out.push_back(std::move(*filled));
    }
    return out;
  }
  // Numbers, booleans and null come back unchanged.
  return tree;
}

// Always yields text, even when `text` is a single placeholder.
base::Result<std::string> FillText(std::string_view text, const Resolver& resolve) {
  base::Result<std::vector<Piece>> pieces = split(text);
  if (!pieces.ok()) return pieces.status();
  return fillPieces(*pieces, resolve);
}

}  // namespace scenario
