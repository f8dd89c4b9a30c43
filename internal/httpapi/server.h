// SPDX-License-Identifier: Apache-2.0

// The node's HTTP API: the configuration start-up hands over, and the Server
// that owns the request router with every route of the node.
//
// A Server is built once by New and never changed afterwards, so handlers
// read it and its Config without a lock; all mutable state lives in the
// stores, each behind its own lock. Any number of handlers run at once.
//
// Handlers are grouped one file per concern (exchange.cc, frames.cc,
// events.cc, peers.cc, identity.cc, records.cc, validate.cc); each is a
// private method of Server named handle<Resource>, taking the reply (a
// Response value it fills) and the request, and answers its own errors with
// writeError. Most answer at once, on the connection; those that wait for a
// peer or on long work (a send, fetching a key, a peer change with its
// re-verification, a search of the frames) are marked so in the route table
// and run on the HTTPS server's work pool. The event stream answers with a
// stream whose pieces come from the frame store's events.

#ifndef QARV_HTTPAPI_SERVER_H_
#define QARV_HTTPAPI_SERVER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/logger.h"
#include "base/one_run_at_a_time.h"
#include "base/result.h"
#include "base/timestamp.h"
#include "embed/tree.h"
#include "frames/frame.h"
#include "httpapi/http_types.h"
#include "httpapi/json_reply.h"
#include "httpapi/router.h"
#include "httpserver/work_pool.h"

// The stores and services the handlers use, owned by start-up.
namespace identity { class Identity; }
namespace catalog { class Catalog; }
namespace frames { class Store; }
namespace peers { class Store; struct Peer; }
namespace records { class Store; }
namespace client { class Client; }
namespace jws { class Token; }

namespace httpapi {

// Automatic replies to received frames; the node installs none, set-up hooks
// may. Its contract is that of the frame exchange (exchange.cc).
class Responder;

// The tasks of the automatic replies of one Server (exchange.cc).
class AutoReplies;
std::shared_ptr<AutoReplies> NewAutoReplies(httpserver::WorkPool& pool);

// The most event streams open at once. Each holds a connection for as long
// as its console stays, so beyond this many a newcomer is answered 503 and
// the connection slots stay free for peers delivering frames.
inline constexpr int kMaxEventStreams = 256;


struct Config {
  // This node's key, kid, fingerprint, certificate, node type and id.
  const identity::Identity* identity = nullptr;
  // Schemas and examples carried in the program.
  const catalog::Catalog* catalog = nullptr;
  // Sent and received frames, read state, events.
  frames::Store* frames = nullptr;
  // Known peers, their addresses and keys.
  peers::Store* peers = nullptr;
  // Saved records per schema.
  records::Store* records = nullptr;
  // Delivers frames to peers and fetches their identities.
  client::Client* client = nullptr;
  // The normalised host:port at which peers reach this node.
  std::string advertise;
  // The normalised host:port offered to the console as its default target.
  std::string default_peer;
  // The node's own port; withPort adds it to addresses without one.
  int default_port = 0;
  // Where handlers log: the node's logger. Required.
  base::Logger* logger = nullptr;
  // When the node started; New sets the current time when zero.
  base::Timestamp started;
  // The tree served at "/"; the console carried in the program when unset.
  std::optional<embed::Tree> web;
  // Adds routes of its own; called once by New after the API routes and
  // before the catch-all for the console's files.
  std::function<base::Status(Router&)> routes;
  // Automatic replies to received frames; none when null.
  std::shared_ptr<Responder> responder;
  // Where automatic replies run; the one the HTTPS server runs waiting
  // handlers on. New makes a pool of the Server's own when null.
  httpserver::WorkPool* work_pool = nullptr;
};

class Server {
 public:
  // Applies the defaults above, registers every route and brings the stored
  // verification of received frames up to date. Fails when a route cannot be
  // registered (an error of the `routes` hook included), when a pool of its
  // own is needed and cannot be started, or without a logger.
  static base::Result<std::unique_ptr<Server>> New(Config config);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The request router, for the HTTPS server: routes a request from its
  // header alone. Valid while the Server lives.
  httpserver::Dispatcher Handler() const;

  const Config& config() const { return config_; }

  // `address` normalised as the peer directory does, with DefaultPort added
  // when it has no port ("host" -> "host:8443", "::1" -> "[::1]:8443");
  // empty text when nothing is left of it.
  std::string withPort(std::string_view address) const;

  // A sent frame as recorded, or nothing when signing failed; `error` is the
  // signing error, else the delivery error (ok when the peer took it);
  // `logged` the error of recording the frame (ok when it is in the log).
  struct Delivery {
    std::optional<frames::Frame> frame;
    base::Status error;
    base::Status logged;
  };
  // What POST /api/send does once it has read its request: signs `message`,
  // delivers it to `address` (a withPort address) and records the sent
  // frame, which answers `in_reply_to` when that is not empty.
  Delivery Send(const base::Context& context, const std::string& address,
                std::string_view in_reply_to, std::string_view message);

