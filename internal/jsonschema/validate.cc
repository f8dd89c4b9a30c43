// SPDX-License-Identifier: Apache-2.0

// Applying a compiled schema to an instance.

#include <algorithm>
#include <functional>

#include "jsonschema/compile.h"

namespace jsonschema {

namespace {

using internal::Compare;
using internal::Decimal;

// Node evaluations one Validate may spend. A message of a megabyte costs a
// few hundred thousand; only schemas whose alternatives multiply (anyOf of
// anyOf of the same $ref, many levels deep) come near it.
constexpr uint64_t kStepBudget = 5'000'000;

// Builds a JSON Pointer step by escaping "~" as "~0" and "/" as "~1". Example: "a/b~c" becomes
// "/a~1b~0c". The path is taken by value so callers can move their own string in and assign it
// back.
std::string appendToken(std::string path, std::string_view token) {
  path.push_back('/');
  for (const char c : token) {
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path.push_back(c);
    }
  }
  return path;
}

size_t codePoints(std::string_view text) {
  // The JSON reader leaves only valid UTF-8: count the bytes that begin a
  // character.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes look like 10xxxxxx. Example: "é" is two bytes, 0xC3 0xA9, and
    // counts as one character.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Deep equality by JSON value rather than by text. Object members are looked up by key, so member
// order does not matter.
bool equalJson(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::kNull: return true;
    case Value::Kind::kBool: return a.boolean == b.boolean;
    case Value::Kind::kString: return a.text == b.text;
    case Value::Kind::kNumber: {
      // Identical text short-cuts the parse. Otherwise exact decimal comparison makes "1.0", "1"
      // and "1e0" equal, and a number whose text fails to parse equals nothing of different text.
      if (a.text == b.text) return true;
      const std::optional<Decimal> x = Decimal::Parse(a.text), y = Decimal::Parse(b.text);
      return x && y && Compare(*x, *y) == 0;
    }
    case Value::Kind::kArray:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i) {
        if (!equalJson(a.items[i], b.items[i])) return false;
      }
      return true;
    case Value::Kind::kObject:
      // With equal member counts, finding each key of a in b is taken as equality of the key sets.
      if (a.members.size() != b.members.size()) return false;
      for (const auto& [key, value] : a.members) {
        const Value* other = b.Find(key);
        if (other == nullptr || !equalJson(value, *other)) return false;
      }
      return true;
  }
  return false;
}

// A hash that equal values share (numbers by their exact value, objects
// whatever their member order), so that uniqueItems compares only the items
// that may be equal.
size_t hashJson(const Value& value) {
  // An order-dependent combine: it is used for arrays, where order matters, and on each object
  // member's key and value.
  const auto mix = [](size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); };
  switch (value.kind) {
    case Value::Kind::kNull: return 1;
    case Value::Kind::kBool: return value.boolean ? 2 : 3;
    case Value::Kind::kString: return mix(4, std::hash<std::string>{}(value.text));
    case Value::Kind::kNumber: {
      // Hashes the normalised Decimal, so "1", "1.0" and "10e-1" hash alike, matching equalJson.
      const std::optional<Decimal> d = Decimal::Parse(value.text);
      if (!d) return 5;
      return mix(mix(mix(5, std::hash<std::string>{}(d->digits)), std::hash<int64_t>{}(d->exponent)),
                 d->negative ? 1 : 0);
    }
    case Value::Kind::kArray: {
      size_t seed = 6;
      for (const Value& item : value.items) seed = mix(seed, hashJson(item));
      return seed;
    }
    case Value::Kind::kObject: {
      // Summing the member hashes makes the result independent of member order, as equalJson is.
      size_t sum = 0;
      for (const auto& [key, member] : value.members) {
        sum += mix(std::hash<std::string>{}(key), hashJson(member));
      }
      return mix(7, sum);
    }
  }
  return 0;
}

