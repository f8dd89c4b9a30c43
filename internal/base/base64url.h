// SPDX-License-Identifier: Apache-2.0

// base64url without padding, the encoding of compact tokens' segments.

#ifndef QARV_BASE_BASE64URL_H_
#define QARV_BASE_BASE64URL_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// `data` in base64url, without padding.
std::string Base64UrlEncode(std::string_view data);

// The bytes `text` encodes in base64url without padding. CR and LF are
// skipped, as line-wrapped tokens carry them; any other character outside
// the alphabet (padding included), and a lone last digit, is an error naming
// its byte position: "illegal base64 data at input byte N".
Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace base

#endif  // QARV_BASE_BASE64URL_H_
