// SPDX-License-Identifier: Apache-2.0

#include "frames/frame.h"

#include <string>

#include "base/status.h"
#include "json/json.h"

namespace frames {

namespace {

namespace ondemand = json::ondemand;

// Leaves the key out rather than writing an empty string. The readers below start every field as
// an empty string, so a key that was left out reads back the same.
void writeIfNotEmpty(base::JsonWriter& out, std::string_view key, std::string_view value) {
  if (!value.empty()) out.Key(key).String(value);
}

// The members shared by a frame and its Meta; `frame` is null for a Meta,
// which has no token and no conformance errors.
void writeMetaMembers(base::JsonWriter& out, const Meta& meta, const Frame* frame) {
  // The keys are written in this fixed order. readFrame matches keys by name, so reading back does
  // not depend on the order.
  out.Key("id").String(meta.id);
  out.Key("ts").String(meta.ts.Rfc3339Nano());
  out.Key("direction").String(meta.direction);
  // The key comes first and Peer::WriteJson writes its value, an object, straight after it.
  out.Key("peer");
  meta.peer.WriteJson(out);
  out.Key("record_type").String(meta.record_type);
  out.Key("record_direction").String(meta.record_direction);
  out.Key("origin").String(meta.origin);
  out.Key("target").String(meta.target);
  writeIfNotEmpty(out, "in_reply_to", meta.in_reply_to);
  writeIfNotEmpty(out, "answered_by", meta.answered_by);
  out.Key("verification").String(meta.verification);
  writeIfNotEmpty(out, "verification_reason", meta.verification_reason);
  writeIfNotEmpty(out, "verification_detail", meta.verification_detail);
  writeIfNotEmpty(out, "conformance", meta.conformance);
  // Written only for a whole frame, and only when there are errors. They follow "conformance", so
  // a frame with errors names its verdict just before them.
  if (frame != nullptr && !frame->conformance_errors.empty()) {
    out.Key("conformance_errors").BeginArray();
    for (const ConformanceError& error : frame->conformance_errors) {
      out.BeginObject();
      out.Key("path").String(error.path);
      out.Key("keyword").String(error.keyword);
      out.Key("message").String(error.message);
      out.EndObject();
    }
    out.EndArray();
  }
  // Unlike the optional members above, a frame always carries "jwt", even when it is empty.
  if (frame != nullptr) out.Key("jwt").String(frame->jwt);
  // With no transport the key is absent. On reading, an absent key or a JSON null both leave
  // `trans` empty.
  if (meta.trans.has_value()) {
    out.Key("transport");
    meta.trans->WriteJson(out);
  }
  out.Key("unread").Bool(meta.unread);
}

using json::IsNull;
using json::ReadText;

// A JSON null returns early with SUCCESS and leaves `out` as it was. Text that does not parse as
// RFC 3339 becomes INCORRECT_TYPE, which fails the whole frame decode.
simdjson::error_code readTime(ondemand::value value, base::Timestamp& out) {
  bool is_null;
  if (auto error = IsNull(value, is_null); error || is_null) return error;
  std::string text;
  if (auto error = ReadText(value, text)) return error;
  std::optional<base::Timestamp> parsed = base::Timestamp::ParseRfc3339(text);
  if (!parsed) return simdjson::INCORRECT_TYPE;
  out = *parsed;
  return simdjson::SUCCESS;
}

// A null leaves `out` untouched, so a frame keeps its default of false.
simdjson::error_code readBool(ondemand::value value, bool& out) {
  bool is_null;
  if (auto error = IsNull(value, is_null); error || is_null) return error;
  return value.get_bool().get(out);
}

simdjson::error_code readPeer(ondemand::value value, Peer& peer) {
  // Each known key is mapped to the string member it fills. Any other key gets a null target and
  // is skipped without being read.
  return json::ReadObjectMembers(value, [&](std::string_view key, ondemand::value member) {
    std::string* target = key == "address"            ? &peer.address
                          : key == "address_source"   ? &peer.address_source
                          : key == "name"             ? &peer.name
                          : key == "node_id"          ? &peer.node_id
                          : key == "remote_addr"      ? &peer.remote_addr
                          : key == "cert_fingerprint" ? &peer.cert_fingerprint
                                                      : nullptr;
    if (target == nullptr) return simdjson::SUCCESS;
    return ReadText(member, *target);
  });
}

simdjson::error_code readTransport(ondemand::value value, std::optional<Transport>& trans) {
  bool is_null;
  if (auto error = IsNull(value, is_null); error || is_null) return error;
  ondemand::object object;
  if (auto error = value.get_object().get(object)) return error;
  // Emplaced only once an object is really present. `{}` therefore gives a Transport with status 0
  // and no error, while null gives none.
  if (!trans) trans.emplace();
  return json::ReadMembers(object, [&](std::string_view key, ondemand::value member) {
    if (key == "error") return ReadText(member, trans->error);
    if (key != "status") return simdjson::SUCCESS;
    // This reuses the outer `is_null`. A null status keeps 0, the value for "no response arrived".
    if (auto error = IsNull(member, is_null); error || is_null) return error;
    int64_t number;
    if (auto error = member.get_int64().get(number)) return error;
    // The range is checked before narrowing to int. For example, 3000000000 fails with
    // NUMBER_OUT_OF_RANGE instead of wrapping to a negative status.
    if (number < INT32_MIN || number > INT32_MAX) return simdjson::NUMBER_OUT_OF_RANGE;
    trans->status = static_cast<int>(number);
    return simdjson::SUCCESS;
  });
}

// Appends one entry for each array element. A null leaves the list as it is, and any element that
// is not a readable object fails the whole frame.
simdjson::error_code readConformanceErrors(ondemand::value value,
                                           std::vector<ConformanceError>& errors) {
  bool is_null;
  if (auto error = IsNull(value, is_null); error || is_null) return error;
  ondemand::array array;
  if (auto error = value.get_array().get(array)) return error;
  for (auto item : array) {
    ondemand::value element;
    if (auto error = item.get(element)) return error;
    ConformanceError read;
    auto error = json::ReadObjectMembers(element, [&](std::string_view key, ondemand::value member) {
      if (key == "path") return ReadText(member, read.path);
      if (key == "keyword") return ReadText(member, read.keyword);
      if (key == "message") return ReadText(member, read.message);
      return simdjson::SUCCESS;
    });
    if (error) return error;
    // The entry is pushed only after all its members have been read, so a failed element adds
    // nothing.
    errors.push_back(std::move(read));
  }
  return simdjson::SUCCESS;
}

// The payload's JSON text as it stands; null counts as no payload.
simdjson::error_code readRawValue(ondemand::value value, std::string& out) {
  bool is_null;
  // Only the error is acted on here. A null skips the raw read and leaves `raw` empty, so `out`
  // ends up empty.
  if (auto error = IsNull(value, is_null)) return error;
  std::string_view raw;
  if (!is_null) {
    if (auto error = json::RawText(value, raw)) return error;
  }
  out.assign(raw);
  return simdjson::SUCCESS;
}

simdjson::error_code readFrame(ondemand::object object, Frame& frame) {
  // "payload_raw" is collected apart from "payload" so that the two keys can come in any order. It
  // is applied only after every member has been read.
  std::string payload_raw;
  // An error from any member's reader fails the whole frame decode.
  auto error = json::ReadMembers(object, [&](std::string_view key, ondemand::value member) {
    if (key == "payload") return readRawValue(member, frame.payload);
    if (key == "payload_raw") return ReadText(member, payload_raw);
    if (key == "id") return ReadText(member, frame.id);
    if (key == "ts") return readTime(member, frame.ts);
    if (key == "direction") return ReadText(member, frame.direction);
    if (key == "peer") return readPeer(member, frame.peer);
    if (key == "record_type") return ReadText(member, frame.record_type);
    if (key == "record_direction") return ReadText(member, frame.record_direction);
    if (key == "origin") return ReadText(member, frame.origin);
    if (key == "target") return ReadText(member, frame.target);
    if (key == "in_reply_to") return ReadText(member, frame.in_reply_to);
    if (key == "answered_by") return ReadText(member, frame.answered_by);
    if (key == "verification") return ReadText(member, frame.verification);
    if (key == "verification_reason") return ReadText(member, frame.verification_reason);
    if (key == "verification_detail") return ReadText(member, frame.verification_detail);
    if (key == "conformance") return ReadText(member, frame.conformance);
    if (key == "conformance_errors") return readConformanceErrors(member, frame.conformance_errors);
    if (key == "jwt") return ReadText(member, frame.jwt);
    if (key == "transport") return readTransport(member, frame.trans);
    if (key == "unread") return readBool(member, frame.unread);
    // Unknown keys are ignored, so objects carrying extra members still decode.
    return simdjson::SUCCESS;
  });
  if (error) return error;
  // A non-empty "payload_raw" replaces whatever "payload" gave. For example,
  // `{"payload":null,"payload_raw":"abc"}` first sets payload to "" and then to "abc". When the
  // payload was JSON, the writer emits no "payload_raw", so the payload's own JSON text stays.
  if (!payload_raw.empty()) frame.payload = std::move(payload_raw);
  return simdjson::SUCCESS;
}

}  // namespace

// "address" is always present, even when empty. The other members appear only when they have text.
void Peer::WriteJson(base::JsonWriter& out) const {
  out.BeginObject();
  out.Key("address").String(address);
  writeIfNotEmpty(out, "address_source", address_source);
  writeIfNotEmpty(out, "name", name);
  writeIfNotEmpty(out, "node_id", node_id);
  writeIfNotEmpty(out, "remote_addr", remote_addr);
  writeIfNotEmpty(out, "cert_fingerprint", cert_fingerprint);
  out.EndObject();
}

void Transport::WriteJson(base::JsonWriter& out) const {
  out.BeginObject();
  // "status" is always written, including 0 when no response arrived.
  out.Key("status").Int(status);
  writeIfNotEmpty(out, "error", error);
  out.EndObject();
}

void Meta::WriteJson(base::JsonWriter& out) const {
  out.BeginObject();
  // The null frame pointer keeps "jwt" and "conformance_errors" out of a summary.
  writeMetaMembers(out, *this, nullptr);
  out.EndObject();
}

std::string Meta::MarshalJson() const {
  base::JsonWriter out;
  WriteJson(out);
  return out.Take();
}

void WriteFrameJson(base::JsonWriter& out, const Frame& frame,
                    const std::optional<std::string>& payload_json) {
  out.BeginObject();
  out.Key("payload");
  // JSON payloads are embedded as they are. Otherwise "payload" is null and the text goes under
  // "payload_raw". An empty non-JSON payload writes no "payload_raw" at all and reads back empty.
  if (payload_json.has_value()) {
    out.Raw(*payload_json);
  } else {
    out.Null();
    writeIfNotEmpty(out, "payload_raw", frame.payload);
  }
  // The frame is passed twice: as its Meta members, and as the frame that adds the token and the
  // conformance errors.
  writeMetaMembers(out, frame, &frame);
  out.EndObject();
}

void Frame::WriteJson(base::JsonWriter& out) const {
  // Here the compaction runs inside the call. WriteFrameJson lets a caller compute it earlier
  // instead.
  WriteFrameJson(out, *this, json::Compact(payload));
}

std::string Frame::MarshalJson() const {
  base::JsonWriter out;
  WriteJson(out);
  return out.Take();
}

base::Result<Frame> Frame::UnmarshalJson(std::string_view text) {
  Frame frame;
  const simdjson::error_code error =
      json::ReadObject(text, [&](ondemand::object object) { return readFrame(object, frame); });
  if (error) {
    // Every decode failure carries the same prefix followed by the library's message for the error
    // code.
    return base::Status::Error(std::string("frames: decode frame: ") +
                               simdjson::error_message(error));
  }
  return frame;
}

}  // namespace frames