// Names the set bits in the table's fixed order, joined with " or ". Example: kTypeString |
// kTypeNull gives "null or string".
std::string typeNames(unsigned types) {
  static constexpr std::pair<unsigned, std::string_view> kNames[] = {
      {kTypeNull, "null"},     {kTypeBoolean, "boolean"}, {kTypeObject, "object"},
      {kTypeArray, "array"},   {kTypeNumber, "number"},   {kTypeString, "string"},
      {kTypeInteger, "integer"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((types & bit) == 0) continue;
    if (!out.empty()) out += " or ";
    out += name;
  }
  return out;
}

std::string inDoubleQuotes(std::string_view text) {
  std::string out = "\"";
  out.append(text);
  out.push_back('"');
  return out;
}

// One Validate call: the path being looked at, the steps spent, and the
// $ref transitions under way (to stop a reference that loops back to the
// same place of the instance).
class Run {
 public:
  // A max_errors of 0 sets no cap, because full() only counts against a non-zero limit.
  Run(std::vector<Error>* errors, size_t max_errors) : errors_(errors), max_errors_(max_errors) {}

  // Starts at the root with errors_ as the sink. Errors_ is null for IsValid, so the whole run is
  // verdict only.
  bool Validate(const Node& node, const Value& value) { return validate(node, value, errors_); }
  bool Exhausted() const { return exhausted_; }

 private:
  // Where a check reports: `sink` collects errors (up to max_errors_), or is
  // null when only the verdict is wanted and the first failure settles it.
  using Sink = std::vector<Error>*;

  bool full(Sink sink) const {
    // A null sink counts as full from the start, so in verdict-only mode every check stops at its
    // first failure.
    return sink == nullptr || (max_errors_ > 0 && sink->size() >= max_errors_);
  }

  // Records a failure; whether to go on looking for more.
  bool report(Sink sink, std::string_view keyword, std::string message) {
    // Returns whether the caller should keep checking. It is false at once for a null sink, and
    // false once the cap is reached.
    if (sink == nullptr) return false;
    if (!full(sink)) {
      // A false schema is its own keyword.
      std::string schema_path = node_->location;
      // The schema path is the current node's location plus the keyword. Example: "#/properties/a"
      // with "minimum" gives "#/properties/a/minimum".
      if (!node_->boolean) schema_path.append("/").append(keyword);
      sink->push_back(Error{path_, std::string(keyword), std::move(message), std::move(schema_path)});
    }
    return !full(sink);
  }

  // Validates `value` at path_ + `token`.
  bool child(const Node& node, const Value& value, std::string_view token, Sink sink) {
    // The path is cut back to its old length after the nested validation, so siblings see the
    // parent's path again.
    const size_t length = path_.size();
    path_ = appendToken(std::move(path_), token);
    const bool valid = validate(node, value, sink);
    path_.resize(length);
    return valid;
  }

  // Verdict only. Failures inside alternatives (anyOf, oneOf, not, if, contains) leave no errors
  // of their own in the sink.
  bool check(const Node& node, const Value& value) { return validate(node, value, nullptr); }

  // Validates `value` against `node`, which reports as the schema at fault
  // until a subschema takes over.
  bool validate(const Node& node, const Value& value, Sink sink) {
    // Saving and restoring node_ makes reports made after a subschema returns name the outer
    // schema again.
    const Node* const outer = node_;
    node_ = &node;
    const bool valid = validateNode(node, value, sink);
    node_ = outer;
    return valid;
  }
  bool validateNode(const Node& node, const Value& value, Sink sink);
  bool validateNumber(const Node& node, const Value& value, Sink sink);
  bool validateString(const Node& node, const Value& value, Sink sink);
  bool validateArray(const Node& node, const Value& value, Sink sink);
  bool validateObject(const Node& node, const Value& value, Sink sink);
  bool validateApplicators(const Node& node, const Value& value, Sink sink);

  std::vector<Error>* const errors_;
  const size_t max_errors_;
  std::string path_;
  const Node* node_ = nullptr;
  uint64_t steps_ = 0;
  bool exhausted_ = false;
  // The stack of (referenced node, instance value) pairs for $refs currently being followed.
  // Values are compared by address, so only the very same place in the instance counts as a loop.
  std::vector<std::pair<const Node*, const Value*>> refs_;
};

bool Run::validateNode(const Node& node, const Value& value, Sink sink) {
  // Once the budget is spent, every further node fails at once, which unwinds the whole run
  // quickly.
  if (exhausted_) return false;
  // Each node evaluation costs one step, including those made through check and for every
  // alternative tried.
  if (++steps_ > kStepBudget) {
    exhausted_ = true;
    return false;
  }
  if (node.boolean) {
    if (*node.boolean) return true;
    report(sink, "false", "no value is allowed here");
    return false;
  }
  bool valid = true;
  if (node.types != 0) {
    unsigned type = 0;
    switch (value.kind) {
      case Value::Kind::kNull: type = kTypeNull; break;
      case Value::Kind::kBool: type = kTypeBoolean; break;
      case Value::Kind::kObject: type = kTypeObject; break;
      case Value::Kind::kArray: type = kTypeArray; break;
      case Value::Kind::kString: type = kTypeString; break;
      case Value::Kind::kNumber: {
        type = kTypeNumber;
        const std::optional<Decimal> number = Decimal::Parse(value.text);
        // A number carries both the number and integer bits when Decimal::IsInteger holds, so
        // "type": "number" and "type": "integer" can both accept it.
        if (number && number->IsInteger()) type |= kTypeInteger;
        break;
      }
    }
    if ((node.types & type) == 0) {
      // The other checks of this node would only restate the wrong type.
      report(sink, "type", "must be " + typeNames(node.types));
      return false;
    }
  }
  if (node.const_value != nullptr && !equalJson(value, *node.const_value)) {
    valid = false;
    // When report says stop, the node gives up at once. Otherwise it keeps going to gather more
    // errors.
    if (!report(sink, "const", "must be equal to the constant")) return false;
  }
  if (node.enum_values != nullptr) {
    const auto& allowed = node.enum_values->items;
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const Value& item) { return equalJson(value, item); })) {
      valid = false;
      if (!report(sink, "enum", "must be equal to one of the allowed values")) return false;
    }
  }
  bool passed = true;
  // Null and boolean values have no keywords of their own beyond type, const and enum.
  switch (value.kind) {
    case Value::Kind::kNumber: passed = validateNumber(node, value, sink); break;
    case Value::Kind::kString: passed = validateString(node, value, sink); break;
    case Value::Kind::kArray: passed = validateArray(node, value, sink); break;
    case Value::Kind::kObject: passed = validateObject(node, value, sink); break;
    default: break;
  }
  if (!passed) {
    valid = false;
    // Below the cap, a failure only marks the node invalid and the remaining keywords are still
    // checked.
    if (full(sink)) return false;
  }
  if (!validateApplicators(node, value, sink)) {
    valid = false;
    if (full(sink)) return false;
  }
  // A budget exhausted during a nested check makes the node fail, even if the checks it finished
  // had passed.
  return valid && !exhausted_;
}