 private:
  Server(Config config, std::unique_ptr<httpserver::WorkPool> own_pool);

  base::Status routes();
  base::Logger& logger() const { return *config_.logger; }

  // Recomputes the verification of received frames against the peer keys
  // known now (frames.cc). Runs one at a time: a call made while one runs
  // returns after the next run, which it may share with other callers.
  void reverify();
  // A signature verdict with its reason (frames::kReason...) and a sentence
  // naming the keys, both empty for "valid" and "self".
  struct SignatureVerdict {
    std::string verification;
    std::string reason;
    std::string detail;
  };
  // The verdict on `token` from the peer at `address`: "no-key" when the
  // peer directory holds no key for it, else "valid" or "invalid" by the
  // signature. Shared by the inbound path and reverify (verify.cc).
  SignatureVerdict verify(std::string_view address, const jws::Token& token) const;
  // The reason a token that parsed fails the stored key of `peer`: signed
  // by one of its earlier keys, naming another kid, or altered.
  static SignatureVerdict explainInvalid(const peers::Peer& peer, const jws::Token& token);
  // The verdict on a token that does not parse: "invalid", with the reason.
  static SignatureVerdict unparsed(std::string_view jwt, const base::Status& error);

  // validate.cc: the conformance verdict of a frame about to be added, and
  // the validation endpoint.
  void judge(frames::Frame& frame) const;
  void handleValidate(Response& w, Request& r);
  // exchange.cc
  void handleInbound(Response& w, Request& r);
  // Waits for the peer: runs on the work pool.
  void handleSend(Response& w, Request& r);
  // Signs `payload`, delivers it to `address` and records the sent frame.
  Delivery deliver(const base::Context& context, const std::string& address,
                   std::string_view source, std::string_view in_reply_to,
                   std::string_view payload);
  // Notes in the peer directory that a frame was exchanged with `address`,
  // whose node announced `node_label`; logs a label ignored for its length,
  // once a peer.
  void rememberPeer(std::string_view address, std::string_view node_label) const;
  // The address the sender of `r` is reached at, and how it was learned
  // ("advertised" or "inferred").
  std::pair<std::string, std::string_view> senderAddress(const Request& r) const;
  // Starts the automatic reply to a received frame when a Responder is
  // installed; returns at once.
  void respondTo(const frames::Frame& frame);
  // identity.cc
  void handleIdentity(Response& w, Request& r);
  // records.cc: catalogue, examples, schemas and saved records
  void handleCatalog(Response& w, Request& r);
  void handleExample(Response& w, Request& r);
  void handleSchema(Response& w, Request& r);
  void handleScenarioSchema(Response& w, Request& r);
  void handleRecordList(Response& w, Request& r);
  void handleRecordRead(Response& w, Request& r);
  void handleRecordSave(Response& w, Request& r);
  void handleRecordDelete(Response& w, Request& r);
  // Before a record's body is read: 404 for a schema the catalogue lacks.
  std::optional<Response> refuseUnknownSchema(const Request& r) const;
  // frames.cc
  // Whether a frame list request searches the frames' texts: a search reads
  // every message held, and runs on the work pool, whereas a page by
  // direction and peer answers at once.
  static bool searchesFrames(const Request& r);
  void handleFrameList(Response& w, Request& r);
  void handleFrame(Response& w, Request& r);
  void handleMarkAllRead(Response& w, Request& r);
  void handleMarkRead(Response& w, Request& r);
  void handleVerifyFrame(Response& w, Request& r);
  // peers.cc; all but the list re-verify or wait for the peer, and run on
  // the work pool.
  // Logs that the key of the peer `name` was replaced by another one.
  void noteKeyChange(std::string_view name, std::string_view from, std::string_view to) const;
  void handlePeerList(Response& w, Request& r);
  void handlePeerSave(Response& w, Request& r);
  void handlePeerDelete(Response& w, Request& r);
  void handleFetchKey(Response& w, Request& r);
  // events.cc
  void handleEvents(Response& w, Request& r);

  // Constant after construction.
  Config config_;
  Router router_;
  // Re-verifications, run one at a time (see reverify).
  base::OneRunAtATime reverifications_;
  // A pool of the Server's own when the configuration names none.
  std::unique_ptr<httpserver::WorkPool> own_pool_;
  // Event streams open now, counted by the streams themselves, which may
  // end after the Server has stopped routing.
  std::shared_ptr<std::atomic<int>> open_streams_ = std::make_shared<std::atomic<int>>(0);
  // The automatic replies still running. Declared last so that it is
  // destroyed first: its destructor cancels them and waits for them while
  // the configuration they use is still alive.
  std::shared_ptr<AutoReplies> auto_replies_;
};


}  // namespace httpapi

#endif  // QARV_HTTPAPI_SERVER_H_
