#include <arpa/inet.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/strings.h"
#include "peers/peers.h"

namespace peers {

namespace {

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port", "[v6:host]:port" or ":port" as the host:port notation
// allows; nothing when the port is missing, colons are left unbracketed or
// brackets do not balance.
std::optional<HostPort> SplitHostPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t brackets_from = 0;    // where an opening bracket may no longer appear
  size_t close_allowed_to = 0;  // where a closing bracket may no longer appear
  if (text.front() == '[') {
    const size_t end = text.find(']');
    // The closing bracket must be followed directly by the last colon.
    if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
    host = text.substr(1, end - 1);
    brackets_from = 1;
    close_allowed_to = end + 1;
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (text.find('[', brackets_from) != std::string_view::npos) return std::nullopt;
  if (text.find(']', close_allowed_to) != std::string_view::npos) return std::nullopt;
  return HostPort{host, text.substr(colon + 1)};
}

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
  } else if (const std::optional<HostPort> split = SplitHostPort(address)) {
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
    if (text.substr(0, scheme.size()) == scheme) text.remove_prefix(scheme.size());
  }
  // Blanks next to a removed scheme or path would otherwise survive into the
  // stored form and be trimmed away when that form is normalised again, so a
  // reloaded peer would change its address.
  text = base::TrimSpace(text.substr(0, text.find_first_of("/?#")));
  const std::optional<HostPort> split = SplitHostPort(text);
  if (!split) return base::AsciiLower(text);
  // Blanks inside brackets ("[ ::1 ]:8443") would lead the text once the
  // brackets are gone, and go at the next normalisation.
  std::string host = base::AsciiLower(base::TrimSpace(split->host));
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::string(split->port);
}

}  // namespace peers
