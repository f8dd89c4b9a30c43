// SPDX-License-Identifier: Apache-2.0

// Who may use what on the node's port.
//
// Peers need two routes: "POST /qarv" to deliver frames and "GET
// /api/identity" to fetch the node's key; those answer everyone. The console
// and the rest of the API sign with the node's key and change its peers and
// records, so they answer loopback clients only, unless the operator names
// further addresses or networks. Besides, a state-changing API request (POST,
// PUT or DELETE under /api/) that a browser sends from a page of another
// origin is refused, so that a web site the operator visits cannot have the
// node sign and send whatever it likes.

#ifndef QARV_HTTPAPI_ACCESS_H_
#define QARV_HTTPAPI_ACCESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "httpapi/http_types.h"

namespace httpapi {

// The clients besides loopback that may use the console and the API.
class ConsoleAccess {
 public:
  // Loopback only.
  ConsoleAccess() = default;

  // From the operator's list: IP addresses, networks as address/prefix
  // length (decimal digits only), or "any" for every client. Fails with
  // "%q is not an IP address, a network or \"any\"" for the first entry that
  // is none of these, wherever it stands. An IPv4-mapped IPv6 address or
  // network stands for the IPv4 one it maps.
  static base::Result<ConsoleAccess> Parse(const std::vector<std::string>& entries);

  // Whether the client at `remote_addr` ("ip:port", IPv6 in brackets) may
  // use the console and API.
  bool Allows(std::string_view remote_addr) const;

  // Empty for loopback only; otherwise what is allowed besides it, as
  // given ("any", or the entries joined by ", ").
  const std::string& Beyond() const { return beyond_; }

 private:
  struct Network {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
    int prefix = 0;  // leading bits that must match
  };

  static std::optional<Network> parseNetwork(std::string_view entry);

  bool any_ = false;
  std::vector<Network> networks_;
  std::string beyond_;
};

// `inner` behind the two checks above: clients that `access` does not allow
// get 403 except on the peers' two routes, and cross-origin state-changing
// API requests get 403, both as JSON errors decided from the header, before
// any byte of the body is read.
httpserver::Dispatcher GuardAccess(httpserver::Dispatcher inner, ConsoleAccess access);

}  // namespace httpapi

#endif  // QARV_HTTPAPI_ACCESS_H_
