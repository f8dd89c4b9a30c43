// SPDX-License-Identifier: Apache-2.0

// Compact tokens as they arrive at the inbound endpoint: any bytes at all.
// A token that parses keeps its text, names ES384 and carries a 96-byte
// signature, and parsing it again gives the same segments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jws/jws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<jws::Token> token = jws::Parse(text);
  if (!token.ok()) {
    if (!token.status().Is(jws::kErrMalformedToken) &&
        !token.status().Is(jws::kErrUnsupportedAlgorithm)) {
      std::abort();  // every refusal is one of the two sentinels
    }
    return 0;
  }
  if (token->raw != text || token->header.alg != "ES384" || token->signature.size() != 96) {
    std::abort();
  }
  base::Result<jws::Token> again = jws::Parse(token->raw);
  if (!again.ok() || again->payload != token->payload || again->header_raw != token->header_raw) {
    std::abort();
  }
  return 0;
}
