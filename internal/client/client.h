// SPDX-License-Identifier: Apache-2.0

// The node's only way of talking to other nodes: delivering a signed token to
// a peer's inbound endpoint (Send) and fetching a peer's published identity
// (FetchIdentity), over HTTPS with libcurl.
//
// TLS 1.2 or later. Without insecure_peers a peer's certificate must chain to
// a root the system trusts and name the address's host, so a node's
// self-signed certificate is refused in the handshake; with it any
// certificate is taken. Each whole exchange (connect, handshake, request,
// answer) has one limit of 15 seconds, on top of the caller's context, which
// stops the exchange at once when it is cancelled. Connections are kept and
// reused between exchanges; proxy settings come from the environment
// (https_proxy, no_proxy, ...) as libcurl reads them; redirects are not
// followed. A Client is safe for concurrent use and logs nothing.

#ifndef QARV_CLIENT_CLIENT_H_
#define QARV_CLIENT_CLIENT_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "base/status.h"

namespace client {

// Whole-exchange limit.
inline constexpr std::chrono::seconds kExchangeTimeout{15};
// How much of a peer's answer to a delivered frame is read.
inline constexpr size_t kSendAnswerLimit = 8 * 1024;
// How much of an identity answer is read.
inline constexpr size_t kIdentityLimit = 64 * 1024;

// What Send learned from an exchange that produced an answer.
struct SendResult {
  int status = 0;                // HTTP status; 0 when no answer arrived
  std::string node_label;        // the answer's "X-QARV-Node", or empty
  std::string cert_fingerprint;  // of the peer's first certificate, or empty

  bool OK() const { return status >= 200 && status <= 299; }
};

// A peer's identity as its identity endpoint publishes it; absent keys leave
// their fields empty.
struct Identity {
  std::string node_type;       // "node_type"
  std::string node_id;         // "node_id"
  std::string label;           // "label"
  std::string advertise;       // "advertise"
  std::string public_key_pem;  // "public_key_pem"
  std::string kid;             // "kid"
  std::string fingerprint;     // "fingerprint"
  std::string alg;             // "alg"
};

class Client {
 public:
  // `advertise` is sent as "X-QARV-From" and `node_label` as "X-QARV-Node"
  // with every delivered frame, each only when not empty.
  static std::unique_ptr<Client> New(bool insecure_peers, std::string advertise,
                                     std::string node_label);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Posts `token` to https://<address>/qarv. When an answer arrives: its
  // SendResult, with no error for 2xx and "client: <address> rejected the frame:
  // <status line>" otherwise. When none does (refused, TLS failure, time
  // limit, cancellation): status 0 and "client: send to <address>: <cause>";
  // a cancelled or expired context gives its own error as the cause. At most
  // kSendAnswerLimit bytes of the answer are read.
  std::pair<SendResult, base::Status> Send(const base::Context& context,
                                           std::string_view address,
                                           std::string_view token) const;

  // Gets https://<address>/api/identity, without the headers of Send. On
  // success the Identity and no error. When the identity has no public key,
  // the rest of it together with "client: <address> published no public
  // key". Every other failure gives an empty Identity and one of "client:
  // fetch identity from %s: %w", "client: %s answered %s", "client: read
  // identity from %s: %w", "client: %s did not return a QARV identity: %w".
  // At most kIdentityLimit bytes of the answer are read.
  std::pair<Identity, base::Status> FetchIdentity(const base::Context& context,
                                                  std::string_view address) const;

  const std::string& advertise() const { return advertise_; }
  const std::string& node_label() const { return node_label_; }

 private:
  struct Pool;
  struct Exchange;

  Client(bool insecure_peers, std::string advertise, std::string node_label);
  // Runs one exchange on a pooled handle; fills `exchange` and returns the
  // transport error when no complete answer arrived.
  base::Status perform(const base::Context& context, Exchange& exchange) const;

  // Constant after construction.
  const bool insecure_peers_;
  const std::string advertise_;
  const std::string node_label_;
  std::unique_ptr<Pool> pool_;  // safe for concurrent use
};

// "https://" + the trimmed address + path; "client: no peer address given"
// when nothing is left of the address.
base::Result<std::string> endpoint(std::string_view address, std::string_view path);

}  // namespace client

#endif  // QARV_CLIENT_CLIENT_H_