// The type-specific checks return true when the value passed them all.
bool Run::validateNumber(const Node& node, const Value& value, Sink sink) {
  // Skips parsing the text when no numeric keyword is set.
  if (!node.multiple_of && !node.maximum && !node.exclusive_maximum && !node.minimum &&
      !node.exclusive_minimum) {
    return true;
  }
  const std::optional<Decimal> number = Decimal::Parse(value.text);
  // Text that does not parse as a Decimal passes every numeric keyword.
  if (!number) return true;
  bool valid = true;
  const auto bound = [&](const std::optional<Bound>& limit, std::string_view keyword,
                         bool (*holds)(int), std::string_view relation) {
    // Applies holds to Compare(value, limit). Example: value 10 with maximum 10 gives 0, and c <=
    // 0 passes; with exclusiveMaximum 10, c < 0 fails. The message quotes the schema's own
    // spelling of the limit.
    if (!limit || holds(Compare(*number, limit->value))) return true;
    valid = false;
    return report(sink, keyword, "must be " + std::string(relation) + " " + limit->text);
  };
  if (node.multiple_of && !internal::IsMultipleOf(*number, node.multiple_of->value)) {
    valid = false;
    if (!report(sink, "multipleOf", "must be a multiple of " + node.multiple_of->text)) return false;
  }
  if (!bound(node.maximum, "maximum", [](int c) { return c <= 0; }, "<=")) return false;
  if (!bound(node.exclusive_maximum, "exclusiveMaximum", [](int c) { return c < 0; }, "<")) {
    return false;
  }
  if (!bound(node.minimum, "minimum", [](int c) { return c >= 0; }, ">=")) return false;
  if (!bound(node.exclusive_minimum, "exclusiveMinimum", [](int c) { return c > 0; }, ">")) {
    return false;
  }
  return valid;
}

