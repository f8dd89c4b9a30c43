// SPDX-License-Identifier: Apache-2.0

// Helpers of the jws package that its tests reach; not for other packages.

#ifndef QARV_JWS_INTERNAL_H_
#define QARV_JWS_INTERNAL_H_

#include <openssl/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/status.h"

namespace jws {

// "P-256", "P-384", ... for a key on a named curve; the group's own name for
// a curve without a NIST name; "none" for a null key or a key without curve.
std::string curveName(EVP_PKEY* pkey);

// Whether `data`, after leading blanks, tabs, CR and LF, starts with "{" and
// the whole is valid JSON.
bool isJSONObject(std::string_view data);

// Each byte as two lower-case hexadecimal digits, a colon between bytes.
std::string colonHex(std::string_view bytes);

}  // namespace jws

#endif  // QARV_JWS_INTERNAL_H_
