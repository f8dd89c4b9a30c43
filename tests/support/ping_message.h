// SPDX-License-Identifier: Apache-2.0

// For tests and benchmarks: ping messages in the envelope peers send, with
// the head members that correlation reads.

#ifndef QARV_TESTS_SUPPORT_PING_MESSAGE_H_
#define QARV_TESTS_SUPPORT_PING_MESSAGE_H_

#include <string>
#include <vector>

namespace testsupport {

// The head of a ping request, each member as a real one carries it.
struct PingHead {
  std::string record_type = "ping";
  std::string record_direction = "request";
  std::string record_udt = "2026-11-03T10:38:00+01:00";
  std::string record_pagination = "1020";  // written as a raw JSON number
  std::string origin_type = "CSU";
  std::string origin_id = "E:DE*PID*E10001";
  std::string target_type = "TMH";
  std::string target_id = "D:tmh.qarv.example";
  // Whether the head carries context_type, context_id, error_code and
  // error_text, as every conformant head does; without them a message
  // fails its schema.
  bool context_and_error = true;

  // The head of the response to this request: same type, origin and target
  // swapped.
  PingHead Response(std::string pagination) const;

  // The members correlation compares, joined by "|".
  std::string Key() const;
};

// A whole ping message with `head`, referring to each of `references`.
std::string PingMessage(const PingHead& head = {}, const std::vector<PingHead>& references = {});

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_PING_MESSAGE_H_
