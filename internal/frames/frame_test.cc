// SPDX-License-Identifier: Apache-2.0

#include "frames/frame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "frames/events.h"
#include "frames/frames.h"

namespace frames {

// A frame in failure messages: its log line. Beside Frame, where
// GoogleTest looks for it, rather than in the unnamed namespace.
void PrintTo(const Frame& frame, std::ostream* out) { *out << frame.MarshalJson(); }

namespace {

Frame fullFrame() {
  Frame frame;
  frame.payload = "{ \"a\" : [1, 2],\n \"s\": \"<b> & c\" }";
  frame.id = "f-20261214T094602-001-3fa9";
  frame.ts = base::Timestamp::FromUnix(1797241562, 500000000, 3600);
  frame.direction = std::string(kSent);
  frame.peer = {"127.0.0.1:8443", "configured", "tmh", "TMH / D:tmh", "", "ab:cd"};
  frame.record_type = "ping";
  frame.record_direction = "request";
  frame.origin = "CSU / E:1";
  frame.target = "TMH / D:tmh";
  frame.in_reply_to = "f-a";
  frame.answered_by = "f-b";
  frame.verification = std::string(kSelf);
  frame.verification_reason = std::string(kReasonKidMismatch);
  frame.verification_detail = "token kid 1 <> stored 2";
  frame.conformance = std::string(kNonconformant);
  frame.conformance_errors = {{"/head/origin_type", "pattern", "must match pattern \"^[A-Z]*$\""},
                              {"", "required", "must have required property 'record'"}};
  frame.jwt = "h.p.s";
  frame.trans = Transport{502, "bad <gateway> & \"more\""};
  frame.unread = true;
  return frame;
}

TEST(FrameJsonTest, ExactTextOfAFullFrame) {
  EXPECT_EQ(fullFrame().MarshalJson(),
            R"({"payload":{"a":[1,2],"s":"\u003cb\u003e \u0026 c"},)"
            R"("id":"f-20261214T094602-001-3fa9","ts":"2026-12-14T10:46:02.5+01:00",)"
            R"("direction":"sent","peer":{"address":"127.0.0.1:8443","address_source":"configured",)"
            R"("name":"tmh","node_id":"TMH / D:tmh","cert_fingerprint":"ab:cd"},)"
            R"("record_type":"ping","record_direction":"request","origin":"CSU / E:1",)"
            R"("target":"TMH / D:tmh","in_reply_to":"f-a","answered_by":"f-b",)"
            R"("verification":"self","verification_reason":"kid-mismatch",)"
            R"("verification_detail":"token kid 1 \u003c\u003e stored 2","conformance":"nonconformant",)"
            R"("conformance_errors":[{"path":"/head/origin_type","keyword":"pattern",)"
            R"("message":"must match pattern \"^[A-Z]*$\""},)"
            R"({"path":"","keyword":"required","message":"must have required property 'record'"}],)"
            R"("jwt":"h.p.s",)"
            R"("transport":{"status":502,"error":"bad \u003cgateway\u003e \u0026 \"more\""},)"
            R"("unread":true})");
}

// The expected line shows which empty members are still written: payload as null, ts as the zero
// time, peer with only its address, the plain string members, verification, jwt and unread.
// Conformance, the reply links, the verification reason and detail, and transport are dropped.
TEST(FrameJsonTest, EmptyMembersAreLeftOutExceptAddressVerificationAndUnread) {
  EXPECT_EQ(Frame().MarshalJson(),
            R"({"payload":null,"id":"","ts":"0001-01-01T00:00:00Z","direction":"",)"
            R"("peer":{"address":""},"record_type":"","record_direction":"","origin":"",)"
            R"("target":"","verification":"","jwt":"","unread":false})");
}

// Meta is the summary of a frame. It drops the payload, the token and the error list but keeps the
// conformance verdict.
TEST(FrameJsonTest, MetaHasNoPayloadTokenOrConformanceErrors) {
  const Frame frame = fullFrame();
  const std::string meta = frame.Meta().MarshalJson();
  EXPECT_EQ(meta.find("payload"), std::string::npos);
  EXPECT_EQ(meta.find("jwt"), std::string::npos);
  EXPECT_EQ(meta.find("conformance_errors"), std::string::npos);
  EXPECT_NE(meta.find(R"("conformance":"nonconformant")"), std::string::npos);
  // Otherwise the same members in the same order as the frame's.
  std::string frame_json = frame.MarshalJson();
  // Builds the expected Meta text from the frame's own line. It removes everything from
  // ",\"conformance_errors\"" up to ",\"jwt\"", then the jwt member with its trailing comma. This
  // works only because conformance_errors comes right before jwt in the frame's order.
  const size_t errors = frame_json.find(R"(,"conformance_errors")");
  frame_json.erase(errors, frame_json.find(R"(,"jwt")") - errors);
  frame_json.erase(frame_json.find(R"("jwt":"h.p.s",)"), std::string(R"("jwt":"h.p.s",)").size());
  // Cuts off the leading payload member, which always comes first, and puts back the opening
  // brace.
  EXPECT_EQ("{" + frame_json.substr(frame_json.find(R"("id")")), meta);
}

