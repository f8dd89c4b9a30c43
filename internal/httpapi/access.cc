#include "httpapi/access.h"

#include <arpa/inet.h>

#include <charconv>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "httpapi/reply.h"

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

base::Result<ConsoleAccess> ConsoleAccess::Parse(const std::vector<std::string>& entries) {
  ConsoleAccess access;
  for (const std::string& entry : entries) {
    if (base::AsciiLower(entry) == "any") {
      access.any_ = true;
      access.networks_.clear();
      access.beyond_ = "any";
      return access;
    }
    const size_t slash = entry.find('/');
    const std::optional<Address> address = parseIp(std::string_view(entry).substr(0, slash));
    const int bits = address && address->v6 ? 128 : 32;
    int prefix = bits;
    if (slash != std::string::npos) {
      const std::string_view digits = std::string_view(entry).substr(slash + 1);
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        prefix = -1;
      }
    }
    if (!address || prefix < 0 || prefix > bits) {
      return base::Status::Error(base::Quote(entry) +
                                 " is not an IP address, a network or \"any\"");
    }
    access.networks_.push_back(Network{address->v6, address->bytes, prefix});
    if (!access.beyond_.empty()) access.beyond_ += ", ";
    access.beyond_ += entry;
  }
  return access;
}

bool ConsoleAccess::Allows(std::string_view remote_addr) const {
  if (any_) return true;
  const std::optional<std::pair<std::string, std::string>> split = SplitHostPort(remote_addr);
  const std::optional<Address> address = parseIp(split ? split->first : remote_addr);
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

Handler GuardAccess(Handler inner, ConsoleAccess access) {
  return [inner = std::move(inner), access = std::move(access)](ResponseWriter& w, Request& r) {
    if (!isPeerRoute(r) && !access.Allows(r.remote_addr())) {
      return writeError(w, 403,
                        "the console and API of this node answer only loopback clients and "
                        "the networks it was told to allow");
    }
    if (isCrossSiteChange(r)) {
      return writeError(w, 403, "cross-site request refused: origin " +
                                    base::Quote(r.headers().Get("Origin")) +
                                    " is not this node's console");
    }
    inner(w, r);
  };
}

}  // namespace httpapi
