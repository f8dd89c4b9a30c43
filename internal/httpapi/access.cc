// SPDX-License-Identifier: Apache-2.0

#include "httpapi/access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "httpapi/json_reply.h"
#include "httpapi/router.h"

namespace httpapi {

namespace {

struct Address {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
};

std::optional<Address> parseIp(std::string_view text) {
  const std::string ip(text);
  Address address;
  if (inet_pton(AF_INET, ip.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (inet_pton(AF_INET6, ip.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

// A prefix length: decimal digits only ("-0" and "+8" are not), at most
// `bits`.
std::optional<int> parsePrefix(std::string_view digits, int bits) {
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int prefix = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > bits) return std::nullopt;
  return prefix;
}

// An IPv4 address mapped into IPv6 (::ffff:a.b.c.d).
bool isV4Mapped(const Address& address) {
  static constexpr std::array<uint8_t, 12> kPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return address.v6 && std::equal(kPrefix.begin(), kPrefix.end(), address.bytes.begin());
}

bool isLoopback(const Address& address) {
  if (!address.v6) return address.bytes[0] == 127;
  static constexpr std::array<uint8_t, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 1};
  return address.bytes == kV6Loopback;
}

// The routes peers use; they answer every client.
bool isPeerRoute(const Request& r) {
  if (r.path() == "/qarv") return r.method() == "POST";
  if (r.path() == "/api/identity") return r.method() == "GET" || r.method() == "HEAD";
  return false;
}

// A request a browser page of another origin must not make: it changes
// state, and its Origin names a site other than the one the console is
// served from. Requests without Origin come from peers and scripts.
bool isCrossSiteChange(const Request& r) {
  if (r.method() != "POST" && r.method() != "PUT" && r.method() != "DELETE") return false;
  if (r.path().rfind("/api/", 0) != 0) return false;
  if (!r.headers().Has("Origin")) return false;
  const std::string own = "https://" + base::AsciiLower(r.headers().Get("Host"));
  return base::AsciiLower(r.headers().Get("Origin")) != own;
}

}  // namespace

std::optional<ConsoleAccess::Network> ConsoleAccess::parseNetwork(std::string_view entry) {
  const size_t slash = entry.find('/');
  std::optional<Address> address = parseIp(entry.substr(0, slash));
  if (!address) return std::nullopt;
  int prefix = address->v6 ? 128 : 32;
  if (slash != std::string_view::npos) {
    const std::optional<int> given = parsePrefix(entry.substr(slash + 1), prefix);
    if (!given) return std::nullopt;
    prefix = *given;
  }
  // Clients that reach the node over IPv4 are seen with their IPv4
  // address, never the mapped form: a mapped network is the IPv4 network
  // it maps, or it could never match.
  if (isV4Mapped(*address)) {
    if (prefix < 96) return std::nullopt;
    Network network{false, {}, prefix - 96};
    std::copy(address->bytes.begin() + 12, address->bytes.end(), network.bytes.begin());
    return network;
  }
  return Network{address->v6, address->bytes, prefix};
}

base::Result<ConsoleAccess> ConsoleAccess::Parse(const std::vector<std::string>& entries) {
  ConsoleAccess access;
  // Every entry is checked, also after "any": a mistyped one must not pass
  // unnoticed whatever stands before it.
  for (const std::string& entry : entries) {
    if (base::AsciiLower(entry) == "any") {
      access.any_ = true;
      continue;
    }
    const std::optional<Network> network = parseNetwork(entry);
    if (!network) {
      return base::Status::Error(base::Quote(entry) +
                                 " is not an IP address, a network or \"any\"");
    }
    access.networks_.push_back(*network);
    if (!access.beyond_.empty()) access.beyond_ += ", ";
    access.beyond_ += entry;
  }
  if (access.any_) {
    access.networks_.clear();
    access.beyond_ = "any";
  }
  return access;
}

bool ConsoleAccess::Allows(std::string_view remote_addr) const {
  if (any_) return true;
  const std::optional<base::HostPort> split = base::SplitHostPort(remote_addr);
  std::string_view host = split ? std::string_view(split->host) : remote_addr;
  // A link-local client comes with its interface ("fe80::1%eth0"), which
  // names no address of its own.
  host = host.substr(0, host.find('%'));
  const std::optional<Address> address = parseIp(host);
  if (!address) return false;
  if (isLoopback(*address)) return true;
  for (const Network& network : networks_) {
    if (network.v6 != address->v6) continue;
    int left = network.prefix;
    bool match = true;
    for (size_t i = 0; left > 0 && match; ++i, left -= 8) {
      const uint8_t mask = left >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - left));
      match = (network.bytes[i] & mask) == (address->bytes[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

httpserver::Dispatcher GuardAccess(httpserver::Dispatcher inner, ConsoleAccess access) {
  return [inner = std::move(inner), access = std::move(access)](Request& r) {
    Response refusal;
    if (!isPeerRoute(r) && !access.Allows(r.remote_addr())) {
      writeError(refusal, 403,
                 "the console and API of this node answer only loopback clients and "
                 "the networks it was told to allow");
      return Refuse(std::move(refusal));
    }
    if (isCrossSiteChange(r)) {
      writeError(refusal, 403, "cross-site request refused: origin " +
                                   base::Quote(r.headers().Get("Origin")) +
                                   " is not this node's console");
      return Refuse(std::move(refusal));
    }
    return inner(r);
  };
}

}  // namespace httpapi
