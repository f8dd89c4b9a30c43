// SPDX-License-Identifier: Apache-2.0

// Sending and receiving frames: the inbound endpoint at which peers deliver
// signed tokens (handleInbound), the send endpoint with which the console
// has the node sign and deliver a message (handleSend and deliver), and the
// automatic replies of an installed Responder (respondTo).

#include <algorithm>
#include <chrono>

#include "base/json_writer.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/thread_annotations.h"
#include "client/client.h"
#include "frames/frames.h"
#include "httpapi/auto_responder.h"
#include "httpapi/server.h"
#include "identity/identity.h"
#include "json/json.h"
#include "jws/jws.h"
#include "peers/peers.h"

namespace httpapi {

namespace {

// Frames and send requests are read up to 1 MiB, which bounds what one
// request can hold in memory.
constexpr size_t kFrameBodyLimit = 1 << 20;
constexpr size_t kSendBodyLimit = 1 << 20;
// An automatic reply's own limit: the inbound request that caused it has
// usually been answered long before the reply is delivered.
constexpr auto kAutoReplyTimeout = std::chrono::seconds(15);

constexpr std::string_view kFromHeader = "X-QARV-From";
constexpr std::string_view kNodeHeader = "X-QARV-Node";

// The body of "POST /api/send".
struct SendRequest {
  std::string peer;
  // The message's JSON text exactly as it stands in the body, so that the
  // signed bytes are the ones the client sent; "null" counts as given.
  std::optional<std::string> message;
  std::string in_reply_to;
};

// Reads the first JSON value of `body` as a send request; text after that
// value is not looked at. `cut` says the client sent more than `body`, so
// that a value running past it is refused as too large rather than as
// incomplete.
base::Result<SendRequest> decodeSendRequest(std::string_view body, bool cut) {
  const size_t start = std::min(body.find_first_not_of(json::kSpace), body.size());
  if (start == body.size()) {
    return cut ? base::Status::Of(kErrBodyTooLarge) : base::Status::Error("EOF");
  }
  const size_t end = json::ValueEnd(body, start);
  if (end == std::string_view::npos) {
    return cut ? base::Status::Of(kErrBodyTooLarge) : base::Status::Error("unexpected EOF");
  }
  SendRequest request;
  base::Status decoded =
      json::DecodeFields(body.substr(start, end - start),
                         {{"peer", &request.peer}, {"in_reply_to", &request.in_reply_to}},
                         {}, {{"message", &request.message}});
  if (!decoded.ok()) return decoded;
  return request;
}

// Up to `limit` bytes of the body, and whether the client sent more.
base::Result<std::pair<std::string, bool>> readBody(const Request& r, size_t limit) {
  base::Result<std::string> whole = r.ReadBodyMax(limit);
  if (whole.ok()) return std::make_pair(std::move(*whole), false);
  if (!whole.status().Is(kErrBodyTooLarge)) return whole.status();
  base::Result<std::string> head = r.ReadBody(limit);
  if (!head.ok()) return head.status();
  return std::make_pair(std::move(*head), true);
}

}  // namespace

// The automatic replies of one Server, each a task on the work pool. The
// destructor cancels the replies still queued or running and waits for
// them, so that none outlives the Server and the stores it uses.
class AutoReplies {
 public:
  explicit AutoReplies(httpserver::WorkPool& pool)
      : pool_(pool), context_(base::Context().WithCancel()) {}
  ~AutoReplies() {
    context_.Cancel();
    base::MutexLock lock(&mu_);
    while (running_ != 0) idle_.Wait(&mu_);
  }
  AutoReplies(const AutoReplies&) = delete;
  AutoReplies& operator=(const AutoReplies&) = delete;

  // Queues `task` on the pool with a context that ends when the Server goes.
  void Start(std::function<void(const base::Context&)> task) {
    {
      base::MutexLock lock(&mu_);
      ++running_;
    }
    auto run = [this, task = std::move(task)] {
      task(context_);
      finished();
    };
    if (!pool_.Submit(std::move(run))) finished();  // the pool is closing
  }

 private:
  void finished() {
    base::MutexLock lock(&mu_);
    if (--running_ == 0) idle_.SignalAll();
  }