bool Run::validateString(const Node& node, const Value& value, Sink sink) {
  bool valid = true;
  if (node.max_length || node.min_length) {
    // Counted only when a length keyword is present. Lengths are in code points, not bytes.
    const size_t length = codePoints(value.text);
    if (node.max_length && length > *node.max_length) {
      valid = false;
      if (!report(sink, "maxLength",
                  "must NOT have more than " + std::to_string(*node.max_length) + " characters")) {
        return false;
      }
    }
    if (node.min_length && length < *node.min_length) {
      valid = false;
      if (!report(sink, "minLength",
                  "must NOT have fewer than " + std::to_string(*node.min_length) + " characters")) {
        return false;
      }
    }
  }
  if (node.pattern) {
    const std::optional<bool> matched = node.pattern->Search(value.text);
    // A search that gave up (nullopt) fails the value too, with a message that tells it apart from
    // a plain mismatch.
    if (!matched.value_or(false)) {
      valid = false;
      const std::string message =
          matched ? "must match pattern " + inDoubleQuotes(node.pattern->source())
                  : "pattern " + inDoubleQuotes(node.pattern->source()) + " gave up at its step limit";
      if (!report(sink, "pattern", message)) return false;
    }
  }
  bool formatted = true;
  switch (node.format) {
    case Format::kNone: break;
    case Format::kDateTime: formatted = internal::IsDateTime(value.text); break;
    case Format::kDate: formatted = internal::IsDate(value.text); break;
    case Format::kTime: formatted = internal::IsTime(value.text); break;
  }
  if (!formatted) {
    valid = false;
    // Indexed by the Format enumerator's value, so this array's order must follow kNone,
    // kDateTime, kDate, kTime.
    static constexpr std::string_view kNames[] = {"", "date-time", "date", "time"};
    if (!report(sink, "format",
                "must match format " + inDoubleQuotes(kNames[static_cast<int>(node.format)]))) {
      return false;
    }
  }
  return valid;
}

bool Run::validateArray(const Node& node, const Value& value, Sink sink) {
  bool valid = true;
  const auto& items = value.items;
  if (node.max_items && items.size() > *node.max_items) {
    valid = false;
    if (!report(sink, "maxItems",
                "must NOT have more than " + std::to_string(*node.max_items) + " items")) {
      return false;
    }
  }
  if (node.min_items && items.size() < *node.min_items) {
    valid = false;
    if (!report(sink, "minItems",
                "must NOT have fewer than " + std::to_string(*node.min_items) + " items")) {
      return false;
    }
  }
  if (node.unique_items && items.size() > 1) {
    // Sorting by hash groups equal items together, so only items with equal hashes are compared
    // with equalJson, not every pair.
    std::vector<std::pair<size_t, size_t>> hashed;  // hash, index
    hashed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) hashed.emplace_back(hashJson(items[i]), i);
    std::sort(hashed.begin(), hashed.end());
    std::optional<std::pair<size_t, size_t>> duplicate;
    for (size_t i = 0; i < hashed.size() && !duplicate; ++i) {
      for (size_t j = i + 1; j < hashed.size() && hashed[j].first == hashed[i].first; ++j) {
        if (equalJson(items[hashed[i].second], items[hashed[j].second])) {
          // Reports the first equal pair found in sorted order, smaller index first. Example: [1,
          // "a", 1.0] reports items 0 and 2.
          duplicate = std::minmax(hashed[i].second, hashed[j].second);
          break;
        }
      }
    }
    if (duplicate) {
      valid = false;
      if (!report(sink, "uniqueItems",
                  "must NOT have duplicate items (items " + std::to_string(duplicate->first) +
                      " and " + std::to_string(duplicate->second) + " are equal)")) {
        return false;
      }
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // prefixItems covers the leading indices and items the rest. The path token is the decimal
    // index.
    const Node* schema = i < node.prefix_items.size() ? node.prefix_items[i] : node.items;
    if (schema == nullptr) continue;
    if (!child(*schema, items[i], std::to_string(i), sink)) {
      valid = false;
      if (full(sink)) return false;
    }
  }
  if (node.contains != nullptr) {
    // minContains defaults to 1. A minContains of 0 makes the lower bound always hold, while
    // maxContains still applies.
    const uint64_t at_least = node.min_contains.value_or(1);
    uint64_t matching = 0;
    for (const Value& item : items) {
      // Items are counted with check, so items that fail contains add no errors of their own.
      if (check(*node.contains, item)) ++matching;
      if (exhausted_) return false;
    }
    if (matching < at_least) {
      valid = false;
      if (!report(sink, node.min_contains ? "minContains" : "contains",
                  "must contain at least " + std::to_string(at_least) + " valid item(s)")) {
        return false;
      }
    }
    if (node.max_contains && matching > *node.max_contains) {
      valid = false;
      if (!report(sink, "maxContains",
                  "must contain at most " + std::to_string(*node.max_contains) +
                      " valid item(s)")) {
        return false;
      }
    }
  }
  return valid;
}

