// SPDX-License-Identifier: Apache-2.0

#include "tests/support/ping_message.h"

#include <utility>

#include "base/json_writer.h"

namespace testsupport {

namespace {

// record_pagination goes out raw, so it appears as a JSON number, and record_version is always
// "1.3.0". context_and_error adds four fixed members, with error_text written as null.
void writeHead(base::JsonWriter& out, const PingHead& head) {
  out.BeginObject();
  out.Key("record_type").String(head.record_type);
  out.Key("record_direction").String(head.record_direction);
  out.Key("record_udt").String(head.record_udt);
  out.Key("record_pagination").Raw(head.record_pagination);
  out.Key("record_version").String("1.3.0");
  out.Key("origin_type").String(head.origin_type);
  out.Key("origin_id").String(head.origin_id);
  out.Key("target_type").String(head.target_type);
  out.Key("target_id").String(head.target_id);
  if (head.context_and_error) {
    out.Key("context_type").String("INF");
    out.Key("context_id").String("G:81497ea2-e60a-4b26-a05f-4a80b438055f");
    out.Key("error_code").String("000000");
    out.Key("error_text").Null();
  }
  out.EndObject();
}

}  // namespace

// The date, the type and context_and_error carry over; for example, the default request's
// CSU/E:DE*PID*E10001 becomes the target, and TMH/D:tmh.qarv.example becomes the origin.
PingHead PingHead::Response(std::string pagination) const {
  PingHead out = *this;
  out.record_direction = "response";
  out.record_pagination = std::move(pagination);
  std::swap(out.origin_type, out.target_type);
  std::swap(out.origin_id, out.target_id);
  return out;
}

// record_version and the context and error members are left out. With the defaults, this gives
// "ping|request|2026-11-03T10:38:00+01:00|1020|CSU|E:DE*PID*E10001|TMH|D:tmh.qarv.example".
std::string PingHead::Key() const {
  return record_type + "|" + record_direction + "|" + record_udt + "|" + record_pagination + "|" +
         origin_type + "|" + origin_id + "|" + target_type + "|" + target_id;
}

std::string PingMessage(const PingHead& head, const std::vector<PingHead>& references) {
  base::JsonWriter out;
  out.BeginObject();
  out.Key("qarv").String("https://qarv.example/schema/1.3.0/");
  out.Key("head");
  writeHead(out, head);
  out.Key("record").BeginObject().Key("ping").String("Are you there?").EndObject();
  // participants is always null; with no references the array is written empty.
  out.Key("participants").Null();
  out.Key("references").BeginArray();
  for (const PingHead& reference : references) {
    // Every reference carries the same reference_id, "I:ref", followed by a head written like the
    // message's own.
    out.BeginObject().Key("reference_id").String("I:ref").Key("head");
    writeHead(out, reference);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  return out.Take();
}

}  // namespace testsupport
