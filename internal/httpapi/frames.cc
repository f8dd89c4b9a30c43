// SPDX-License-Identifier: Apache-2.0

// The frame endpoints and the re-verification of received frames.

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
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
  return json::Compact(token->header_raw);
}

// The key the operator pasted into a verify request, or empty text. A body
// that is missing, too long or not the expected JSON gives no key: the
// stored key is used instead.
std::string givenKey(const Request& r) {
  base::Result<std::string> body = r.ReadBodyMax(kVerifyBodyLimit);
  if (!body.ok() || body->empty()) return "";
  std::string pem;
  if (!json::DecodeFields(*body, {{"public_key_pem", &pem}}).ok()) return "";
  return std::string(base::TrimSpace(pem));
}

void writeNoFrame(Response& w, std::string_view id) {
  writeError(w, 404, "no frame " + base::Quote(id));
}

// A text search param, trimmed and in lower case.
std::string searchParam(const Request& r, std::string_view name) {
  return base::AsciiLower(base::TrimSpace(r.Query(name).value_or("")));
}

// The frames a query by direction and peer alone asks for. The store lists
// those from its indexes, so a page costs what it holds, and the statistics
// count them; a frame added between the two may be listed and not counted.
// The statistics know nothing of verdicts: a query by conformance walks.
frames::ListPage indexedFrames(const frames::Store& store, const frames::ListQuery& query,
                               const std::vector<frames::PeerStat>& stats) {
  frames::ListPage page;
  const int limit = static_cast<int>(std::min<int64_t>(query.limit, INT_MAX));
  page.frames = store.List(query.direction, query.peer, limit);
  for (const frames::PeerStat& stat : stats) {
    if (query.peer.empty() || stat.address == query.peer) page.matched += stat.count;
  }
  return page;
}

}  // namespace

void Server::reverify() {
  // Checking every received frame is the costliest thing a request can ask
  // for, and every change of a peer asks for it: one runs at a time, and the
  // changes made while it runs share the next.
  reverifications_.Run([this] {
    // Only the ids are collected under the frame store's lock; each token is
    // copied when its turn comes and checked with no lock held, so that a
    // run holds one token at a time and frames arriving meanwhile are not
    // held up by a thousand signature checks.
    std::vector<std::string> received;
    config_.frames->Each([&](const frames::Frame& frame) {
      if (frame.direction == frames::kReceived && !frame.jwt.empty()) received.push_back(frame.id);
    });
    for (const std::string& id : received) {
      std::string address;
      std::string jwt;
      SignatureVerdict current;
      const bool held = config_.frames->With(id, [&](const frames::Frame& frame) {
        address = frame.peer.address;
        jwt = frame.jwt;
        current = {frame.verification, frame.verification_reason, frame.verification_detail};
      });
      if (!held) continue;  // it left memory meanwhile
      base::Result<jws::Token> token = jws::Parse(jwt);
      const SignatureVerdict verdict =
          token.ok() ? verify(address, *token) : unparsed(jwt, token.status());
      if (verdict.verification != current.verification || verdict.reason != current.reason ||
          verdict.detail != current.detail) {
        config_.frames->SetVerification(id, verdict.verification, verdict.reason,
                                        verdict.detail);
      }
    }
  });
}

bool Server::searchesFrames(const Request& r) {
  return !searchParam(r, "search").empty() || !searchParam(r, "log_search").empty();
}

void Server::handleFrameList(Response& w, Request& r) {
  frames::ListQuery query;
  query.direction = r.Query("direction").value_or("");
  query.peer = peers::NormalizeAddress(r.Query("peer").value_or(""));
  query.search = searchParam(r, "search");
  query.log_search = searchParam(r, "log_search");
  query.conformance = r.Query("conformance").value_or("");
  query.before = r.Query("before").value_or("");
  query.after = r.Query("after").value_or("");
  // Zero, negative and unreadable numbers mean no offset and no limit.
  query.offset = std::max<int64_t>(intParam(r, "offset", 0), 0);
  query.limit = std::max<int64_t>(intParam(r, "limit", 0), 0);

  const frames::Store& store = *config_.frames;
  const std::vector<frames::PeerStat> stats = store.Peers(query.direction);
  const bool by_index = query.search.empty() && query.log_search.empty() && query.conformance.empty() &&
                        query.before.empty() && query.after.empty() && query.offset == 0;
  const frames::ListPage page = by_index ? indexedFrames(store, query, stats) : store.Query(query);
  if (page.missing) return writeNoFrame(w, *page.missing);

  base::JsonWriter json;
  json.BeginObject();
  json.Key("frames").BeginArray();
  for (const frames::Meta& meta : page.frames) meta.WriteJson(json);
  json.EndArray();
  json.Key("matched").Int(page.matched);
  json.Key("peers").BeginArray();
  for (const frames::PeerStat& stat : stats) stat.WriteJson(json);
  json.EndArray();
  json.Key("total").Int(static_cast<int64_t>(store.Len()));
  json.Key("unread").Int(store.UnreadCount());
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handleFrame(Response& w, Request& r) {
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

void Server::handleMarkAllRead(Response& w, Request& r) {
  const int changed = config_.frames->MarkAllRead();
  base::JsonWriter json;
  json.BeginObject();
  json.Key("changed").Int(changed);
  json.Key("unread").Int(config_.frames->UnreadCount());
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handleMarkRead(Response& w, Request& r) {
  const bool changed = config_.frames->MarkRead(r.PathValue("id"));
  base::JsonWriter json;
  json.BeginObject();
  json.Key("changed").Bool(changed);
  json.Key("unread").Int(config_.frames->UnreadCount());
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handleVerifyFrame(Response& w, Request& r) {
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
