// SPDX-License-Identifier: Apache-2.0

#include "base/strings.h"

namespace base {

std::optional<HostPort> SplitHostPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t brackets_from = 0;     // where an opening bracket may no longer appear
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
  return HostPort{std::string(host), std::string(text.substr(colon + 1))};
}

}  // namespace base
