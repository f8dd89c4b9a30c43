#include <optional>
#include <string>
#include <string_view>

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

}  // namespace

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
