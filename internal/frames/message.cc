// SPDX-License-Identifier: Apache-2.0

#include "frames/message.h"

#include "json/json.h"

namespace frames {

namespace {

namespace ondemand = json::ondemand;

// Joins a party's type and id. For example, ("CSU", "E:DE*PID*E10001") gives "CSU /
// E:DE*PID*E10001", ("", "P:HOST-1") gives "P:HOST-1", and two empty strings give "".
std::string party(std::string_view type, std::string_view id) {
  if (type.empty()) return std::string(id);
  if (id.empty()) return std::string(type);
  std::string out(type);
  out += " / ";
  out += id;
  return out;
}

// A JSON text that begins with a minus or a digit can only be a number, so this first-character
// test keeps strings such as "true" or "null" from passing. "45330" passes, and "many" fails at
// once.
bool isJsonNumber(std::string_view text) {
  if (text.empty() || (text.front() != '-' && (text.front() < '0' || text.front() > '9'))) {
    return false;
  }
  return json::IsValid(text);
}

using json::IsNull;
using json::ReadText;

// The pagination keeps the literal text of the number, never a value parsed
// from it, so that the key is the one the sender wrote.
simdjson::error_code readPagination(ondemand::value value, std::string& out) {
  // Null leaves `out` as it is, and a number keeps its raw text, so 45330.0 stays "45330.0". A
  // string is taken only if it holds a JSON number: "45330" gives "45330" and "many" fails.
  // Booleans, objects and arrays fail.
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case ondemand::json_type::null:
      return simdjson::SUCCESS;
    case ondemand::json_type::number: {
      std::string_view raw;
      if (auto error = json::RawText(value, raw)) return error;
      out.assign(raw);
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::string: {
      std::string text;
      if (auto error = ReadText(value, text)) return error;
      if (!isJsonNumber(text)) return simdjson::INCORRECT_TYPE;
      out = std::move(text);
      return simdjson::SUCCESS;
    }
    default:
      return simdjson::INCORRECT_TYPE;
  }
}

simdjson::error_code readHead(ondemand::value value, Head& head) {
  return json::ReadObjectMembers(value, [&](std::string_view key, ondemand::value member) {
    if (key == "record_pagination") return readPagination(member, head.record_pagination);
    std::string* target = key == "record_type"        ? &head.record_type
                          : key == "record_direction" ? &head.record_direction
                          : key == "record_udt"       ? &head.record_udt
                          : key == "origin_type"      ? &head.origin_type
                          : key == "origin_id"        ? &head.origin_id
                          : key == "target_type"      ? &head.target_type
                          : key == "target_id"        ? &head.target_id
                                                      : nullptr;
    if (target == nullptr) return simdjson::SUCCESS;
    return ReadText(member, *target);
  });
}

// Fills `head` from the reference's "head" member and skips every other member except
// reference_id.
simdjson::error_code readReference(ondemand::value value, Head& head) {
  return json::ReadObjectMembers(value, [&](std::string_view key, ondemand::value member) {
    if (key == "head") return readHead(member, head);
    if (key == "reference_id") {
      // Read only so that a value of the wrong type fails like any other.
      std::string unused;
      return ReadText(member, unused);
    }
    return simdjson::SUCCESS;
  });
}

// Null empties the list, and anything else must be an array. A null element reaches readReference,
// which reads nothing, so an empty Head is pushed and Describe later drops its empty key.
simdjson::error_code readReferences(ondemand::value value, std::vector<Head>& heads) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == ondemand::json_type::null) {
    heads.clear();
    return simdjson::SUCCESS;
  }
  ondemand::array array;
  if (auto error = value.get_array().get(array)) return error;
  // The list is cleared only after the value is confirmed to be an array, so a second "references"
  // member replaces the first list rather than adding to it.
  heads.clear();
  for (auto element : array) {
    ondemand::value item;
    if (auto error = element.get(item)) return error;
    Head head;
    if (auto error = readReference(item, head)) return error;
    heads.push_back(std::move(head));
  }
  return simdjson::SUCCESS;
}

simdjson::error_code readEnvelope(ondemand::object object, Head& head,
                                  std::vector<Head>& references) {
  // Only "head" and "references" are read from the top-level object. Its other members are skipped
  // without their types being checked.
  return json::ReadMembers(object, [&](std::string_view key, ondemand::value member) {
    if (key == "head") return readHead(member, head);
    if (key == "references") return readReferences(member, references);
    return simdjson::SUCCESS;
  });
}

}  // namespace

// For a head with record_type "ping" and every other member empty, the key is "ping|||||||". That
// is seven separators, one before each later member, which is the 7 in the reserve.
std::string Head::Key() const {
  if (record_type.empty()) return "";
  std::string key;
  key.reserve(record_type.size() + record_direction.size() + record_udt.size() +
              record_pagination.size() + origin_type.size() + origin_id.size() +
              target_type.size() + target_id.size() + 7);
  key += record_type;
  for (const std::string* part : {&record_direction, &record_udt, &record_pagination,
                                  &origin_type, &origin_id, &target_type, &target_id}) {
    key += '|';
    key += *part;
  }
  return key;
}

// Any error from ReadObject discards everything read so far. A payload with no "head" still
// succeeds and yields a Description of empty strings.
Description Describe(std::string_view payload) {
  if (payload.empty()) return {};
  Head head;
  std::vector<Head> references;
  const simdjson::error_code error = json::ReadObject(
      payload, [&](ondemand::object object) { return readEnvelope(object, head, references); });
  if (error) return {};

  Description out;
  out.record_type = head.record_type;
  out.record_direction = head.record_direction;
  out.origin = party(head.origin_type, head.origin_id);
  out.target = party(head.target_type, head.target_id);
  out.head_key = head.Key();
  for (const Head& reference : references) {
    std::string key = reference.Key();
    // References whose record_type is empty give empty keys and are left out; the rest keep their
    // order.
    if (!key.empty()) out.ref_keys.push_back(std::move(key));
  }
  return out;
}

}  // namespace frames
