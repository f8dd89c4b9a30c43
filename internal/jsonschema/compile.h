// SPDX-License-Identifier: Apache-2.0

// The compiled form of a schema, shared by the compiler and the validator.

#ifndef QARV_JSONSCHEMA_COMPILE_H_
#define QARV_JSONSCHEMA_COMPILE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jsonschema/internal.h"
#include "jsonschema/jsonschema.h"

namespace jsonschema {

// Bits of Node::types.
enum TypeBit : unsigned {
  kTypeNull = 1,
  kTypeBoolean = 2,
  kTypeObject = 4,
  kTypeArray = 8,
  kTypeNumber = 16,
  kTypeString = 32,
  kTypeInteger = 64,
};

// A number from the schema: exact for the check, as written for messages.
struct Bound {
  internal::Decimal value;
  std::string text;
};

enum class Format { kNone, kDateTime, kDate, kTime };

// One schema object (or boolean schema) with its keywords read. Subschemas
// point to other Nodes of the same Compiled, which owns them all.
struct Node {
  std::string location;  // "#" and the JSON Pointer of the schema in its document

  std::optional<bool> boolean;  // set for `true` and `false` schemas
  unsigned types = 0;           // TypeBits; 0 when "type" is absent
  const Value* const_value = nullptr;
  const Value* enum_values = nullptr;  // an array
  std::optional<Bound> multiple_of, maximum, exclusive_maximum, minimum, exclusive_minimum;
  std::optional<uint64_t> max_length, min_length, max_items, min_items;
  std::optional<uint64_t> max_properties, min_properties, max_contains, min_contains;
  std::shared_ptr<const internal::Pattern> pattern;
  Format format = Format::kNone;
  bool unique_items = false;

  std::vector<std::string> required;
  std::vector<std::pair<std::string, std::vector<std::string>>> dependent_required;
  std::unordered_map<std::string, const Node*> properties;
  std::vector<std::pair<std::shared_ptr<const internal::Pattern>, const Node*>> pattern_properties;
  const Node* additional_properties = nullptr;
  const Node* property_names = nullptr;
  std::vector<std::pair<std::string, const Node*>> dependent_schemas;

  std::vector<const Node*> prefix_items;
  const Node* items = nullptr;
  const Node* contains = nullptr;

  std::vector<const Node*> all_of, any_of, one_of;
  const Node* not_schema = nullptr;
  const Node* if_schema = nullptr;
  const Node* then_schema = nullptr;
  const Node* else_schema = nullptr;
  const Node* ref = nullptr;
};

struct Schema::Compiled {
  Value document;  // Nodes point into it (const, enum)
  std::vector<std::unique_ptr<Node>> nodes;
  const Node* root = nullptr;
};

}  // namespace jsonschema

#endif  // QARV_JSONSCHEMA_COMPILE_H_
