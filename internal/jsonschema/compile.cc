// SPDX-License-Identifier: Apache-2.0

// Reading a schema document into Nodes: each keyword's value checked against
// what draft 2020-12 allows, patterns compiled, and every $ref resolved to
// the Node it names within the document.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "jsonschema/compile.h"

namespace jsonschema {

namespace {

using internal::Decimal;
using internal::Pattern;

// The only dialect accepted in $schema. keywordOf strips one trailing '#' first, so the spelling
// with '#' passes too.
constexpr std::string_view kDraft202012 = "https://json-schema.org/draft/2020-12/schema";
// The base of a document without "$id": a scheme of our own, so that a
// relative reference resolves to a name no document of ours has.
constexpr std::string_view kDefaultBase = "qarv-schema:/document.json";

// Keywords whose meaning this validator does not build. Ignoring them would
// pass instances the schema refuses, so a schema using them is refused.
constexpr std::string_view kUnsupported[] = {"$dynamicRef", "unevaluatedProperties",
                                             "unevaluatedItems"};

// Escapes one JSON Pointer token character by character: '~' becomes "~0" and '/' becomes "~1".
// For example, key "a/b" gives "a~1b", which cannot be read back as two tokens.
std::string escapeToken(std::string_view token) {
  std::string out;
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Reverses escapeToken from left to right, so "~01" becomes "~1", not "/", because the pair "~0"
// is consumed first. A '~' not followed by 0 or 1 is kept as it stands.
std::string unescapeToken(std::string_view token) {
  std::string out;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out.push_back(token[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

// Returns -1 for a non-hex character, which percentDecode uses to leave a malformed escape alone.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes in a fragment; "%7E" becomes "~". A '%' without two hex digits after it, as
// in a trailing "%7", is copied unchanged.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The pieces of a URI reference that resolution needs (RFC 3986, 5.2).
struct UriParts {
  // Empty when the text has no scheme; resolveUri uses this to tell absolute references from
  // relative ones.
  std::string scheme;  // without ":"
  std::optional<std::string> authority;
  std::string path;
  // Begins with '?' when there is a query.
  std::string rest;  // query, without the fragment
};

// A scheme is taken only if the text before the first ':' starts with a letter and holds only
// letters, digits, '+', '-' and '.'. In "a/b:c" it does not, so the whole text stays path. The
// authority runs from "//" up to the next '/' or '?'.
UriParts splitUri(std::string_view uri) {
  UriParts parts;
  const size_t colon = uri.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool scheme = (uri[0] >= 'a' && uri[0] <= 'z') || (uri[0] >= 'A' && uri[0] <= 'Z');
    for (size_t i = 1; i < colon && scheme; ++i) {
      const char c = uri[i];
      scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (scheme) {
      parts.scheme = std::string(uri.substr(0, colon));
      uri.remove_prefix(colon + 1);
    }
  }
  if (uri.substr(0, 2) == "//") {
    const size_t end = uri.find_first_of("/?", 2);
    parts.authority = std::string(uri.substr(2, end == std::string_view::npos ? uri.npos : end - 2));
    uri.remove_prefix(end == std::string_view::npos ? uri.size() : end);
  }
  const size_t query = uri.find('?');
  parts.path = std::string(uri.substr(0, query));
  if (query != std::string_view::npos) parts.rest = std::string(uri.substr(query));
  return parts;
}

// Drops "." segments and lets ".." remove the segment kept before it, never going above the start.
// A path ending in either keeps a trailing slash: "/a/b/.." gives "/a/". Empty segments are kept,
// so "/a/c/" stays "/a/c/" and "a//b" keeps both slashes.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  const bool absolute = !path.empty() && path.front() == '/';
  size_t start = absolute ? 1 : 0;
  bool trailing_slash = false;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    trailing_slash = false;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      trailing_slash = true;
    } else if (segment == ".") {
      trailing_slash = true;
    } else {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  if (trailing_slash && !out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

// Puts the parts back together in RFC 3986 order, adding scheme and authority only when present,
// so a relative base stays relative.
std::string joinUri(const UriParts& parts) {
  std::string out;
  if (!parts.scheme.empty()) out += parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  return out + parts.path + parts.rest;
}

// `reference` resolved against `base`; both without fragments.
std::string resolveUri(std::string_view base, std::string_view reference) {
  const UriParts ref = splitUri(reference);
  if (!ref.scheme.empty()) {
    UriParts out = ref;
    out.path = removeDotSegments(ref.path);
    return joinUri(out);
  }
  UriParts out = splitUri(base);
  if (ref.authority) {
    out.authority = ref.authority;
    out.path = removeDotSegments(ref.path);
    out.rest = ref.rest;
  } else if (ref.path.empty()) {
    if (!ref.rest.empty()) out.rest = ref.rest;
  } else if (ref.path.front() == '/') {
    out.path = removeDotSegments(ref.path);
    out.rest = ref.rest;
  } else {
    const size_t slash = out.path.rfind('/');
    const std::string merged =
        slash == std::string::npos ? (out.authority ? "/" + ref.path : ref.path)
                                   : out.path.substr(0, slash + 1) + ref.path;
    out.path = removeDotSegments(merged);
    out.rest = ref.rest;
  }
  return joinUri(out);
}

// Splits at the first '#'. With no '#' the fragment is empty, so callers cannot tell "a" from
// "a#".
std::pair<std::string, std::string> splitFragment(std::string_view uri) {
  const size_t hash = uri.find('#');
  if (hash == std::string_view::npos) return {std::string(uri), ""};
  return {std::string(uri.substr(0, hash)), std::string(uri.substr(hash + 1))};
}

// Accepts a non-empty name that starts with a letter or '_' and continues with letters, digits,
// '-', '_' or '.'.
bool isAnchorName(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name[0]) && name[0] != '_') return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Compiles one document in phases that share these maps. scan records every $id resource and
// anchor by JSON Pointer. compile builds Nodes from the root and queues each $ref in pending_. Run
// then drains that queue, compiling any target no keyword reached. by_location_ lets a location
// compile only once, so a $ref cycle ends at an existing Node. Nodes are owned through unique_ptr
// in out_.nodes, so the raw pointers handed around keep their addresses as the vector grows.
class Compiler {
 public:
  // out_.document must already be filled; Run reads it and every Node is stored into out_.
  explicit Compiler(Schema::Compiled& out) : out_(out) {}

  // scan must finish before compiling, so resolve can find resources and anchors declared
  // anywhere, even after the $ref that names them.
  base::Status Run() {
    const Value& document = out_.document;
    std::string base(kDefaultBase);
    if (const base::Status scanned = scan(document, "", base); !scanned.ok()) return scanned;
    base::Result<const Node*> root = compile(document, "", base);
    if (!root.ok()) return root.status();
    out_.root = *root;
    // Resolving may compile places no keyword reached ("#/definitions/x"),
    // which may hold further references: work until none is left.
    while (!pending_.empty()) {
      // The entry is copied out before resolving, because resolve may compile new Nodes that push
      // onto pending_ and move its storage. Those new entries are picked up by this same loop.
      const PendingRef ref = pending_.back();
      pending_.pop_back();
      base::Result<const Node*> target = resolve(ref);
      if (!target.ok()) return target.status();
      ref.node->ref = *target;
    }
    return base::Status::Ok();
  }

 private:
  // node receives the target once resolved; base is the base URI in force where the $ref appeared,
  // and the reference is resolved against it.
  struct PendingRef {
    Node* node;
    std::string reference;
    std::string base;
  };

  // Messages name the JSON Pointer of the fault, for example "jsonschema: #/properties/a/type:
  // ...".
  static base::Status fault(std::string_view location, std::string_view what) {
    return base::Status::Error("jsonschema: #" + std::string(location) + ": " + std::string(what));
  }

  // The base URI of the schema at `value` whose parent's base is `base`.
  static base::Result<std::string> baseOf(const Value& value, std::string_view location,
                                          const std::string& base) {
    // A non-object, or an object without $id, inherits the parent's base. Otherwise the $id must
    // be a string without a fragment and is resolved against that base: kDefaultBase with $id
    // "item.json" gives "qarv-schema:/item.json".
    if (value.kind != Value::Kind::kObject) return base;
    const Value* id = value.Find("$id");
    if (id == nullptr) return base;
    if (id->kind != Value::Kind::kString) return fault(location, "$id must be a string");
    auto [uri, fragment] = splitFragment(id->text);
    if (!fragment.empty()) return fault(location, "$id must not have a fragment");
    return resolveUri(base, uri);
  }

  // Records every $id and $anchor of the document before any reference is
  // resolved, walking wherever a subschema may stand.
  base::Status scan(const Value& value, const std::string& location, const std::string& parent) {
    // Arrays are walked as well, for list keywords such as allOf; baseOf passes the parent's base
    // through for them unchanged.
    if (value.kind != Value::Kind::kObject && value.kind != Value::Kind::kArray) {
      return base::Status::Ok();
    }
    base::Result<std::string> base = baseOf(value, location, parent);
    if (!base.ok()) return base.status();
    if (value.kind == Value::Kind::kObject) {
      // The root is registered even without $id, under kDefaultBase, so "#..." references resolve
      // against it. emplace keeps the first location when two schemas declare the same base URI.
      if (value.Find("$id") != nullptr || location.empty()) resources_.emplace(*base, location);
      for (const char* keyword : {"$anchor", "$dynamicAnchor"}) {
        const Value* anchor = value.Find(keyword);
        if (anchor == nullptr) continue;
        if (anchor->kind != Value::Kind::kString || !isAnchorName(anchor->text)) {
          return fault(location, std::string(keyword) + " must be a plain name");
        }
        // Keys join base, '#' and name, so one anchor name in two resources does not clash. A
        // repeat within one resource keeps the first. $dynamicAnchor is recorded the same way as
        // $anchor.
        anchors_.emplace(*base + "#" + anchor->text, location);
      }
      for (const auto& [key, member] : value.members) {
        // These hold data, not schemas.
        if (key == "const" || key == "enum" || key == "default" || key == "examples") continue;
        if (base::Status s = scan(member, location + "/" + escapeToken(key), *base); !s.ok()) {
          return s;
        }
      }
    } else {
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (base::Status s = scan(value.items[i], location + "/" + std::to_string(i), *base);
            !s.ok()) {
          return s;
        }
      }
    }
    return base::Status::Ok();
  }

  // An empty URI part, as in "#/$defs/a" or "#x", targets the resource at ref.base; otherwise the
  // URI is resolved against ref.base. A fragment that is empty or starts with '/' is a JSON
  // Pointer below the resource's location; any other fragment is looked up as an anchor of that
  // resource.
  base::Result<const Node*> resolve(const PendingRef& ref) {
    auto [uri, fragment] = splitFragment(ref.reference);
    const std::string target = uri.empty() ? splitFragment(ref.base).first : resolveUri(ref.base, uri);
    const auto resource = resources_.find(target);
    const auto unresolved = [&] {
      return base::Status::Error("jsonschema: $ref " + ref.reference +
                                 " does not resolve within the document (references to other "
                                 "documents are not fetched)");
    };
    if (resource == resources_.end()) return unresolved();
    // Decoding comes after the split at '#', so "a%20b" becomes "a b" without splitting the text
    // again. "~1" escapes are undone later, per token.
    fragment = percentDecode(fragment);
    std::string location;
    if (fragment.empty() || fragment.front() == '/') {
      // Example: a resource at "/$defs/x" and fragment "/properties/a" give
      // "/$defs/x/properties/a".
      location = resource->second + fragment;
    } else {
      const auto anchor = anchors_.find(target + "#" + fragment);
      if (anchor == anchors_.end()) return unresolved();
      location = anchor->second;
    }
    // Reached before by a keyword or by an earlier $ref, so the existing Node is reused.
    if (const auto known = by_location_.find(location); known != by_location_.end()) {
      return known->second;
    }
    // A place no keyword compiled: find it and compile it there.
    const Value* value = &out_.document;
    // Walks the pointer down from the root and works out the base at each step. The target is
    // thereby compiled under the $id scopes that enclose it; compile applies the target's own $id.
    std::string base(kDefaultBase);
    size_t start = 1;
    // start = 1 skips the leading '/'. A location ending in '/' yields a final empty token, which
    // is looked up as the key "".
    while (start <= location.size() && !location.empty()) {
      base::Result<std::string> next = baseOf(*value, "", base);
      if (!next.ok()) return next.status();
      base = *next;
      const size_t end = std::min(location.find('/', start), location.size());
      const std::string token = unescapeToken(location.substr(start, end - start));
      // An array index must be a plain decimal with no leading zero and lie inside the array, so
      // "01", "-1", or "5" for three items fail. Fewer than 10 digits keeps std::stoul within
      // range.
      if (value->kind == Value::Kind::kObject) {
        value = value->Find(token);
      } else if (value->kind == Value::Kind::kArray && !token.empty() &&
                 token.find_first_not_of("0123456789") == std::string::npos &&
                 (token == "0" || token[0] != '0') && token.size() < 10 &&
                 std::stoul(token) < value->items.size()) {
        value = &value->items[std::stoul(token)];
      } else {
        value = nullptr;
      }
      if (value == nullptr) return unresolved();
      start = end + 1;
    }
    // compile registers this location, so a later $ref to the same place reuses the Node.
    return compile(*value, location, base);
  }

  // The Node is registered in by_location_ before its keywords are read, so any later lookup of
  // this location gets this same Node. A boolean schema sets only node.boolean and reads no
  // keywords.
  base::Result<const Node*> compile(const Value& value, const std::string& location,
                                    const std::string& parent_base) {
    if (const auto known = by_location_.find(location); known != by_location_.end()) {
      return known->second;
    }
    out_.nodes.push_back(std::make_unique<Node>());
    Node& node = *out_.nodes.back();
    node.location = "#" + location;
    by_location_.emplace(location, &node);
    if (value.kind == Value::Kind::kBool) {
      node.boolean = value.boolean;
      return &node;
    }
    if (value.kind != Value::Kind::kObject) {
      return fault(location, "a schema must be an object or a boolean");
    }
    // The base is worked out only once the value is known to be an object; $ref entries and nested
    // subschemas inside it resolve against this base.
    base::Result<std::string> base = baseOf(value, location, parent_base);
    if (!base.ok()) return base.status();
    for (const auto& [keyword, member] : value.members) {
      if (base::Status s = keywordOf(node, keyword, member, location, *base); !s.ok()) return s;
    }
    return &node;
  }

  // Escapes the token into the pointer, so a property "a/b" compiles at ".../a~1b".
  base::Result<const Node*> subschema(const Value& value, const std::string& location,
                                      std::string_view token, const std::string& base) {
    return compile(value, location + "/" + escapeToken(token), base);
  }

  // Item i compiles at at/i. A non-array or an empty array is refused.
  base::Result<std::vector<const Node*>> schemaList(const Value& value, const std::string& at,
                                                    const std::string& base) {
    if (value.kind != Value::Kind::kArray || value.items.empty()) {
      return fault(at, "must be a non-empty array of schemas");
    }
    std::vector<const Node*> nodes;
    for (size_t i = 0; i < value.items.size(); ++i) {
      base::Result<const Node*> node = subschema(value.items[i], at, std::to_string(i), base);
      if (!node.ok()) return node.status();
      nodes.push_back(*node);
    }
    return nodes;
  }

  // Keeps the strings in their given order; the set only detects repeats. Its views point into
  // value, which outlives this call.
  static base::Result<std::vector<std::string>> uniqueStrings(const Value& value,
                                                              const std::string& at) {
    if (value.kind != Value::Kind::kArray) return fault(at, "must be an array of strings");
    std::vector<std::string> strings;
    std::set<std::string_view> seen;
    for (const Value& item : value.items) {
      if (item.kind != Value::Kind::kString) return fault(at, "must be an array of strings");
      if (!seen.insert(item.text).second) return fault(at, "must not repeat a string");
      strings.push_back(item.text);
    }
    return strings;
  }

  // Keeps both the parsed Decimal and the source text. A number that Decimal::Parse refuses is
  // treated as not a number.
  static base::Result<Bound> number(const Value& value, const std::string& at) {
    if (value.kind == Value::Kind::kNumber) {
      if (std::optional<Decimal> decimal = Decimal::Parse(value.text)) {
        return Bound{std::move(*decimal), value.text};
      }
    }
    return fault(at, "must be a number");
  }

  // Here the integer's value is its digit string followed by `exponent` zeros: digits "15" with
  // exponent 2 give 1500. Nineteen digits always fit in 64 bits, so longer values are clamped to
  // UINT64_MAX and stoull never overflows.
  static base::Result<uint64_t> count(const Value& value, const std::string& at) {
    std::optional<Decimal> decimal;
    if (value.kind == Value::Kind::kNumber) decimal = Decimal::Parse(value.text);
    if (!decimal || !decimal->IsInteger() || decimal->negative) {
      return fault(at, "must be a non-negative integer");
    }
    if (decimal->IsZero()) return uint64_t{0};
    // Beyond 64 bits no instance can reach the bound anyway.
    if (static_cast<int64_t>(decimal->digits.size()) + decimal->exponent > 19) return UINT64_MAX;
    return std::stoull(decimal->digits + std::string(static_cast<size_t>(decimal->exponent), '0'));
  }

  // Caches by source text, so a regex repeated across the document compiles once and is shared. A
  // failure names the pointer of the keyword or property that held it.
  base::Result<std::shared_ptr<const Pattern>> pattern(std::string_view source,
                                                       const std::string& at) {
    if (const auto known = patterns_.find(source); known != patterns_.end()) return known->second;
    base::Result<std::shared_ptr<const Pattern>> compiled = Pattern::Compile(source);
    if (!compiled.ok()) {
      return fault(at, "pattern " + std::string(source) + " does not compile: " +
                           compiled.status().message());
    }
    patterns_.emplace(std::string(source), *compiled);
    return compiled;
  }

  // Dispatches on the keyword name. Each branch checks the value's shape and fills one Node field,
  // and errors name location/keyword. Keywords not listed fall through to the end and are
  // accepted.
  base::Status keywordOf(Node& node, const std::string& keyword, const Value& value,
                         const std::string& location, const std::string& base) {
    const std::string at = location + "/" + escapeToken(keyword);
    using Kind = Value::Kind;
    const auto expectString = [&](const char* what) -> base::Status {
      return value.kind == Kind::kString ? base::Status::Ok() : fault(at, what);
    };
    // Read one subschema into `slot`.
    const auto one = [&](const Node*& slot) -> base::Status {
      base::Result<const Node*> sub = compile(value, at, base);
      if (!sub.ok()) return sub.status();
      slot = *sub;
      return base::Status::Ok();
    };
    const auto list = [&](std::vector<const Node*>& slot) -> base::Status {
      base::Result<std::vector<const Node*>> nodes = schemaList(value, at, base);
      if (!nodes.ok()) return nodes.status();
      slot = std::move(*nodes);
      return base::Status::Ok();
    };
    const auto bound = [&](std::optional<Bound>& slot) -> base::Status {
      base::Result<Bound> read = number(value, at);
      if (!read.ok()) return read.status();
      slot = std::move(*read);
      return base::Status::Ok();
    };
    const auto limit = [&](std::optional<uint64_t>& slot) -> base::Status {
      base::Result<uint64_t> read = count(value, at);
      if (!read.ok()) return read.status();
      slot = *read;
      return base::Status::Ok();
    };

    // Checked before every other branch, so these keywords are refused rather than accepted as
    // annotations at the end.
    for (const std::string_view unsupported : kUnsupported) {
      if (keyword == unsupported) return fault(at, "this validator does not support " + keyword);
    }
    if (keyword == "$schema") {
      if (value.kind != Kind::kString) return fault(at, "must be a string");
      std::string_view dialect = value.text;
      if (!dialect.empty() && dialect.back() == '#') dialect.remove_suffix(1);
      if (dialect != kDraft202012) {
        return fault(at, "only draft 2020-12 (" + std::string(kDraft202012) + ") is supported");
      }
      return base::Status::Ok();
    }
    if (keyword == "$ref") {
      if (value.kind != Kind::kString) return fault(at, "must be a string");
      // $ref is only queued: its target may not be compiled yet. The current base is captured here
      // because it depends on the enclosing $id scopes.
      pending_.push_back(PendingRef{&node, value.text, base});
      return base::Status::Ok();
    }
    if (keyword == "$defs") {
      if (value.kind != Kind::kObject) return fault(at, "must be an object of schemas");
      // Every $defs entry compiles now, even if nothing refers to it. Its faults surface, and its
      // location is registered for later references.
      for (const auto& [name, member] : value.members) {
        if (base::Result<const Node*> sub = subschema(member, at, name, base); !sub.ok()) {
          return sub.status();
        }
      }
      return base::Status::Ok();
    }
    if (keyword == "$comment" || keyword == "title" || keyword == "description") {
      return expectString("must be a string");
    }
    if (keyword == "type") {
      // Each name maps to one bit and an unknown name maps to 0, which is refused. In an array the
      // overlap test refuses a repeat such as ["string","string"].
      const auto bit = [](std::string_view name) -> unsigned {
        if (name == "null") return kTypeNull;
        if (name == "boolean") return kTypeBoolean;
        if (name == "object") return kTypeObject;
        if (name == "array") return kTypeArray;
        if (name == "number") return kTypeNumber;
        if (name == "string") return kTypeString;
        if (name == "integer") return kTypeInteger;
        return 0;
      };
      const char* what = "must be a type name or a non-empty array of distinct type names";
      if (value.kind == Kind::kString) {
        node.types = bit(value.text);
        return node.types != 0 ? base::Status::Ok() : fault(at, what);
      }
      if (value.kind != Kind::kArray || value.items.empty()) return fault(at, what);
      for (const Value& item : value.items) {
        const unsigned type = item.kind == Kind::kString ? bit(item.text) : 0;
        if (type == 0 || (node.types & type) != 0) return fault(at, what);
        node.types |= type;
      }
      return base::Status::Ok();
    }
    if (keyword == "enum") {
      if (value.kind != Kind::kArray) return fault(at, "must be an array");
      // Points into out_.document, which the same Compiled object holds alongside the Nodes.
      node.enum_values = &value;
      return base::Status::Ok();
    }
    if (keyword == "const") {
      // Any JSON value is accepted for const.
      node.const_value = &value;
      return base::Status::Ok();
    }
    if (keyword == "multipleOf") {
      if (base::Status s = bound(node.multiple_of); !s.ok()) return s;
      // Refuses zero and negative divisors, such as multipleOf 0 or -2.
      if (node.multiple_of->value.IsZero() || node.multiple_of->value.negative) {
        return fault(at, "must be greater than 0");
      }
      return base::Status::Ok();
    }
    if (keyword == "maximum") return bound(node.maximum);
    if (keyword == "exclusiveMaximum") return bound(node.exclusive_maximum);
    if (keyword == "minimum") return bound(node.minimum);
    if (keyword == "exclusiveMinimum") return bound(node.exclusive_minimum);
    if (keyword == "maxLength") return limit(node.max_length);
    if (keyword == "minLength") return limit(node.min_length);
    if (keyword == "maxItems") return limit(node.max_items);
    if (keyword == "minItems") return limit(node.min_items);
    if (keyword == "maxProperties") return limit(node.max_properties);
    if (keyword == "minProperties") return limit(node.min_properties);
    if (keyword == "maxContains") return limit(node.max_contains);
    if (keyword == "minContains") return limit(node.min_contains);
    if (keyword == "pattern") {
      if (value.kind != Kind::kString) return fault(at, "must be a string");
      base::Result<std::shared_ptr<const Pattern>> compiled = pattern(value.text, at);
      if (!compiled.ok()) return compiled.status();
      node.pattern = *compiled;
      return base::Status::Ok();
    }
    if (keyword == "format") {
      if (value.kind != Kind::kString) return fault(at, "must be a string");
      // Only these three names set node.format; any other string is accepted and leaves it unset.
      if (value.text == "date-time") node.format = Format::kDateTime;
      if (value.text == "date") node.format = Format::kDate;
      if (value.text == "time") node.format = Format::kTime;
      return base::Status::Ok();
    }
    if (keyword == "uniqueItems") {
      if (value.kind != Kind::kBool) return fault(at, "must be a boolean");
      node.unique_items = value.boolean;
      return base::Status::Ok();
    }
    if (keyword == "required") {
      base::Result<std::vector<std::string>> names = uniqueStrings(value, at);
      if (!names.ok()) return names.status();
      node.required = std::move(*names);
      return base::Status::Ok();
    }
    if (keyword == "dependentRequired") {
      if (value.kind != Kind::kObject) return fault(at, "must be an object of string arrays");
      for (const auto& [name, member] : value.members) {
        base::Result<std::vector<std::string>> names =
            uniqueStrings(member, at + "/" + escapeToken(name));
        if (!names.ok()) return names.status();
        node.dependent_required.emplace_back(name, std::move(*names));
      }
      return base::Status::Ok();
    }
    if (keyword == "properties" || keyword == "patternProperties" ||
        keyword == "dependentSchemas") {
      if (value.kind != Kind::kObject) return fault(at, "must be an object of schemas");
      for (const auto& [name, member] : value.members) {
        base::Result<const Node*> sub = subschema(member, at, name, base);
        if (!sub.ok()) return sub.status();
        if (keyword == "properties") {
          node.properties.emplace(name, *sub);
        } else if (keyword == "dependentSchemas") {
          node.dependent_schemas.emplace_back(name, *sub);
        } else {
          // patternProperties keys are regexes themselves, compiled and cached like pattern.
          base::Result<std::shared_ptr<const Pattern>> compiled = pattern(name, at);
          if (!compiled.ok()) return compiled.status();
          node.pattern_properties.emplace_back(*compiled, *sub);
        }
      }
      return base::Status::Ok();
    }
    // These compile the keyword's value itself at location/keyword.
    if (keyword == "additionalProperties") return one(node.additional_properties);
    if (keyword == "propertyNames") return one(node.property_names);
    if (keyword == "items") return one(node.items);
    if (keyword == "contains") return one(node.contains);
    if (keyword == "not") return one(node.not_schema);
    if (keyword == "if") return one(node.if_schema);
    if (keyword == "then") return one(node.then_schema);
    if (keyword == "else") return one(node.else_schema);
    if (keyword == "prefixItems") return list(node.prefix_items);
    if (keyword == "allOf") return list(node.all_of);
    if (keyword == "anyOf") return list(node.any_of);
    if (keyword == "oneOf") return list(node.one_of);
    // Annotations ("default", "examples", "x-..." and the like) change no
    // verdict.
    return base::Status::Ok();
  }

  Schema::Compiled& out_;
  std::map<std::string, const Node*> by_location_;  // JSON Pointer -> Node
  std::map<std::string, std::string> resources_;    // base URI -> JSON Pointer
  std::map<std::string, std::string> anchors_;      // base URI "#" name -> JSON Pointer
  // std::less<> lets find take the string_view source without building a std::string.
  std::map<std::string, std::shared_ptr<const Pattern>, std::less<>> patterns_;
  // Filled by compile as $ref keywords are read, and emptied by Run.
  std::vector<PendingRef> pending_;
};

}  // namespace

// The document is copied into Compiled before Run, because enum and const Nodes point into it and
// must live as long as the Schema.
base::Result<Schema> Schema::Compile(const Value& document) {
  auto compiled = std::make_shared<Compiled>();
  compiled->document = document;
  if (base::Status s = Compiler(*compiled).Run(); !s.ok()) return s;
  return Schema(std::move(compiled));
}

// A parse failure is wrapped with a schema-specific message. The parsed Value is moved into
// Compiled rather than copied.
base::Result<Schema> Schema::Compile(std::string_view json) {
  base::Result<Value> document = ParseJson(json);
  if (!document.ok()) return document.status().Wrap("jsonschema: the schema is not JSON");
  auto compiled = std::make_shared<Compiled>();
  compiled->document = std::move(*document);
  if (base::Status s = Compiler(*compiled).Run(); !s.ok()) return s;
  return Schema(std::move(compiled));
}

}  // namespace jsonschema