  httpserver::WorkPool& pool_;
  const base::Context context_;
  base::Mutex mu_;
  base::CondVar idle_;  // running_ fell to 0
  int running_ GUARDED_BY(mu_) = 0;
};

std::shared_ptr<AutoReplies> NewAutoReplies(httpserver::WorkPool& pool) {
  return std::make_shared<AutoReplies>(pool);
}

void Server::handleInbound(Response& w, Request& r) {
  base::Result<std::string> body = r.ReadBody(kFrameBodyLimit);
  if (!body.ok()) return writeError(w, 400, "could not read the frame: " + body.status().message());
  const std::string text(base::TrimSpace(*body));

  frames::Frame frame;
  frame.direction = frames::kReceived;
  auto [address, source] = senderAddress(r);
  frame.peer.address = std::move(address);
  frame.peer.address_source = source;
  frame.peer.name = config_.peers->NameFor(frame.peer.address);
  frame.peer.node_id = std::string(peers::UsableNodeLabel(r.headers().Get(kNodeHeader)));
  frame.peer.remote_addr = r.remote_addr();
  frame.jwt = text;
  frame.unread = true;
  const std::string label = config_.identity->Label();
  w.Header().Set(kNodeHeader, label);

  base::Result<jws::Token> token = jws::Parse(text);
  if (token.ok()) {
    // Whatever the node takes in, it can send on and save: a payload nested
    // deeper than that is refused like a body that is no token.
    if (base::Status depth = json::Check(token->payload); depth.Is(json::kErrTooDeep)) {
      token = depth.Wrap("payload");
    }
  }
  if (!token.ok()) {
    // Not a token at all: still recorded, so that the operator sees what
    // arrived, but refused.
    SignatureVerdict verdict = unparsed(text, token.status());
    frame.verification = std::move(verdict.verification);
    frame.verification_reason = std::move(verdict.reason);
    frame.verification_detail = std::move(verdict.detail);
    frame.payload = text;
    frame.trans = frames::Transport{400, token.status().message()};
    judge(frame);
    frames::Store::Added added = config_.frames->Add(frame);
    logger().Print("rejected frame from " + r.remote_addr() + ": " +
                   base::Escape(token.status().message()));
    if (!added.status.ok()) {
      logger().Print("frame log: " + added.status.message());
    } else {
      static_cast<frames::Meta&>(frame) = std::move(added.frame);
      respondTo(frame);
    }
    return writeError(w, 400, token.status());
  }

  SignatureVerdict verdict = verify(frame.peer.address, *token);
  frame.verification = std::move(verdict.verification);
  frame.verification_reason = std::move(verdict.reason);
  frame.verification_detail = std::move(verdict.detail);
  frame.payload = std::move(token->payload);
  judge(frame);
  frames::Store::Added added = config_.frames->Add(frame);
  if (!added.status.ok()) {
    // Not in the log, so not taken: the peer hears so and may deliver again.
    logger().Print("frame log: " + added.status.message());
    return writeError(w, 503, added.status);
  }
  static_cast<frames::Meta&>(frame) = std::move(added.frame);
  rememberPeer(frame.peer.address, r.headers().Get(kNodeHeader));
  logger().Print("received " + base::Escape(frame.record_type) + " " +
                 base::Escape(frame.record_direction) + " from " +
                 base::Escape(frame.peer.address) + " (" + frame.verification + ")");
  respondTo(frame);

  base::JsonWriter json;
  json.BeginObject().Key("node").String(label).Key("received").String(frame.id).EndObject();
  writeJSON(w, 202, json);
}

void Server::rememberPeer(std::string_view address, std::string_view node_label) const {
  if (config_.peers->Remember(address, node_label).label_ignored) {
    logger().Print("ignored the node label of " + base::Escape(address) + ": " +
                   std::to_string(base::TrimSpace(node_label).size()) + " bytes, more than " +
                   std::to_string(peers::kMaxNodeLabelBytes));
  }
}

std::pair<std::string, std::string_view> Server::senderAddress(const Request& r) const {
  // An advertised address that is no plain host and port is not taken: it
  // could name one host and lead to another, or break a log line.
  if (std::string advertised = withPort(r.headers().Get(kFromHeader));
      !advertised.empty() && peers::CheckAddress(advertised).ok()) {
    return {std::move(advertised), frames::kAddressAdvertised};
  }
  // The remote port is the sender's outgoing one, never where it listens:
  // an inferred address takes this node's own port.
  const std::optional<base::HostPort> split = base::SplitHostPort(r.remote_addr());
  return {withPort(split ? split->host : r.remote_addr()), frames::kAddressInferred};
}

void Server::handleSend(Response& w, Request& r) {
  base::Result<SendRequest> request = [&]() -> base::Result<SendRequest> {
    base::Result<std::pair<std::string, bool>> body = readBody(r, kSendBodyLimit);
    if (!body.ok()) return body.status();
    return decodeSendRequest(body->first, body->second);
  }();
  if (!request.ok()) {
    return writeError(w, 400, "could not read the request: " + request.status().message());
  }
  const std::string address = withPort(request->peer);
  if (address.empty()) return writeError(w, 400, "no peer address given");
  if (base::Status usable = peers::CheckAddress(address); !usable.ok()) {
    return writeError(w, 400, usable);
  }
  if (!request->message) return writeError(w, 400, "no message given");
  if (base::Status depth = json::Check(*request->message); depth.Is(json::kErrTooDeep)) {
    return writeError(w, 400, "could not read the request: " + depth.message());
  }

  // The request's context: the delivery stops when the console that asked
  // for it goes away.
  Delivery delivery = Send(r.context(), address, request->in_reply_to, *request->message);
  if (!delivery.frame) {
    if (delivery.error.Is(jws::kErrPayloadNotObject)) {
      return writeError(w, 400, "the message is not a JSON object");
    }
    return writeError(w, 500, "signing failed: " + delivery.error.message());
  }
  const frames::Frame& frame = *delivery.frame;
  if (!delivery.logged.ok()) {
    // The peer may have the message, but the node has no record of it: say
    // both, so that nobody takes the answer for a normal send.
    const std::string outcome =
        delivery.error.ok() ? "it was delivered to " + address + " but is not recorded"
                            : "it was not delivered either: " + delivery.error.message();
    return writeError(w, 503, "frame log: " + delivery.logged.message() + "; " + outcome);
  }
  base::JsonWriter json;
  json.BeginObject();
  if (!delivery.error.ok()) json.Key("error").String(delivery.error.message());
  json.Key("frame");
  static_cast<const frames::Meta&>(frame).WriteJson(json);
  json.Key("jwt").String(frame.jwt);
  json.Key("ok").Bool(delivery.error.ok());
  json.Key("transport");
  frame.trans->WriteJson(json);
  json.EndObject();
  writeJSON(w, 200, json);
}

Server::Delivery Server::Send(const base::Context& context, const std::string& address,
                              std::string_view in_reply_to, std::string_view message) {
  return deliver(context, address, frames::kAddressConfigured, in_reply_to, message);
}

Server::Delivery Server::deliver(const base::Context& context, const std::string& address,
                                 std::string_view source, std::string_view in_reply_to,
                                 std::string_view payload) {
  base::Result<std::string> token = config_.identity->Sign(payload);
  if (!token.ok()) return {std::nullopt, token.status(), {}};
  auto [result, sent] = config_.client->Send(context, address, *token);

  frames::Frame frame;
  frame.direction = frames::kSent;
  frame.peer.address = address;
  frame.peer.address_source = source;
  frame.peer.name = config_.peers->NameFor(address);
  frame.peer.node_id = std::string(peers::UsableNodeLabel(result.node_label));
  frame.peer.cert_fingerprint = result.cert_fingerprint;
  frame.in_reply_to = in_reply_to;
  frame.verification = frames::kSelf;
  frame.jwt = std::move(*token);
  frame.payload = payload;
  frame.trans = frames::Transport{result.status, sent.ok() ? "" : sent.message()};
  frame.unread = false;
  judge(frame);
  frames::Store::Added added = config_.frames->Add(frame);
  if (!added.status.ok()) logger().Print("frame log: " + added.status.message());
  static_cast<frames::Meta&>(frame) = std::move(added.frame);
  if (sent.ok()) rememberPeer(address, result.node_label);
  return {std::move(frame), sent, added.status};
}

void Server::respondTo(const frames::Frame& frame) {
  if (!config_.responder) return;
  auto_replies_->Start([this, responder = config_.responder, frame](const base::Context& ended) {
    std::optional<std::string> payload = responder->Respond(frame);
    if (!payload) return;
    const base::Context context = ended.WithTimeout(kAutoReplyTimeout);
    Delivery delivery =
        deliver(context, frame.peer.address, frame.peer.address_source, frame.id, *payload);
    if (delivery.error.ok()) {
      logger().Print("auto-replied " + delivery.frame->record_type + " to " + frame.peer.address);
    } else {
      logger().Print("auto-reply to " + frame.peer.address + ": " + delivery.error.message());
    }
    responder->Replied(frame, delivery.frame ? &*delivery.frame : nullptr, delivery.error);
  });
}

}  // namespace httpapi