// Valid JSON text, after surrounding whitespace is trimmed, is embedded compactly as "payload".
// Anything else, including truncated JSON, is written as payload null with the raw text in
// "payload_raw". An empty payload is null with no payload_raw.
TEST(FrameJsonTest, PayloadForms) {
  struct Case {
    std::string payload;
    std::string want_prefix;  // up to the "id" key
  };
  const Case cases[] = {
      {"", R"({"payload":null,"id")"},
      {"not a token <b>", R"({"payload":null,"payload_raw":"not a token \u003cb\u003e","id")"},
      {"  {\"a\" :\t1}\n", R"({"payload":{"a":1},"id")"},
      {"\"text\"", R"({"payload":"text","id")"},
      {"[1, 2]", R"({"payload":[1,2],"id")"},
      {"{\"a\":1", R"({"payload":null,"payload_raw":"{\"a\":1","id")"},
      {"line\nbreak", R"({"payload":null,"payload_raw":"line\nbreak","id")"},
  };
  // SCOPED_TRACE labels any failure with the payload under test, since every case shares the same
  // assertions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Frame frame;
    frame.payload = c.payload;
    const std::string json = frame.MarshalJson();
    EXPECT_EQ(json.substr(0, c.want_prefix.size()), c.want_prefix);
    // A log line never contains a line feed.
    EXPECT_EQ(json.find('\n'), std::string::npos);
  }
}


// A line from a build before verdicts and reasons reads with none of them,
// and is written back without them.
TEST(FrameJsonTest, LineWithoutVerdictsReadsAndWritesBackTheSame) {
  // The old line is already in the writer's order and form. Writing it back byte for byte equal
  // shows that absent verdicts and reasons are left out rather than written as empty members.
  const std::string old_line =
      R"({"payload":{"a":1},"id":"f-1","ts":"2026-12-14T10:46:02+01:00","direction":"received",)"
      R"("peer":{"address":"a:1"},"record_type":"","record_direction":"","origin":"","target":"",)"
      R"("verification":"invalid","jwt":"h.p.s","unread":false})";
  base::Result<Frame> got = Frame::UnmarshalJson(old_line);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_TRUE(got->conformance.empty());
  EXPECT_TRUE(got->conformance_errors.empty());
  EXPECT_TRUE(got->verification_reason.empty());
  EXPECT_EQ(got->MarshalJson(), old_line);
}

// JSON payloads come back compacted, and the number "12.50" keeps its text rather than being
// reformatted. Other payloads, including ones with control bytes, travel through payload_raw and
// come back byte for byte.
TEST(FrameJsonTest, RoundTrip) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want_payload;  // JSON payloads come back compacted
  };
  const Case cases[] = {
      {"json payload", "{ \"a\" : [1, 2], \"s\": \"<b>\" }", R"({"a":[1,2],"s":"\u003cb\u003e"})"},
      {"body that is not a token", "eyJhbGciOi <not a token>", "eyJhbGciOi <not a token>"},
      {"empty payload", "", ""},
      {"json string payload", "\"x\"", "\"x\""},
      {"json number payload", "12.50", "12.50"},
      {"payload with control bytes", std::string("a\x01\tb\"\\", 6), std::string("a\x01\tb\"\\", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame want = fullFrame();
    want.payload = c.payload;
    base::Result<Frame> got = Frame::UnmarshalJson(want.MarshalJson());
    ASSERT_TRUE(got.ok()) << got.status().message();
    // The expected frame is the original with only the payload swapped for its read-back form, so
    // every other member must survive the trip unchanged.
    Frame read_back = want;
    read_back.payload = c.want_payload;
    EXPECT_EQ(*got, read_back);
    // Writing it again gives the same line.
    EXPECT_EQ(got->MarshalJson(), want.MarshalJson());
  }
  // The default frame round-trips, and its "0001-01-01T00:00:00Z" time reads back with is_zero
  // set.
  base::Result<Frame> empty = Frame::UnmarshalJson(Frame().MarshalJson());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Frame());
  EXPECT_TRUE(empty->ts.is_zero);
}

