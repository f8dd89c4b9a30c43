// SPDX-License-Identifier: Apache-2.0

// For tests and benchmarks: a whole node in a temporary data directory
// (identity, catalogue, frame store, peer directory, record store, client and
// the API Server), asked through its router without sockets, and the keys
// peers sign with. Free of GoogleTest so that benchmark programs can use it
// too.

#ifndef QARV_TESTS_SUPPORT_TEST_NODE_H_
#define QARV_TESTS_SUPPORT_TEST_NODE_H_

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/data_files.h"
#include "base/files.h"
#include "base/logger.h"
#include "base/timestamp.h"
#include "catalog/catalog.h"
#include "client/client.h"
#include "frames/frames.h"
#include "httpapi/auto_responder.h"
#include "httpapi/server.h"
#include "httpserver/work_pool.h"
#include "identity/identity.h"
#include "jws/jws.h"
#include "peers/peers.h"
#include "records/records.h"
#include "tests/support/ping_message.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// 2026-12-14T10:46:02Z, a fixed time for frames and start-up.
inline base::Timestamp FixedTime(int seconds_later = 0) {
  return base::Timestamp::FromUnix(1797245162 + seconds_later, 0, 0);
}

// A peer's signing key with its public PEM and kid.
struct PeerKey {
  jws::PrivateKey key;
  std::string pem;
  std::string kid;

  // Key generation and signing fail only when OpenSSL itself is broken;
  // nothing can be measured or tested then, so both abort.
  static PeerKey Generate() {
    PeerKey out;
    base::Result<jws::PrivateKey> key = jws::GenerateKey();
    if (!key.ok()) std::abort();
    out.key = *key;
    out.pem = *jws::EncodePublicKeyPEM(out.key.Public());
    out.kid = *jws::Kid(out.key.Public());
    return out;
  }

  std::string Sign(std::string_view payload) const {
    base::Result<std::string> token = jws::Sign(payload, key, kid);
    if (!token.ok()) std::abort();
    return *token;
  }
};

struct NodeOptions {
  std::string node_type = "CSU";
  std::string node_id = "0001";
  int port = 8443;
  std::string advertise = "node.test:8443";
  std::string default_peer = "peer.test:8443";
  std::shared_ptr<httpapi::Responder> responder;
  // The peer file the node finds at start, as an earlier build may have
  // left it; none when empty.
  std::string peer_file;
  // What the frames held in memory may take (--frame-memory).
  size_t frame_memory = frames::kDefaultMemoryBudget;
};

class TestNode {
 public:
  // A node in a fresh temporary directory, or the error of the part that
  // could not be built.
  static base::Result<std::unique_ptr<TestNode>> Make(NodeOptions options = {}) {
    std::unique_ptr<TestNode> node(new TestNode());
    if (base::Status built = node->build(std::move(options)); !built.ok()) return built;
    return node;
  }

  ~TestNode() {
    server.reset();
    if (frames) (void)frames->Close();
  }

  // Routes one request through the server's router and answers it on this
  // thread, whether its route answers at once or waits.
  httpapi::Response Serve(std::string method, std::string target, std::string body = "") {
    httpapi::Request::Parts parts;
    parts.method = std::move(method);
    parts.target = std::move(target);
    parts.body = std::move(body);
    parts.remote_addr = "127.0.0.1:50000";
    return Serve(std::move(parts));
  }

  // Routes a request given in full (headers, remote address, and the
  // context a waiting handler gets). A target Request::Make refuses is
  // answered with nothing (status 0).
  httpapi::Response Serve(httpapi::Request::Parts parts) {
    base::Result<httpapi::Request> request = httpapi::Request::Make(std::move(parts));
    if (!request.ok()) return httpapi::Response();
    httpserver::Route route = server->Handler()(*request);
    return route.handler(*request);
  }

