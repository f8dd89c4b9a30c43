// SPDX-License-Identifier: Apache-2.0

// The identity endpoint.

#include "base/json_writer.h"
#include "frames/frames.h"
#include "httpapi/server.h"
#include "identity/identity.h"
#include "peers/peers.h"
#include "records/records.h"

namespace httpapi {

// People and peers read the same object; peers take over "public_key_pem"
// and "label". The private key is named by its path only.
void Server::handleIdentity(Response& w, Request& r) {
  // Nothing from the request r is read: the answer comes from config_ and its identity alone, and
  // between calls only the frame counters are expected to move.
  const identity::Identity& id = *config_.identity;
  base::JsonWriter json;
  // Keys go out in alphabetical order, top level and inside "files" alike; the tests compare the
  // whole body byte for byte, so adding or reordering a key breaks them.
  json.BeginObject();
  json.Key("advertise").String(config_.advertise);
  json.Key("alg").String("ES384");
  json.Key("cert_not_after").String(id.cert_not_after.Rfc3339Nano());
  json.Key("default_peer").String(config_.default_peer);
  // "files" holds paths only, so the private key shows up as key_path and never as its contents.
  json.Key("files").BeginObject();
  json.Key("cert").String(id.cert_path);
  json.Key("frames").String(config_.frames->LogPath());
  json.Key("key").String(id.key_path);
  json.Key("node").String(id.node_path);
  json.Key("peers").String(config_.peers->Path());
  json.Key("records").String(config_.records->Dir());
  json.EndObject();
  json.Key("fingerprint").String(id.fingerprint);
  json.Key("frames").Int(static_cast<int64_t>(config_.frames->Len()));
  json.Key("kid").String(id.kid);
  json.Key("label").String(id.Label());
  json.Key("node_id").String(id.node_id);
  json.Key("node_type").String(id.node_type);
  json.Key("public_key_pem").String(id.public_key_pem);
  json.Key("short_kid").String(id.ShortKid());
  json.Key("started").String(config_.started.Rfc3339Nano());
  json.Key("unread").Int(config_.frames->UnreadCount());
  json.EndObject();
  // writeJSON appends the line feed and sets the JSON Content-Type and "no-store" headers.
  writeJSON(w, 200, json);
}

}  // namespace httpapi
