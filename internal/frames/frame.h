// SPDX-License-Identifier: Apache-2.0

// The frame record: one signed message this node sent or received, with what
// the node knows of it, and its JSON form. The same JSON object is one line
// of the frame log and the "frame" of the single-frame API answer, so the
// writer below is the only place that decides its bytes.

#ifndef QARV_FRAMES_FRAME_H_
#define QARV_FRAMES_FRAME_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"
#include "base/timestamp.h"

namespace frames {

// Direction and Verification are texts rather than enums: a frame keeps and
// writes back whatever text it was given, and only the values below are acted
// on.
using Direction = std::string;
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kReceived = "received";

using Verification = std::string;
inline constexpr std::string_view kValid = "valid";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kNoKey = "no-key";
inline constexpr std::string_view kSelf = "self";

// Why a verification is "invalid" or "no-key" (left empty otherwise). The
// set is fixed; the console and scripts act on these codes.
inline constexpr std::string_view kReasonMalformedToken = "malformed-token";
inline constexpr std::string_view kReasonDerSignature = "der-signature";
inline constexpr std::string_view kReasonSignatureLength = "signature-length";
inline constexpr std::string_view kReasonKidMismatch = "kid-mismatch";
inline constexpr std::string_view kReasonPreviousKey = "previous-key";
inline constexpr std::string_view kReasonSignatureMismatch = "signature-mismatch";
inline constexpr std::string_view kReasonNeverHadKey = "never-had-key";
inline constexpr std::string_view kReasonKeyRemoved = "key-removed";

// How the message measures up to its protocol schema, judged when the frame
// is added. Frames written by builds before verdicts have none (empty).
using Conformance = std::string;
inline constexpr std::string_view kConformant = "conformant";
inline constexpr std::string_view kNonconformant = "nonconformant";
inline constexpr std::string_view kUnknownSchema = "unknown-schema";
inline constexpr std::string_view kNotJson = "not-json";

// One way a nonconformant message fails its schema.
struct ConformanceError {
  std::string path;     // JSON Pointer into the payload
  std::string keyword;  // the schema keyword that failed
  std::string message;

  bool operator==(const ConformanceError&) const = default;
};

// How the address of a frame's peer was learned.
inline constexpr std::string_view kAddressConfigured = "configured";
inline constexpr std::string_view kAddressAdvertised = "advertised";
inline constexpr std::string_view kAddressInferred = "inferred";

// Who a frame came from or went to. Every member but `address` is left out of
// the JSON when empty.
struct Peer {
  std::string address;  // normalised host:port
  std::string address_source;
  std::string name;
  std::string node_id;
  std::string remote_addr;
  std::string cert_fingerprint;

  void WriteJson(base::JsonWriter& out) const;
  bool operator==(const Peer&) const = default;
};

// Outcome of the HTTP exchange that carried a frame.
struct Transport {
  int status = 0;  // 0 when no response arrived
  std::string error;

  void WriteJson(base::JsonWriter& out) const;
  bool operator==(const Transport&) const = default;
};

// A frame without its token and payload: what lists and events carry.
struct Meta {
  std::string id;
  base::Timestamp ts;
  Direction direction;
  Peer peer;
  std::string record_type;
  std::string record_direction;
  std::string origin;
  std::string target;
  std::string in_reply_to;  // left out of the JSON when empty
  std::string answered_by;  // left out of the JSON when empty
  Verification verification;
  // Both left out of the JSON when empty: one of the kReason codes, and a
  // sentence that names the keys involved.
  std::string verification_reason;
  std::string verification_detail;
  Conformance conformance;  // left out of the JSON when empty
  std::optional<Transport> trans;
  bool unread = false;

  // Writes the object: "id" .. "verification", "verification_reason",
  // "verification_detail", "conformance", "transport", "unread".
  void WriteJson(base::JsonWriter& out) const;
  std::string MarshalJson() const;
  bool operator==(const Meta&) const = default;
};

struct Frame : Meta {
  std::string jwt;      // the compact JWS as sent or received
  std::string payload;  // the message bytes, normally a JSON object
  // Why the message is nonconformant, the first few; written after
  // "conformance", left out when empty. Not in the summary: lists stay small.
  std::vector<ConformanceError> conformance_errors;

  // The frame's summary, a value copy.
  frames::Meta Meta() const { return *this; }

  // Writes the object as a frame log line reads: the payload embedded
  // compactly when it is JSON, else null with "payload_raw" holding it.
  void WriteJson(base::JsonWriter& out) const;
  std::string MarshalJson() const;
  bool operator==(const Frame&) const = default;

  // Reads one frame object. Unknown keys are ignored; fails only when the
  // text is not JSON or a known key holds a value of the wrong JSON type.
  static base::Result<Frame> UnmarshalJson(std::string_view json);
};

// Writes `frame` with `payload_json` (the payload compacted, or nothing when
// it is not JSON) in place of compacting the payload again, so that a caller
// can do the costly part before taking a lock.
void WriteFrameJson(base::JsonWriter& out, const Frame& frame,
                    const std::optional<std::string>& payload_json);

}  // namespace frames

#endif  // QARV_FRAMES_FRAME_H_