bool Run::validateObject(const Node& node, const Value& value, Sink sink) {
  bool valid = true;
  const auto& members = value.members;
  if (node.max_properties && members.size() > *node.max_properties) {
    valid = false;
    if (!report(sink, "maxProperties",
                "must NOT have more than " + std::to_string(*node.max_properties) +
                    " properties")) {
      return false;
    }
  }
  if (node.min_properties && members.size() < *node.min_properties) {
    valid = false;
    if (!report(sink, "minProperties",
                "must NOT have fewer than " + std::to_string(*node.min_properties) +
                    " properties")) {
      return false;
    }
  }
  for (const std::string& name : node.required) {
    // Each missing required name is reported separately, up to the cap.
    if (value.Find(name) != nullptr) continue;
    valid = false;
    if (!report(sink, "required", "must have required property '" + name + "'")) return false;
  }
  for (const auto& [name, needed] : node.dependent_required) {
    if (value.Find(name) == nullptr) continue;
    for (const std::string& other : needed) {
      if (value.Find(other) != nullptr) continue;
      valid = false;
      if (!report(sink, "dependentRequired",
                  "must have property '" + other + "' when property '" + name +
                      "' is present")) {
        return false;
      }
    }
  }
  // Skips the member loop when no keyword looks at individual members.
  const bool per_member = !node.properties.empty() || !node.pattern_properties.empty() ||
                          node.additional_properties != nullptr ||
                          node.property_names != nullptr;
  for (size_t m = 0; per_member && m < members.size(); ++m) {
    const auto& [name, member] = members[m];
    if (node.property_names != nullptr) {
      Value name_value;
      name_value.kind = Value::Kind::kString;
      name_value.text = name;
      std::vector<Error> name_errors;
      // The name is validated as a string value. Its errors go to a local list, not the sink, and
      // only the first message is appended as the reason.
      if (!validate(*node.property_names, name_value, sink == nullptr ? nullptr : &name_errors)) {
        valid = false;
        const std::string cause = name_errors.empty() ? "" : ": " + name_errors.front().message;
        const size_t length = path_.size();
        // The propertyNames report points at the member itself, and the path is restored after.
        path_ = appendToken(std::move(path_), name);
        const bool more = report(sink, "propertyNames", "property name " + inDoubleQuotes(name) +
                                                            " is not allowed" + cause);
        path_.resize(length);
        if (!more) return false;
      }
    }
    bool matched = false;
    if (const auto it = node.properties.find(name); it != node.properties.end()) {
      matched = true;
      if (!child(*it->second, member, name, sink)) {
        valid = false;
        if (full(sink)) return false;
      }
    }
    // Every patternProperties entry whose pattern matches applies, not only the first. A search
    // that gave up counts as no match.
    for (const auto& [pattern, schema] : node.pattern_properties) {
      if (!pattern->Search(name).value_or(false)) continue;
      matched = true;
      if (!child(*schema, member, name, sink)) {
        valid = false;
        if (full(sink)) return false;
      }
    }
    // additionalProperties applies only to members matched by neither properties nor any pattern.
    if (!matched && node.additional_properties != nullptr) {
      const Node& additional = *node.additional_properties;
      // A false schema here is reported directly at the member's path, with its own message,
      // instead of through the generic false-schema report.
      if (additional.boolean && !*additional.boolean) {
        valid = false;
        const size_t length = path_.size();
        path_ = appendToken(std::move(path_), name);
        const bool more =
            report(sink, "additionalProperties", "must NOT be present: no additional properties are allowed");
        path_.resize(length);
        if (!more) return false;
      } else if (!child(additional, member, name, sink)) {
        valid = false;
        if (full(sink)) return false;
      }
    }
  }
  for (const auto& [name, schema] : node.dependent_schemas) {
    if (value.Find(name) == nullptr) continue;
    // dependentSchemas apply to the whole object whenever the named property is present.
    if (!validate(*schema, value, sink)) {
      valid = false;
      if (full(sink)) return false;
    }
  }
  return valid;
}

