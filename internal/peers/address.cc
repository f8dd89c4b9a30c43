// SPDX-License-Identifier: Apache-2.0

#include <arpa/inet.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/strings.h"
#include "peers/peers.h"

namespace peers {

namespace {

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// A host name or IPv4 address: what DNS names and dotted quads are made of.
// Anything else (an "@" that turns what goes before it into a user name, a
// "%", blanks, control characters) could make the address show one host and
// reach another.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!IsHostNameChar(c)) return false;
  }
  return true;
}

bool IsIPv6(std::string_view host) {
  // inet_pton reads up to the first NUL, so "::1\0evil" would pass as "::1".
  if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
  const std::string text(host);
  unsigned char bytes[16];
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

bool IsPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

base::Status CheckAddress(std::string_view address) {
  bool ok = false;
  if (address.find(':') == std::string_view::npos) {
    ok = IsHostName(address);
  } else if (const std::optional<base::HostPort> split = base::SplitHostPort(address)) {
    const bool bracketed = address.front() == '[';
    ok = IsPort(split->port) && (bracketed ? IsIPv6(split->host) : IsHostName(split->host));
  }
  if (ok) return base::Status::Ok();
  return base::Status::Error(base::Quote(address) +
                             " is not a host:port address (a host name or IP address, IPv6 in "
                             "brackets, and a port number)");
}

std::string NormalizeAddress(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty()) return "";
  for (std::string_view scheme : {"https://", "http://"}) {
    if (text.starts_with(scheme)) text.remove_prefix(scheme.size());
  }
  // Blanks next to a removed scheme or path would otherwise survive into the
  // stored form and be trimmed away when that form is normalised again, so a
  // reloaded peer would change its address.
  text = base::TrimSpace(text.substr(0, text.find_first_of("/?#")));
  const std::optional<base::HostPort> split = base::SplitHostPort(text);
  if (!split) return base::AsciiLower(text);
  // Blanks inside brackets ("[ ::1 ]:8443") would lead the text once the
  // brackets are gone, and go at the next normalisation.
  std::string host = base::AsciiLower(base::TrimSpace(split->host));
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + split->port;
}

}  // namespace peers
