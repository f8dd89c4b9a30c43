// SPDX-License-Identifier: Apache-2.0

// Addresses as people type them and peers announce them: any text. The
// normalised form holds no path, query or fragment and normalises to itself;
// withPort's answer is empty only for empty text and, unless the text
// brought brackets of its own, splits as host:port, also after a second
// withPort. An address the address rule takes holds nothing but a host and
// a port: no "@", no blank, no control character, no byte beyond ASCII.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "peers/peers.h"
#include "tests/support/test_node.h"

namespace {

const httpapi::Server& Node() {
  static const std::unique_ptr<testsupport::TestNode> node = [] {
    base::Result<std::unique_ptr<testsupport::TestNode>> made =
        testsupport::TestNode::Make();
    if (!made.ok()) std::abort();
    return std::move(*made);
  }();
  return *node->server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string normalized = peers::NormalizeAddress(text);
  if (normalized.find_first_of("/?#") != std::string::npos) std::abort();
  if (normalized.size() > text.size() + 2) std::abort();  // at most the added brackets
  // Stored addresses are normalised again when the peer file is read back.
  if (peers::NormalizeAddress(normalized) != normalized) std::abort();

  if (peers::CheckAddress(normalized).ok()) {
    for (const char c : normalized) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte >= 0x7f || c == '@' || c == '%') std::abort();
    }
  }

  const std::string with_port = Node().withPort(text);
  if (with_port.empty()) {
    if (!normalized.empty()) std::abort();
    return 0;
  }
  // Brackets that the normalised text still holds are kept as they are, so
  // "[a[" becomes "[a[:8443", which splits no way.
  if (normalized.find_first_of("[]") != std::string::npos) return 0;
  if (!base::SplitHostPort(with_port)) std::abort();
  // Not always the same text again: "[a]" gives "[a]:8443" and then
  // "a:8443". But it keeps a port.
  if (!base::SplitHostPort(Node().withPort(with_port))) std::abort();
  return 0;
}
