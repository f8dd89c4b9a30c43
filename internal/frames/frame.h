// The frame record: one signed message this node sent or received, with what
// the node knows of it, and its JSON form. The same JSON object is one line
// of the frame log and the "frame" of the single-frame API answer, so the
// writer below is the only place that decides its bytes.

#ifndef QARV_FRAMES_FRAME_H_
#define QARV_FRAMES_FRAME_H_

#include <optional>
#include <string>
#include <string_view>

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
};

// Outcome of the HTTP exchange that carried a frame.
struct Transport {
  int status = 0;  // 0 when no response arrived
  std::string error;

  void WriteJson(base::JsonWriter& out) const;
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
  std::optional<Transport> trans;
  bool unread = false;

  // Writes the object: "id" .. "verification", "transport", "unread".
  void WriteJson(base::JsonWriter& out) const;
  std::string MarshalJson() const;
};

struct Frame : Meta {
  std::string jwt;      // the compact JWS as sent or received
  std::string payload;  // the message bytes, normally a JSON object

  // The frame's summary, a value copy.
  frames::Meta Meta() const { return *this; }

  // Writes the object as a frame log line reads: the payload embedded
  // compactly when it is JSON, else null with "payload_raw" holding it.
  void WriteJson(base::JsonWriter& out) const;
  std::string MarshalJson() const;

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
