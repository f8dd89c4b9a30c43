// SPDX-License-Identifier: Apache-2.0

// The peer endpoints.

#include <chrono>
#include <optional>
#include <string>

#include "json/json.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/strings.h"
#include "client/client.h"
#include "httpapi/server.h"
#include "peers/peers.h"

namespace httpapi {

namespace {

// The most of a peer request's body that is read.
constexpr size_t kPeerBodyLimit = 64 * 1024;
// How long fetch-key waits for the peer's identity.
constexpr std::chrono::seconds kFetchKeyTimeout{15};

// The peer as the API shows it: every key always present, in this order.
void writePeerJson(base::JsonWriter& json, const peers::Peer& peer) {
  json.BeginObject();
  json.Key("address").String(peer.address);
  json.Key("has_key").Bool(peer.HasKey());
  json.Key("kid").String(peer.kid);
  json.Key("last_seen").String(peer.last_seen.Rfc3339Nano());
  json.Key("name").String(peer.name);
  json.Key("node_id").String(peer.node_id);
  json.Key("public_key_pem").String(peer.public_key_pem);
  // Every key the peer has had, oldest first; the PEMs stay in the file.
  json.Key("key_history").BeginArray();
  for (const peers::KeyRecord& record : peer.key_history) {
    json.BeginObject();
    json.Key("kid").String(record.kid);
    json.Key("source").String(record.source);
    json.Key("first_seen").String(record.first_seen.Rfc3339Nano());
    json.Key("last_seen").String(record.last_seen.Rfc3339Nano());
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// The kid the peer named `name` has now, or empty text.
std::string currentKid(const peers::Store& store, const std::string& name) {
  const std::optional<peers::Peer> peer = store.Get(name);
  return peer ? peer->kid : std::string();
}

void writeNoPeer(Response& w, std::string_view name) {
  writeError(w, 404, "no peer " + base::Quote(name));
}

}  // namespace

void Server::noteKeyChange(std::string_view name, std::string_view from, std::string_view to) const {
  if (from.empty() || to.empty() || from == to) return;
  logger().Print("key of " + std::string(name) + " changed from " + std::string(from) + " to " +
                 std::string(to));
}

void Server::handlePeerList(Response& w, Request& r) {
  base::JsonWriter json;
  json.BeginObject().Key("peers").BeginArray();
  for (const peers::Peer& peer : config_.peers->List()) writePeerJson(json, peer);
  json.EndArray().EndObject();
  writeJSON(w, 200, json);
}

void Server::handlePeerSave(Response& w, Request& r) {
  peers::Peer peer;
  std::string rename;
  base::Status decoded = [&] {
    base::Result<std::string> body = r.ReadBodyMax(kPeerBodyLimit);
    if (!body.ok()) return body.status();
    return json::DecodeFields(*body, {{"name", &peer.name},
                                            {"address", &peer.address},
                                            {"public_key_pem", &peer.public_key_pem},
                                            {"node_id", &peer.node_id},
                                            {"rename", &rename}});
  }();
  if (!decoded.ok()) return writeError(w, 400, "could not read the request: " + decoded.message());

  peer.address = withPort(peer.address);
  const std::string previous_kid =
      currentKid(*config_.peers, rename.empty() ? std::string(base::TrimSpace(peer.name)) : rename);
  base::Result<peers::Peer> saved = config_.peers->Save(rename, std::move(peer));
  if (!saved.ok()) return writeError(w, 400, saved.status());
  noteKeyChange(saved->name, previous_kid, saved->kid);
  reverify();

  base::JsonWriter json;
  json.BeginObject().Key("peer");
  writePeerJson(json, *saved);
  json.Key("previous_kid").String(previous_kid);
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handlePeerDelete(Response& w, Request& r) {
  const std::string name = r.PathValue("name");
  base::Result<bool> removed = config_.peers->Delete(name);
  if (!removed.ok()) return writeError(w, 500, removed.status());
  if (!*removed) return writeNoPeer(w, name);
  reverify();

  base::JsonWriter json;
  json.BeginObject().Key("removed").Bool(true).EndObject();
  writeJSON(w, 200, json);
}

void Server::handleFetchKey(Response& w, Request& r) {
  const std::string name = r.PathValue("name");
  std::optional<peers::Peer> peer = config_.peers->Get(name);
  if (!peer) return writeNoPeer(w, name);
  // An address stored before addresses were checked is not connected to:
  // it may show one host and reach another.
  if (base::Status usable = peers::CheckAddress(peer->address); !usable.ok()) {
    return writeError(w, 400, usable);
  }

  // No lock is held while waiting; the answer goes to the peer as it is
  // when it arrives, not as it was read above.
  const base::Context limit = r.context().WithTimeout(kFetchKeyTimeout);
  const auto [identity, fetched] = config_.client->FetchIdentity(limit, peer->address);
  if (!fetched.ok()) return writeError(w, 502, fetched);

  base::Result<peers::FetchedKey> saved = config_.peers->SetFetchedKey(
      name, peer->address, identity.public_key_pem, identity.label);
  if (!saved.ok()) {
    if (saved.status().Is(peers::kErrNoPeer)) return writeNoPeer(w, name);
    if (saved.status().Is(peers::kErrPeerMoved)) {
      return writeError(w, 409,
                        "peer " + base::Quote(name) + " moved to another address while its key "
                        "was fetched from " + peer->address + "; fetch it again");
    }
    return writeError(w, 400, saved.status());
  }
  noteKeyChange(name, saved->previous_kid, saved->peer.kid);
  reverify();

  base::JsonWriter json;
  json.BeginObject();
  json.Key("fetched").String(identity.label);
  json.Key("peer");
  writePeerJson(json, saved->peer);
  json.Key("previous_kid").String(saved->previous_kid);
  json.EndObject();
  writeJSON(w, 200, json);
}

}  // namespace httpapi
