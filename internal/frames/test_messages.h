// Messages for the frame store's tests and benchmarks: a ping request and
// responses that refer to it, with the head members that correlation reads.

#ifndef QARV_FRAMES_TEST_MESSAGES_H_
#define QARV_FRAMES_TEST_MESSAGES_H_

#include <string>
#include <vector>

#include "base/json_writer.h"

namespace frames::testing {

struct TestHead {
  std::string record_type = "ping";
  std::string record_direction = "request";
  std::string record_udt = "2026-11-03T10:38:00+01:00";
  std::string record_pagination = "1020";  // written as a raw JSON number
  std::string origin_type = "CSU";
  std::string origin_id = "E:DE*PID*E10001";
  std::string target_type = "TMH";
  std::string target_id = "D:tmh.qarv.example";

  // The head of the response to this request: same type, origin and target
  // swapped.
  TestHead Response(std::string pagination) const {
    TestHead out = *this;
    out.record_direction = "response";
    out.record_pagination = std::move(pagination);
    std::swap(out.origin_type, out.target_type);
    std::swap(out.origin_id, out.target_id);
    return out;
  }

  std::string Key() const {
    return record_type + "|" + record_direction + "|" + record_udt + "|" + record_pagination +
           "|" + origin_type + "|" + origin_id + "|" + target_type + "|" + target_id;
  }
};

inline void WriteTestHead(base::JsonWriter& out, const TestHead& head) {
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
  out.Key("context_type").String("INF");
  out.Key("context_id").String("G:81497ea2-e60a-4b26-a05f-4a80b438055f");
  out.Key("error_code").String("000000");
  out.Key("error_text").Null();
  out.EndObject();
}

// A whole message with `head`, referring to each of `references`.
inline std::string TestMessage(const TestHead& head, const std::vector<TestHead>& references = {}) {
  base::JsonWriter out;
  out.BeginObject();
  out.Key("qarv").String("https://qarv.example/schema/1.3.0/");
  out.Key("head");
  WriteTestHead(out, head);
  out.Key("record").BeginObject().Key("ping").String("Are you there?").EndObject();
  out.Key("participants").Null();
  out.Key("references").BeginArray();
  for (const TestHead& reference : references) {
    out.BeginObject().Key("reference_id").String("I:ref").Key("head");
    WriteTestHead(out, reference);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  return out.Take();
}

}  // namespace frames::testing

#endif  // QARV_FRAMES_TEST_MESSAGES_H_
