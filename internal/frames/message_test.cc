// SPDX-License-Identifier: Apache-2.0

#include "frames/message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "tests/support/ping_message.h"

namespace frames {
namespace {

using testsupport::PingHead;
using testsupport::PingMessage;

// The key that Describe is expected to give for PingMessage(PingHead()), with the eight head
// members in Key's order.
const char kRequestKey[] = "ping|request|2026-11-03T10:38:00+01:00|1020|CSU|E:DE*PID*E10001|TMH|D:tmh.qarv.example";

// Each `want` lists a Description's members in declaration order: record_type, record_direction,
// origin, target, head_key and ref_keys. An empty `{}` is what every failure yields.
TEST(DescribeTest, Cases) {
  struct Case {
    std::string name;
    std::string payload;
    Description want;
  };
  // With record_type emptied, this head's Key is empty. As the message head it gives no head_key,
  // and as a reference it is dropped from ref_keys.
  PingHead no_type;
  no_type.record_type = "";
  // In the cases below, this head is expected to read as direction "response", with origin and
  // target swapped relative to PingHead().
  PingHead response = PingHead().Response("2020");
  const Case cases[] = {
      {"empty", "", {}},
      {"not json", "hello", {}},
      {"json but not an object", "[1,2]", {}},
      {"valid object followed by junk", R"({"head":{"record_type":"ping"}} x)", {}},
      {"no head at all", "{}", {}},
      {"null head", R"({"head":null,"references":null})", {}},
      {"request",
       PingMessage(PingHead()),
       {"ping", "request", "CSU / E:DE*PID*E10001", "TMH / D:tmh.qarv.example", kRequestKey, {}}},
      {"response referring to the request",
       PingMessage(response, {PingHead()}),
       {"ping", "response", "TMH / D:tmh.qarv.example", "CSU / E:DE*PID*E10001",
        response.Key(), {kRequestKey}}},
      {"pretty printed with escapes in keys and values",
       "{\n  \"head\" : {\"record_\\u0074ype\": \"pi\\u006eg\", \"origin_type\": \"CSU\"}\n}",
       {"ping", "", "CSU", "", "ping||||CSU|||", {}}},
      {"only origin_type", R"({"head":{"origin_type":"CSU"}})", {"", "", "CSU", "", "", {}}},
      {"only target_id", R"({"head":{"target_id":"P:HOST-1"}})", {"", "", "", "P:HOST-1", "", {}}},
      {"null members count as empty",
       R"({"head":{"record_type":"ping","origin_type":null,"origin_id":"P:X"}})",
       {"ping", "", "P:X", "", "ping|||||P:X||", {}}},
      {"no record_type: no head key, the rest still read",
       PingMessage(no_type),
       {"", "request", "CSU / E:DE*PID*E10001", "TMH / D:tmh.qarv.example", "", {}}},
      {"a number where text is expected spoils everything",
       R"({"head":{"record_type":"ping","origin_id":5}})", {}},
      {"an object where text is expected spoils everything",
       R"({"head":{"record_type":{"a":1}}})", {}},
      {"head that is not an object", R"({"head":"ping"})", {}},
      {"pagination as written",
       R"({"head":{"record_type":"ping","record_pagination":45330.0}})",
       {"ping", "", "", "", "ping|||45330.0||||", {}}},
      {"pagination as a string holding a number",
       R"({"head":{"record_type":"ping","record_pagination":"45330"}})",
       {"ping", "", "", "", "ping|||45330||||", {}}},
      {"pagination as a string holding no number",
       R"({"head":{"record_type":"ping","record_pagination":"many"}})", {}},
      {"pagination as a boolean", R"({"head":{"record_type":"ping","record_pagination":true}})",
       {}},
      {"references: empty keys left out, order kept",
       PingMessage(response, {no_type, PingHead().Response("1"), PingHead()}),
       {"ping", "response", "TMH / D:tmh.qarv.example", "CSU / E:DE*PID*E10001",
        response.Key(), {PingHead().Response("1").Key(), kRequestKey}}},
      {"null reference element and null reference head",
       R"({"head":{"record_type":"ping"},"references":[null,{"reference_id":null,"head":null}]})",
       {"ping", "", "", "", "ping|||||||", {}}},
      {"reference that is not an object",
       R"({"head":{"record_type":"ping"},"references":[5]})", {}},
      {"references that is not an array",
       R"({"head":{"record_type":"ping"},"references":{}})", {}},
      {"reference_id of the wrong type",
       R"({"head":{"record_type":"ping"},"references":[{"reference_id":7}]})", {}},
      {"text that is not UTF-8 is still read",
       "{\"head\":{\"record_type\":\"ping\",\"origin_id\":\"Z\xe4hler\"}}",
       {"ping", "", "Z\xEF\xBF\xBDhler", "", "ping|||||Z\xEF\xBF\xBDhler||", {}}},
      {"other members are not read",
       R"({"qarv":5,"record":[1],"parsed":"x","head":{"record_type":"ping","record_version":1}})",
       {"ping", "", "", "", "ping|||||||", {}}},
  };
  // SCOPED_TRACE tags each failure with the case's name and payload. The members are compared one
  // by one because Description declares no equality operator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.payload);
    const Description got = Describe(c.payload);
    EXPECT_EQ(got.record_type, c.want.record_type);
    EXPECT_EQ(got.record_direction, c.want.record_direction);
    EXPECT_EQ(got.origin, c.want.origin);
    EXPECT_EQ(got.target, c.want.target);
    EXPECT_EQ(got.head_key, c.want.head_key);
    EXPECT_EQ(got.ref_keys, c.want.ref_keys);
  }
}

// Aggregate initialisation fills the members in declaration order, which is also the order in
// which Key joins them.
TEST(HeadTest, KeyJoinsTheEightMembers) {
  Head head{"ping", "request", "2018-07-27T14:30:07+01:00", "45330", "CSU",
            "P:NODE-0A1B2C3D", "TMH", "P:HOST-1"};
  EXPECT_EQ(head.Key(),
            "ping|request|2018-07-27T14:30:07+01:00|45330|CSU|P:NODE-0A1B2C3D|TMH|P:HOST-1");
  // Clearing record_type alone empties the key, even though the other seven members are still set.
  head.record_type.clear();
  EXPECT_EQ(head.Key(), "");
}

// 45330 and 45330.0 are the same number but different raw texts, so their head keys,
// "ping|||45330||||" and "ping|||45330.0||||", differ.
TEST(DescribeTest, PaginationTextDistinguishesHeads) {
  const Description whole =
      Describe(R"({"head":{"record_type":"ping","record_pagination":45330}})");
  const Description decimal =
      Describe(R"({"head":{"record_type":"ping","record_pagination":45330.0}})");
  EXPECT_NE(whole.head_key, decimal.head_key);
}

// The shipped examples are the messages a person sends first; their response
// must correlate with their request.
TEST(DescribeTest, ShippedPingResponseRefersToShippedRequest) {
  // Skips rather than fails when the source tree or the example files cannot be found.
  const char* source = std::getenv("QARV_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "QARV_SOURCE_DIR not set";
  const std::string input = std::string(source) + "/internal/catalog/input/";
  const auto request = base::ReadFile(input + "ping_request[example].txt");
  const auto response = base::ReadFile(input + "ping_response[example].txt");
  if (!request.ok() || !response.ok()) GTEST_SKIP() << "shipped examples not present";

  const Description request_description = Describe(*request);
  const Description response_description = Describe(*response);
  // Stops here if the request has no head key, since ref_keys never holds empty keys and the
  // comparison below could then not show a correlation.
  ASSERT_FALSE(request_description.head_key.empty());
  EXPECT_EQ(request_description.record_direction, "request");
  EXPECT_EQ(response_description.record_direction, "response");
  // The response must refer to exactly one head, and that head must be the request's.
  EXPECT_EQ(response_description.ref_keys,
            std::vector<std::string>{request_description.head_key});
}

}  // namespace
}  // namespace frames
