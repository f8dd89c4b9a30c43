// SPDX-License-Identifier: Apache-2.0

#include "catalog/reply_seed.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace catalog {

namespace {

using base::JsonTree;

// The no-error code, written to error_code and to every "parsed" entry.
constexpr std::string_view kNoError = "000000";

const JsonTree& emptyObject() {
  // A shared empty object, so references can bind to it when an input is not an object.
  static const JsonTree empty = JsonTree::object();
  return empty;
}

// The member `key` of `object` when it is present and not null.
const JsonTree* present(const JsonTree& object, const char* key) {
  // Gives nullptr for a non-object, a missing key or a null member, so a null never counts as
  // present.
  if (!object.is_object()) return nullptr;
  const auto member = object.find(key);
  return member == object.end() || member->is_null() ? nullptr : &*member;
}

// Sets `key` of `head` to the first present of `candidates`, else to
// `fallback`; with neither the member goes, as the console's JSON leaves out
// an undefined member.
void setFirstPresent(JsonTree& head, const char* key, std::initializer_list<const JsonTree*> candidates,
                     const JsonTree* fallback) {
  // The first non-null candidate wins. For example, the reply's target_type comes from the
  // request's origin_type before the example's own target_type.
  for (const JsonTree* candidate : candidates) {
    if (candidate != nullptr) {
      head[key] = *candidate;
      return;
    }
  }
  if (fallback != nullptr) {
    head[key] = *fallback;
  } else if (head.is_object()) {
    head.erase(key);
  }
}

// `now` in UTC as the console writes dates: milliseconds and "Z".
std::string isoMillis(const base::Timestamp& now) {
  // Rfc3339Utc has no fraction, so ".mmm" goes before the final "Z". For example, 123456789
  // nanoseconds give ".123", and the result is "…T10:00:00.123Z". Eight bytes hold the five
  // characters and the NUL.
  std::string text = now.Rfc3339Utc();  // "...T10:00:00Z"
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(now.nanos / 1000000));
  text.insert(text.size() - 1, millis);
  return text;
}

}  // namespace

JsonTree SeedResponse(const JsonTree& request_in, const JsonTree& example_in,
                      const base::Timestamp& now, const std::string& reference_id) {
  const JsonTree& request = request_in.is_object() ? request_in : emptyObject();
  const bool has_example = example_in.is_object();
  const JsonTree& example = has_example ? example_in : emptyObject();

  // With an example, the reply begins as its full copy, so every member not overwritten below
  // comes from the example.
  JsonTree reply;
  if (has_example) {
    reply = example;
  } else {
    reply = JsonTree::object();
    reply["qarv"] = request.contains("qarv") ? request["qarv"] : JsonTree();
    reply["head"] = JsonTree::object();
    reply["record"] = JsonTree::object();
    reply["parsed"] = JsonTree::object();
    reply["participants"] = JsonTree::array();
    reply["references"] = JsonTree::array();
  }

  const JsonTree version_url = std::string(kVersionUrl);
  // The request's version URL wins, then the example's, then kVersionUrl. A null qarv copied into
  // the skeleton is ignored here.
  setFirstPresent(reply, "qarv", {present(request, "qarv"), present(example, "qarv")},
                  &version_url);

  const JsonTree& request_head = present(request, "head") != nullptr && request["head"].is_object()
                                     ? request["head"]
                                     : emptyObject();
  const JsonTree& example_head = present(example, "head") != nullptr && example["head"].is_object()
                                     ? example["head"]
                                     : emptyObject();
  // Starts from the example's head, so head members not set below survive.
  JsonTree head = reply.contains("head") && reply["head"].is_object() ? reply["head"]
                                                                      : JsonTree::object();
  const auto from_request = [&](const char* key) { return present(request_head, key); };
  const auto from_example = [&](const char* key) { return present(example_head, key); };
  const JsonTree empty_text = "";
  const JsonTree null_value;
  const JsonTree default_version = "1.3.0";

  // With no fallback, a record_type found in neither input is removed.
  setFirstPresent(head, "record_type", {from_request("record_type"), from_example("record_type")},
                  nullptr);
  head["record_direction"] = "response";
  head["record_udt"] = isoMillis(now);
  const JsonTree* pagination = request_head.is_object() && request_head.contains("record_pagination")
                                   ? &request_head["record_pagination"]
                                   : nullptr;
  // A number is incremented in its own kind: 4 becomes 5, 2.5 becomes 3.5. A missing or
  // non-numeric value, such as "4", restarts at 1.
  if (pagination != nullptr && pagination->is_number_float()) {
    head["record_pagination"] = pagination->get<double>() + 1;
  } else if (pagination != nullptr && pagination->is_number_unsigned()) {
    // Past the integers, the console's arithmetic goes on in floating point.
    const uint64_t number = pagination->get<uint64_t>();
    head["record_pagination"] = number == UINT64_MAX ? JsonTree(double(number) + 1)
                                                     : JsonTree(number + 1);
  } else if (pagination != nullptr && pagination->is_number_integer()) {
    head["record_pagination"] = pagination->get<int64_t>() + 1;
  } else {
    head["record_pagination"] = 1;
  }
  setFirstPresent(head, "record_version",
                  {from_request("record_version"), from_example("record_version")},
                  &default_version);
  // Origin and target swap: the reply comes from the request's target and goes to its origin.
  // Missing values fall back to the example, then to "".
  setFirstPresent(head, "origin_type", {from_request("target_type"), from_example("origin_type")},
                  &empty_text);
  setFirstPresent(head, "origin_id", {from_request("target_id"), from_example("origin_id")},
                  &empty_text);
  setFirstPresent(head, "target_type", {from_request("origin_type"), from_example("target_type")},
                  &empty_text);
  setFirstPresent(head, "target_id", {from_request("origin_id"), from_example("target_id")},
                  &empty_text);
  // Context members fall back to an explicit null rather than being removed.
  setFirstPresent(head, "context_type",
                  {from_request("context_type"), from_example("context_type")}, &null_value);
  setFirstPresent(head, "context_id", {from_request("context_id"), from_example("context_id")},
                  &null_value);
  head["error_code"] = kNoError;
  reply["head"] = std::move(head);

  // Replaces any parsed from the example. For example, a request record {"a":…,"b":…} gives keys
  // record, record/a, record/b, participants and references, each "000000".
  JsonTree parsed = JsonTree::object();
  parsed["record"] = kNoError;
  if (const JsonTree* record = present(request, "record"); record != nullptr && record->is_object()) {
    for (const auto& [key, value] : record->items()) parsed["record/" + key] = kNoError;
  }
  parsed["participants"] = kNoError;
  parsed["references"] = kNoError;
  reply["parsed"] = std::move(parsed);

  // The single reference carries the request's head whenever a "head" member exists, even a null
  // one.
  JsonTree reference = JsonTree::object();
  reference["reference_id"] = reference_id;
  if (request.contains("head")) reference["head"] = request["head"];
  reply["references"] = JsonTree::array({std::move(reference)});
  // Participants from the example are kept only when they form an array.
  if (!reply.contains("participants") || !reply["participants"].is_array()) {
    reply["participants"] = JsonTree::array();
  }
  return reply;
}

}  // namespace catalog