bool Run::validateApplicators(const Node& node, const Value& value, Sink sink) {
  bool valid = true;
  if (node.ref != nullptr) {
    const std::pair<const Node*, const Value*> step{node.ref, &value};
    // The same target reached again with the same instance value means the reference made no
    // progress into the instance. Example: a root schema whose $ref leads back to itself is
    // reported on the second visit instead of recursing without end.
    if (std::find(refs_.begin(), refs_.end(), step) != refs_.end()) {
      valid = false;
      if (!report(sink, "$ref",
                  "the schema refers back to " + node.ref->location +
                      " without going further into the instance")) {
        return false;
      }
    } else {
      // The pair stays on the stack only while its target is being validated, so a later $ref to
      // the same node from elsewhere is not mistaken for a loop.
      refs_.push_back(step);
      const bool passed = validate(*node.ref, value, sink);
      refs_.pop_back();
      if (!passed) {
        valid = false;
        if (full(sink)) return false;
      }
    }
  }
  for (const Node* schema : node.all_of) {
    // allOf subschemas report into the same sink, so their individual errors are kept.
    if (!validate(*schema, value, sink)) {
      valid = false;
      if (full(sink)) return false;
    }
  }
  if (!node.any_of.empty() &&
      std::none_of(node.any_of.begin(), node.any_of.end(),
                   [&](const Node* schema) { return check(*schema, value); })) {
    valid = false;
    if (!report(sink, "anyOf", "must match a schema in anyOf")) return false;
  }
  if (!node.one_of.empty()) {
    size_t matching = 0;
    for (const Node* schema : node.one_of) {
      // Counting stops at the second match, which is enough to know that "exactly one" fails.
      if (check(*schema, value) && ++matching > 1) break;
    }
    if (matching != 1) {
      valid = false;
      if (!report(sink, "oneOf",
                  matching == 0 ? "must match exactly one schema in oneOf (it matches none)"
                                : "must match exactly one schema in oneOf (it matches more)")) {
        return false;
      }
    }
  }
  if (node.not_schema != nullptr && check(*node.not_schema, value)) {
    valid = false;
    if (!report(sink, "not", "must NOT be valid against the schema in not")) return false;
  }
  if (node.if_schema != nullptr) {
    // The if schema only decides the branch, and its own failures are never reported. Without the
    // chosen then or else, nothing further is checked.
    const Node* branch = check(*node.if_schema, value) ? node.then_schema : node.else_schema;
    if (branch != nullptr && !validate(*branch, value, sink)) {
      valid = false;
      if (full(sink)) return false;
    }
  }
  return valid;
}

}  // namespace

// A max_errors of 0 collects every error.
std::vector<Error> Schema::Validate(const Value& instance, size_t max_errors) const {
  std::vector<Error> errors;
  Run run(&errors, max_errors);
  const bool valid = run.Validate(*compiled_->root, instance);
  if (run.Exhausted()) {
    // The budget ran out somewhere below: the failures found on the way may
    // be its echoes (an alternative cut short), so only this one stands.
    errors.clear();
    // Replaces whatever was collected with this single error at the instance root.
    errors.push_back(Error{"", "$ref",
                           "validation stopped after " + std::to_string(kStepBudget) +
                               " steps: the schema's alternatives multiply beyond what is checked",
                           "#"});
  } else if (!valid && errors.empty()) {
    // Only a check that reports nothing (a nested verdict) can leave this.
    errors.push_back(Error{"", "", "the instance is not valid", "#"});
  }
  return errors;
}

bool Schema::IsValid(const Value& instance) const {
  Run run(nullptr, 0);
  // Exhaustion makes the instance invalid, even if no failure was found before the budget ran out.
  return run.Validate(*compiled_->root, instance) && !run.Exhausted();
}

}  // namespace jsonschema
