// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "frames/frames.h"
#include "jws/jws.h"
#include "tests/support/test_node.h"
#include "tests/support/test_node_fixture.h"

namespace httpapi {
namespace {

using testsupport::PeerKey;
using testsupport::PingMessage;

using ValidateApiTest = testsupport::NodeTest;

// Each case posts its body to /api/validate and checks the status and that the answer begins with
// `want`, so cases with long error lists or parser messages fix only their start.
TEST_F(ValidateApiTest, AnswersVerdictsAndErrors) {
  // The catalogue's own example of a ping request, which the first case expects its schema to
  // accept.
  const std::string example(*node_->catalog->Example("ping_request", ""));
  struct Case {
    std::string label;
    std::string body;
    int status;
    std::string want;
  };
  // The suffix ".json" is optional: both names reach the same catalogue schema. In the numbers
  // case 9007199254740993 is 2^53 + 1, which a double cannot hold; read as a double it would
  // become 2^53 and pass the maximum, but the validator's own reader keeps it above and it fails.
  // A missing catalogue file is reported by its name without the suffix.
  const std::vector<Case> cases = {
      {"a catalogue file, valid", R"({"schema": "ping_request.json", "instance": )" + example + "}", 200,
       R"({"valid":true,"errors":[]})"},
      {"a catalogue name without .json", R"({"schema": "ping_request", "instance": {"head": {}}})", 200,
       R"({"valid":false,"errors":[{"path":"","keyword":"required","message":"must have required property 'qarv'"},)"},
      {"a schema of one's own, numbers exact", R"({"schema": {"maximum": 9007199254740992}, "instance": 9007199254740993})",
       200, R"({"valid":false,"errors":[{"path":"","keyword":"maximum","message":"must be \u003c= 9007199254740992"}]})"},
      {"a boolean schema", R"({"schema": true, "instance": null})", 200, R"({"valid":true,"errors":[]})"},
      {"a schema that is none", R"({"schema": {"type": "text"}, "instance": 1})", 400,
       R"({"error":"jsonschema: #/type: must be a type name or a non-empty array of distinct type names"})"},
      {"a remote reference", R"({"schema": {"$ref": "https://elsewhere.example/s.json"}, "instance": 1})", 400,
       R"({"error":"jsonschema: $ref https://elsewhere.example/s.json does not resolve)"},
      {"a file the catalogue lacks", R"({"schema": "pong_request.json", "instance": 1})", 400,
       R"({"error":"no schema named \"pong_request\""})"},
      {"no instance", R"({"schema": true})", 400, R"({"error":"no instance given"})"},
      {"no schema", R"({"instance": 1})", 400, R"({"error":"no schema given"})"},
      {"not an object", R"([1])", 400, R"({"error":"the request must be an object)"},
      {"not JSON", R"({"schema": true,)", 400, R"({"error":"could not read the request: json: )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Response reply = node_->Serve("POST", "/api/validate", c.body);
    EXPECT_EQ(reply.status(), c.status);
    // rfind with start 0 tests only whether the body starts with `want`.
    EXPECT_EQ(reply.body().rfind(c.want, 0), 0u) << reply.body();
  }
}

TEST_F(ValidateApiTest, RefusesBodiesBeyondOneMebibyte) {
  // The instance alone is 1 MiB of 'x', so the whole body passes the limit by the surrounding JSON
  // and is refused with 413 before any parsing.
  const std::string body = R"({"schema": true, "instance": ")" + std::string(1 << 20, 'x') + "\"}";
  EXPECT_EQ(node_->Serve("POST", "/api/validate", body).status(), 413);
}

TEST_F(ValidateApiTest, ReceivedFramesCarryTheirVerdictInListDetailAndSummary) {
  const PeerKey sender = PeerKey::Generate();
  const std::string conformant(*node_->catalog->Example("ping_request", ""));
  // Signs with a freshly generated key, posts to the inbound endpoint expecting 202, and returns
  // the id of the newest frame, which List with a limit of 1 yields.
  const auto deliver = [&](const std::string& message) {
    Response reply = node_->Serve("POST", "/qarv", sender.Sign(message));
    EXPECT_EQ(reply.status(), 202) << reply.body();
    return node_->frames->List("", "", 1).at(0).id;
  };
  const std::string good = deliver(conformant);
  // A head without context and error code.
  const std::string bad = deliver(PingMessage({.context_and_error = false}));
  // Swaps the first quoted "ping" (6 characters with its quotes) for "pong", so the message names
  // a schema the catalogue lacks and is judged unknown-schema.
  std::string unknown_message = conformant;
  unknown_message.replace(unknown_message.find("\"ping\""), 6, "\"pong\"");
  const std::string unknown = deliver(unknown_message);

  EXPECT_EQ(node_->frames->Get(good)->conformance, "conformant");
  EXPECT_EQ(node_->frames->Get(unknown)->conformance, "unknown-schema");
  const std::optional<frames::Frame> judged = node_->frames->Get(bad);
  EXPECT_EQ(judged->conformance, "nonconformant");
  ASSERT_FALSE(judged->conformance_errors.empty());
  // The missing head members are reported at the path of the object that lacks them, with keyword
  // "required".
  EXPECT_EQ(judged->conformance_errors[0].path, "/head");
  EXPECT_EQ(judged->conformance_errors[0].keyword, "required");

  // Filtered by verdict, the list holds the bad frame only, leaves out the error lists, and still
  // counts frames by verdict and matches.
  Response list = node_->Serve("GET", "/api/frames?conformance=nonconformant");
  EXPECT_NE(list.body().find("\"id\":\"" + bad + "\""), std::string::npos);
  EXPECT_EQ(list.body().find("\"id\":\"" + good + "\""), std::string::npos);
  EXPECT_EQ(list.body().find("conformance_errors"), std::string::npos);
  EXPECT_NE(list.body().find("\"nonconformant\":1"), std::string::npos) << list.body();
  EXPECT_NE(list.body().find("\"matched\":1,"), std::string::npos) << "counted by verdict too";

  // The detail view carries the errors right after the verdict.
  Response detail = node_->Serve("GET", "/api/frames/" + bad);
  EXPECT_NE(detail.body().find("\"conformance\":\"nonconformant\",\"conformance_errors\":[{\"path\":\"/head\""),
            std::string::npos)
      << detail.body();
}

TEST_F(ValidateApiTest, SentFramesAreJudgedToo) {
  // Nobody listens at the target: the frame is recorded with its failed
  // delivery. Its head lacks the context and error members.
  Response reply = node_->Serve("POST", "/api/send",
                                R"({"peer": "127.0.0.1:1", "message": )" +
                                    PingMessage({.context_and_error = false}) + "}");
  // The send endpoint answers 200 even though delivery fails; the frame is judged all the same.
  EXPECT_EQ(reply.status(), 200) << reply.body();
  EXPECT_EQ(node_->frames->List("sent", "", 1).at(0).conformance, "nonconformant");
}

TEST_F(ValidateApiTest, InboundTokensThatFailExplainWhy) {
  const PeerKey sender = PeerKey::Generate();
  const PeerKey stranger = PeerKey::Generate();
  // Stores sender's key for a peer, so that the tokens below are judged against a stored key and
  // an invalid one gets a reason other than no-key.
  ASSERT_TRUE(node_->peers->Save("", {.name = "b", .address = "127.0.0.1:8443", .public_key_pem = sender.pem}).ok());
  const std::string token = sender.Sign(PingMessage());
  // Everything after the last dot is the signature, so the cases that replace it keep header and
  // payload intact.
  const size_t dot = token.rfind('.');
  struct Case {
    std::string label;
    std::string token;
    std::string verification;
    std::string reason;
  };
  // A DER signature of the right shape: SEQUENCE { INTEGER 1, INTEGER 1 }.
  const std::string der_signature = "MAYCAQECAQE";
  // The first three failures never parse and get their reason from Server::unparsed; the last two
  // parse, and explainInvalid tells them apart by kid. The altered case replaces only the middle
  // segment, keeping header and signature.
  const std::vector<Case> cases = {
      {"valid", token, "valid", ""},
      {"a DER signature", token.substr(0, dot + 1) + der_signature, "invalid", "der-signature"},
      {"a short signature", token.substr(0, dot + 1) + "AAAA", "invalid", "signature-length"},
      {"not a token", "hello", "invalid", "malformed-token"},
      {"another key, another kid", stranger.Sign(PingMessage()), "invalid", "kid-mismatch"},
      {"the payload altered", token.substr(0, token.find('.') + 1) + "e30" + token.substr(token.find('.', token.find('.') + 1)),
       "invalid", "signature-mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    node_->Serve("POST", "/qarv", c.token);
    const frames::Meta meta = node_->frames->List("received", "", 1).at(0);
    EXPECT_EQ(meta.verification, c.verification);
    EXPECT_EQ(meta.verification_reason, c.reason);
    // A detail is given exactly when a reason is.
    EXPECT_EQ(meta.verification_detail.empty(), c.reason.empty()) << meta.verification_detail;
  }
}

}  // namespace
}  // namespace httpapi
