// The frame endpoints and the re-verification of received frames.

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_fields.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "frames/frames.h"
#include "httpapi/server.h"
#include "jws/jws.h"
#include "peers/peers.h"

namespace httpapi {

namespace {

// The most of a verify request's body that is read.
constexpr size_t kVerifyBodyLimit = 64 * 1024;

// The protected header of the frame's token as compact JSON, or nothing when
// the token does not parse.
std::optional<std::string> jwtHeader(const frames::Frame& frame) {
  base::Result<jws::Token> token = jws::Parse(frame.jwt);
  if (!token.ok()) return std::nullopt;
  return base::CompactJson(token->header_raw);
}

// The key the operator pasted into a verify request, or empty text. A body
// that is missing, too long or not the expected JSON gives no key: the
// stored key is used instead.
std::string givenKey(const Request& r) {
  base::Result<std::string> body = r.ReadBodyMax(kVerifyBodyLimit);
  if (!body.ok() || body->empty()) return "";
  std::string pem;
  if (!base::DecodeStringFields(*body, {{"public_key_pem", &pem}}).ok()) return "";
  return std::string(base::TrimSpace(pem));
}

void writeNoFrame(ResponseWriter& w, std::string_view id) {
  writeError(w, 404, "no frame " + base::Quote(id));
}

// Whether `text` contains `needle`, which is in lower case, ignoring the
// case of ASCII letters.
bool containsFolded(std::string_view text, std::string_view needle) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

// Whether a frame is found by a search of the frame list: its record type,
// peer address, name or node label, id or payload contains the text.
bool matchesSearch(const frames::Frame& frame, std::string_view needle) {
  for (std::string_view field : {std::string_view(frame.record_type), std::string_view(frame.peer.address),
                                 std::string_view(frame.peer.name), std::string_view(frame.peer.node_id),
                                 std::string_view(frame.id), std::string_view(frame.payload)}) {
    if (containsFolded(field, needle)) return true;
  }
  return false;
}

}  // namespace

void Server::reverify() {
  // Checking a signature takes about a millisecond: holding the frame
  // store's read lock through thousands of them would hold up every frame
  // arriving meanwhile. So the walk only copies what the checks need, and
  // the checks (which take the peer directory's read lock for each key) run
  // after it; SetVerification, which takes the write lock, comes last.
  struct Received {
    std::string id;
    std::string address;
    std::string jwt;
    frames::Verification verification;
    std::string reason;
    std::string detail;
  };
  std::vector<Received> received;
  config_.frames->Each([&](const frames::Frame& frame) {
    if (frame.direction != frames::kReceived || frame.jwt.empty()) return;
    received.push_back(Received{frame.id, frame.peer.address, frame.jwt, frame.verification,
                                frame.verification_reason, frame.verification_detail});
  });
  for (const Received& frame : received) {
    base::Result<jws::Token> token = jws::Parse(frame.jwt);
    const SignatureVerdict verdict =
        token.ok() ? verify(frame.address, *token) : unparsed(frame.jwt, token.status());
    if (verdict.verification != frame.verification || verdict.reason != frame.reason ||
        verdict.detail != frame.detail) {
      config_.frames->SetVerification(frame.id, verdict.verification, verdict.reason,
                                      verdict.detail);
    }
  }
}

void Server::handleFrameList(ResponseWriter& w, Request& r) {
  const std::string direction = r.Query("direction").value_or("");
  const std::string peer = peers::NormalizeAddress(r.Query("peer").value_or(""));
  const std::string conformance = r.Query("conformance").value_or("");
  const int64_t limit = intParam(r, "limit", 0);
  // Zero and negative limits both mean "all"; List wants an int.
  const int list_limit = limit <= 0 ? 0 : static_cast<int>(std::min<int64_t>(limit, INT_MAX));
  const std::string search = base::AsciiLower(base::TrimSpace(r.Query("search").value_or("")));

  const frames::Store& store = *config_.frames;
  base::JsonWriter json;
  json.BeginObject();
  json.Key("frames").BeginArray();
  if (search.empty()) {
    for (const frames::Meta& meta : store.List(direction, peer, list_limit, conformance)) meta.WriteJson(json);
  } else {
    // A search looks into payloads, which the store's List does not carry,
    // so it walks the stored frames (newest first) with the same filters.
    int listed = 0;
    store.Each([&](const frames::Frame& frame) {
      if (list_limit > 0 && listed >= list_limit) return;
      if (!direction.empty() && frame.direction != direction) return;
      if (!peer.empty() && frame.peer.address != peer) return;
      if (!conformance.empty() && frame.conformance != conformance) return;
      if (!matchesSearch(frame, search)) return;
      static_cast<const frames::Meta&>(frame).WriteJson(json);
      ++listed;
    });
  }
  json.EndArray();
  json.Key("peers").BeginArray();
  for (const frames::PeerStat& stat : store.Peers(direction)) stat.WriteJson(json);
  json.EndArray();
  json.Key("total").Int(static_cast<int64_t>(store.Len()));
  json.Key("unread").Int(store.UnreadCount());
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handleFrame(ResponseWriter& w, Request& r) {
  const std::string id = r.PathValue("id");
  const std::optional<frames::Frame> frame = config_.frames->Get(id);
  if (!frame) return writeNoFrame(w, id);

  base::JsonWriter json;
  json.BeginObject();
  json.Key("frame");
  frame->WriteJson(json);
  if (const std::optional<std::string> header = jwtHeader(*frame)) {
    json.Key("jwt_header").Raw(*header);
  }
  if (frame->direction == frames::kReceived && frame->record_direction == "request") {
    if (const std::optional<std::string> schema =
            config_.catalog->ResponseSchemaFor(frame->record_type)) {
      json.Key("reply_schema").String(*schema);
    }
  }
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handleMarkAllRead(ResponseWriter& w, Request& r) {
  const int changed = config_.frames->MarkAllRead();
  base::JsonWriter json;
  json.BeginObject();
  json.Key("changed").Int(changed);
  json.Key("unread").Int(config_.frames->UnreadCount());
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handleMarkRead(ResponseWriter& w, Request& r) {
  const bool changed = config_.frames->MarkRead(r.PathValue("id"));
  base::JsonWriter json;
  json.BeginObject();
  json.Key("changed").Bool(changed);
  json.Key("unread").Int(config_.frames->UnreadCount());
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handleVerifyFrame(ResponseWriter& w, Request& r) {
  const std::string id = r.PathValue("id");
  const std::optional<frames::Frame> frame = config_.frames->Get(id);
  if (!frame) return writeNoFrame(w, id);
  const std::string pem = givenKey(r);

  // `reason` and `reason_detail` explain an "invalid" or "no-key" verdict
  // (see verify.cc); they are answered and stored with it, left out when
  // empty.
  const auto answer = [&](std::string_view verification, std::string_view detail,
                          const std::string* kid, std::string_view reason = {},
                          std::string_view reason_detail = {}) {
    config_.frames->SetVerification(id, verification, reason, reason_detail);
    base::JsonWriter json;
    json.BeginObject();
    json.Key("detail").String(detail);
    if (kid != nullptr) json.Key("kid").String(*kid);
    if (!reason.empty()) json.Key("reason").String(reason);
    if (!reason_detail.empty()) json.Key("reason_detail").String(reason_detail);
    json.Key("verification").String(verification);
    json.EndObject();
    writeJSON(w, 200, json);
  };

  base::Result<jws::Token> token = jws::Parse(frame->jwt);
  if (!token.ok()) {
    const SignatureVerdict verdict = unparsed(frame->jwt, token.status());
    if (frame->direction == frames::kSent) {
      return answer(frames::kSelf, "this node signed the frame", nullptr);
    }
    return answer(frames::kInvalid, token.status().message(), nullptr, verdict.reason,
                  verdict.detail);
  }

  std::string_view verification;
  std::string_view detail;
  SignatureVerdict reasoned;  // the reason, for a check against the stored key
  if (!pem.empty()) {
    base::Result<jws::PublicKey> key = jws::ParsePublicKeyPEM(pem);
    if (!key.ok()) return writeError(w, 400, key.status());
    if (token->Verify(*key).ok()) {
      verification = frames::kValid;
      detail = "the signature matches the given key";
    } else {
      verification = frames::kInvalid;
      detail = "the signature does not match the given key";
    }
  } else {
    reasoned = verify(frame->peer.address, *token);
    verification = reasoned.verification;
    detail = verification == frames::kNoKey ? "no public key is configured for this peer"
             : verification == frames::kValid ? "the signature matches the stored key"
                                              : "the signature does not match the stored key";
  }
  if (frame->direction == frames::kSent) {
    return answer(frames::kSelf, "this node signed the frame", &token->header.kid);
  }
  answer(verification, detail, &token->header.kid, reasoned.reason, reasoned.detail);
}

}  // namespace httpapi
