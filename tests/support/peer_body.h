// SPDX-License-Identifier: Apache-2.0

// For tests: the body a client sends to PUT /api/peers.

#ifndef QARV_TESTS_SUPPORT_PEER_BODY_H_
#define QARV_TESTS_SUPPORT_PEER_BODY_H_

#include <string>
#include <string_view>

#include "base/json_writer.h"

namespace testsupport {

// Members given empty are left out, which the API reads as empty.
inline std::string PeerBody(std::string_view name, std::string_view address,
                            std::string_view public_key_pem = "", std::string_view node_id = "",
                            std::string_view rename = "") {
  base::JsonWriter json;
  json.BeginObject();
  json.Key("name").String(name);
  json.Key("address").String(address);
  if (!public_key_pem.empty()) json.Key("public_key_pem").String(public_key_pem);
  if (!node_id.empty()) json.Key("node_id").String(node_id);
  if (!rename.empty()) json.Key("rename").String(rename);
  json.EndObject();
  return json.Take();
}

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_PEER_BODY_H_