// Peers send text in other encodings; the log keeps the payload as it came,
// and the frame must still read back at the next start.
TEST(FrameJsonTest, PayloadThatIsNotUtf8ReadsBack) {
  Frame frame;
  frame.id = "f-latin1";
  // The lone byte \xe4 is not valid UTF-8. Reading does not fail; the byte comes back as
  // \xEF\xBF\xBD, the UTF-8 form of U+FFFD, and the rest of the frame is intact.
  frame.payload = "{\"record\":{\"text\":\"Z\xe4hler\"}}";
  base::Result<Frame> got = Frame::UnmarshalJson(frame.MarshalJson());
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->id, "f-latin1");
  EXPECT_EQ(got->payload, "{\"record\":{\"text\":\"Z\xEF\xBF\xBDhler\"}}");
}

// A null value counts as absent. Unknown keys are skipped even when they hold nested values, and a
// JSON "payload" wins over an empty "payload_raw".
TEST(FrameJsonTest, ReadingIgnoresUnknownKeysAndTakesNullAsAbsent) {
  base::Result<Frame> got = Frame::UnmarshalJson(
      R"({"extra":{"x":[1]},"id":"f-1","peer":null,"transport":null,"unread":null,)"
      R"("ts":null,"payload":{"k":1},"payload_raw":"","jwt":null})");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->id, "f-1");
  EXPECT_EQ(got->payload, R"({"k":1})");
  EXPECT_FALSE(got->trans.has_value());
  EXPECT_TRUE(got->ts.is_zero);

  // With the payload null, the payload_raw string becomes the payload.
  got = Frame::UnmarshalJson(R"({"payload":null,"payload_raw":"raw body","id":"f-2"})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->payload, "raw body");
}

// Each case must fail: empty or non-JSON input, truncated input, a second value after the object,
// a top-level array, mismatched member types, a non-integer status, an unparsable time, and a
// syntax error inside an unknown key, which is skipped only when well formed.
TEST(FrameJsonTest, ReadingFailsOnMalformedJsonOrWrongTypes) {
  const std::string cases[] = {
      "",
      "not json",
      R"({"id":"f-1")",
      R"({"id":"f-1"} {})",
      R"(["id"])",
      R"({"id":5})",
      R"({"unread":"yes"})",
      R"({"ts":"yesterday"})",
      R"({"ts":12})",
      R"({"peer":"127.0.0.1"})",
      R"({"peer":{"address":1}})",
      R"({"transport":{"status":"200"}})",
      R"({"transport":{"status":200.5}})",
      R"({"transport":[]})",
      R"({"payload_raw":{}})",
      R"({"conformance":1})",
      R"({"conformance_errors":{}})",
      R"({"conformance_errors":[{"path":1}]})",
      R"({"id":"f-1","extra":[1,}})",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(Frame::UnmarshalJson(json).ok());
  }
}

// An event writes its type first, then the frame's Meta. For an empty frame that Meta has neither
// payload nor jwt.
TEST(EventJsonTest, TypeThenFrame) {
  base::JsonWriter out;
  Event{std::string(kEventUpdated), Meta{}}.WriteJson(out);
  EXPECT_EQ(out.str(),
            R"({"type":"frame.updated","frame":{"id":"","ts":"0001-01-01T00:00:00Z",)"
            R"("direction":"","peer":{"address":""},"record_type":"","record_direction":"",)"
            R"("origin":"","target":"","verification":"","unread":false}})");
}

TEST(PeerStatJsonTest, NameAndNodeIdLeftOutWhenEmpty) {
  PeerStat stat;
  stat.address = "10.0.0.1:8443";
  stat.count = 3;
  stat.unread = 1;
  // An offset of 0 is written with a "Z" suffix, whereas fullFrame's 3600-second offset gives
  // "+01:00".
  stat.last = base::Timestamp::FromUnix(1797241562, 0, 0);
  base::JsonWriter out;
  stat.WriteJson(out);
  EXPECT_EQ(out.str(), R"({"address":"10.0.0.1:8443","count":3,"unread":1,"nonconformant":0,)"
                       R"("last":"2026-12-14T09:46:02Z"})");
  // Once set, name and node_id are written between address and count. The counters and last are
  // always written, even when they are zero.
  stat.name = "tmh";
  stat.node_id = "TMH / D:x";
  base::JsonWriter named;
  stat.WriteJson(named);
  EXPECT_EQ(named.str(), R"({"address":"10.0.0.1:8443","name":"tmh","node_id":"TMH / D:x",)"
                         R"("count":3,"unread":1,"nonconformant":0,"last":"2026-12-14T09:46:02Z"})");
}

}  // namespace
}  // namespace frames