  // The lines logged so far, without their date and time.
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_lines_;
  }
  bool Logged(const std::string& line) {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // A frame with `id`, exchanged with `address`, one second after the
  // frame stored last.
  frames::Frame NextFrame(std::string id, std::string_view direction, std::string address,
                          std::string_view address_source) {
    frames::Frame frame;
    frame.id = std::move(id);
    frame.ts = FixedTime(static_cast<int>(frames->Len()));
    frame.direction = std::string(direction);
    frame.peer.address = std::move(address);
    frame.peer.address_source = std::string(address_source);
    return frame;
  }

  // Adds a frame received from `address` carrying `token`, with a fixed id
  // and time, as the inbound endpoint records it.
  frames::Meta AddReceived(std::string id, std::string address, std::string token,
                           std::string payload, std::string verification = "no-key") {
    frames::Frame frame = NextFrame(std::move(id), frames::kReceived, std::move(address),
                                    frames::kAddressAdvertised);
    frame.jwt = std::move(token);
    frame.payload = std::move(payload);
    frame.verification = std::move(verification);
    frame.unread = true;
    return frames->Add(std::move(frame)).frame;
  }

  // Adds a frame this node sent to `address`, signed with its own key.
  frames::Meta AddSent(std::string id, std::string address) {
    frames::Frame frame = NextFrame(std::move(id), frames::kSent, std::move(address),
                                    frames::kAddressConfigured);
    frame.payload = PingMessage();
    frame.jwt = *identity.Sign(frame.payload);
    frame.verification = frames::kSelf;
    frame.trans = frames::Transport{202, ""};
    return frames->Add(std::move(frame)).frame;
  }

  // Goes last, once every store has closed its files in it.
  TempDir temp_dir{"qarv-node"};
  const std::string dir = temp_dir.path();
  // Declared before the stores and the server so that it goes after them:
  // the server's automatic replies run on it.
  std::unique_ptr<httpserver::WorkPool> work_pool;
  identity::Identity identity;
  std::optional<catalog::Catalog> catalog;
  std::unique_ptr<frames::Store> frames;
  std::unique_ptr<peers::Store> peers;
  std::unique_ptr<records::Store> records;
  std::unique_ptr<client::Client> client;
  base::Logger logger{[this](std::string_view line) {
    std::lock_guard<std::mutex> lock(log_mu_);
    log_lines_.emplace_back(line.substr(20, line.size() - 21));  // date, time, line feed
  }};
  std::unique_ptr<httpapi::Server> server;

 private:
  TestNode() = default;

  std::mutex log_mu_;
  std::vector<std::string> log_lines_;

  base::Status build(NodeOptions options) {
    base::Result<std::unique_ptr<httpserver::WorkPool>> pool = httpserver::WorkPool::Start(2);
    if (!pool.ok()) return pool.status();
    work_pool = std::move(*pool);

    base::Result<identity::Identity> loaded = identity::LoadOrCreate(
        {.dir = base::JoinPath(dir, "data"),
         .node_type = options.node_type,
         .node_id = options.node_id,
         .default_node_type = "CSU"});
    if (!loaded.ok()) return loaded.status();
    identity = std::move(*loaded);
    base::Result<catalog::Catalog> loaded_catalog = catalog::Catalog::Load();
    if (!loaded_catalog.ok()) return loaded_catalog.status();
    catalog.emplace(std::move(*loaded_catalog));
    base::Result<std::unique_ptr<frames::Store>> frame_store =
        frames::Store::Open(base::JoinPath(identity.dir, base::kFrameLogFile),
                            frames::kDefaultLogTail, options.frame_memory);
    if (!frame_store.ok()) return frame_store.status();
    frames = std::move(*frame_store);
    const std::string peer_path = base::JoinPath(identity.dir, base::kPeerFile);
    if (!options.peer_file.empty()) {
      if (base::Status written = base::WriteFile(peer_path, options.peer_file, 0644);
          !written.ok()) {
        return written;
      }
    }
    base::Result<std::unique_ptr<peers::Store>> peer_store = peers::Store::Open(peer_path);
    if (!peer_store.ok()) return peer_store.status();
    peers = std::move(*peer_store);
    base::Result<std::unique_ptr<records::Store>> record_store =
        records::Store::Open(base::JoinPath(identity.dir, base::kRecordsDir), catalog->Examples());
    if (!record_store.ok()) return record_store.status();
    records = std::move(*record_store);
    client = client::Client::New(/*insecure_peers=*/true, options.advertise, identity.Label());

    httpapi::Config config;
    config.identity = &identity;
    config.catalog = &*catalog;
    config.frames = frames.get();
    config.peers = peers.get();
    config.records = records.get();
    config.client = client.get();
    config.advertise = options.advertise;
    config.default_peer = options.default_peer;
    config.default_port = options.port;
    config.logger = &logger;
    config.started = FixedTime();
    config.responder = std::move(options.responder);
    config.work_pool = work_pool.get();
    base::Result<std::unique_ptr<httpapi::Server>> built = httpapi::Server::New(std::move(config));
    if (!built.ok()) return built.status();
    server = std::move(*built);
    return base::Status::Ok();
  }
};

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_TEST_NODE_H_
