// SPDX-License-Identifier: Apache-2.0

// Key files and keys pasted by a person: any text. A key that parses is a
// P-384 key whose own PEM form parses back to the same key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jws/jws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (base::Result<jws::PublicKey> pub = jws::ParsePublicKeyPEM(text); pub.ok()) {
    if (!jws::CheckPublicKey(*pub).ok()) std::abort();
    base::Result<std::string> pem = jws::EncodePublicKeyPEM(*pub);
    if (!pem.ok()) std::abort();
    base::Result<jws::PublicKey> back = jws::ParsePublicKeyPEM(*pem);
    if (!back.ok() || !back->Equals(*pub)) std::abort();
    if (base::Result<std::string> kid = jws::Kid(*pub); !kid.ok() || kid->size() != 16) std::abort();
  }

  if (base::Result<jws::PrivateKey> key = jws::ParsePrivateKeyPEM(text); key.ok()) {
    if (!jws::CheckKey(*key).ok()) std::abort();
    base::Result<std::string> pem = jws::EncodePrivateKeyPEM(*key);
    if (!pem.ok()) std::abort();
    base::Result<jws::PrivateKey> back = jws::ParsePrivateKeyPEM(*pem);
    if (!back.ok() || !back->Public().Equals(key->Public())) std::abort();
  }
  return 0;
}
