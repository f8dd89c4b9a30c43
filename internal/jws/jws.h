// SPDX-License-Identifier: Apache-2.0

// ES384 keys and compact JWS tokens.
//
// Every signature of the node is ECDSA on P-384 with SHA-384. This package
// makes and checks keys, writes and reads their PEM forms, derives the key id
// ("kid") that names a public key, and signs, parses and verifies compact
// tokens. Parsing and verifying are separate so that a token can be stored as
// soon as it arrives and verified whenever a key for its sender is known.
//
// Every failure is a base::Status whose text begins with "jws: "; the five
// sentinels below stay testable with Status::Is() through any wrapping.

#ifndef QARV_JWS_JWS_H_
#define QARV_JWS_JWS_H_

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/status.h"

namespace jws {

inline const base::Sentinel kErrMalformedToken{"jws: malformed compact token"};
inline const base::Sentinel kErrUnsupportedAlgorithm{"jws: unsupported algorithm, expected ES384"};
inline const base::Sentinel kErrBadSignature{"jws: signature does not verify"};
inline const base::Sentinel kErrPayloadNotObject{"jws: payload is not a JSON object"};
inline const base::Sentinel kErrNotP384Key{"jws: key is not an ECDSA P-384 key"};

// A public key held by OpenSSL. Copies share one immutable key, so a
// PublicKey is cheap to copy and safe to use from many threads. A
// default-constructed PublicKey is null (no key).
class PublicKey {
 public:
  PublicKey() = default;
  // Takes ownership of `pkey` (may be null).
  explicit PublicKey(EVP_PKEY* pkey);

  EVP_PKEY* get() const { return pkey_.get(); }
  explicit operator bool() const { return pkey_ != nullptr; }

  // Whether both hold the same public key (false when either is null).
  bool Equals(const PublicKey& other) const;

 private:
  friend class PrivateKey;
  std::shared_ptr<EVP_PKEY> pkey_;
};

// A private key (with its public half) held by OpenSSL; shared and immutable
// like PublicKey.
class PrivateKey {
 public:
  PrivateKey() = default;
  // Takes ownership of `pkey` (may be null).
  explicit PrivateKey(EVP_PKEY* pkey);

  EVP_PKEY* get() const { return pkey_.get(); }
  explicit operator bool() const { return pkey_ != nullptr; }

  // The public half, sharing the same OpenSSL object.
  PublicKey Public() const;

 private:
  std::shared_ptr<EVP_PKEY> pkey_;
};

// A fresh P-384 key from the system's secure random source.
base::Result<PrivateKey> GenerateKey();

// Ok for a P-384 key; kErrNotP384Key for a null key or any other key.
base::Status CheckKey(const PrivateKey& key);
base::Status CheckPublicKey(const PublicKey& pub);

// One "PRIVATE KEY" block (PKCS#8) / one "PUBLIC KEY" block
// (SubjectPublicKeyInfo). The curve is not checked.
base::Result<std::string> EncodePrivateKeyPEM(const PrivateKey& key);
base::Result<std::string> EncodePublicKeyPEM(const PublicKey& pub);
// One "CERTIFICATE" block.
base::Result<std::string> EncodeCertificatePEM(X509* cert);

// The key of the first "PRIVATE KEY" (PKCS#8) or "EC PRIVATE KEY" (SEC 1)
// block in `pem`; blocks of other types before it are passed over. Fails
// unless the key is on P-384.
base::Result<PrivateKey> ParsePrivateKeyPEM(std::string_view pem);

// The key of the first "PUBLIC KEY" block or "CERTIFICATE" block in `pem`
// (of a certificate only its key is read). Fails unless the key is on P-384.
base::Result<PublicKey> ParsePublicKeyPEM(std::string_view pem);

// The key id: the first 8 bytes of SHA-256 over the DER SubjectPublicKeyInfo,
// as 16 lower-case hexadecimal digits. The curve is not checked.
base::Result<std::string> Kid(const PublicKey& pub);

// SHA-256 of a certificate's DER bytes as lower-case hexadecimal pairs
// joined by colons (95 characters): what a person compares against a
// browser's or OpenSSL's view of the certificate.
std::string Fingerprint(std::string_view der);

struct PemBlock {
  std::string type;
  std::string der;
};

// The first PEM block in `data` whose type is one of `wanted`; text outside
// blocks and blocks of other types are passed over. Fails with
// "jws: no <wanted joined by " or "> PEM block found".
base::Result<PemBlock> FirstBlock(std::string_view data,
                                  const std::vector<std::string_view>& wanted);

// The most recent OpenSSL error of this thread as a Status whose message is
// its reason ("unknown error" when there is none); clears the thread's
// OpenSSL error queue. For packages that call OpenSSL beside this one.
base::Status OpenSSLError();

// The protected header of a token.
struct Header {
  std::string alg;
  std::string kid;  // left out of the JSON when empty
  std::string typ;
};

// A parsed compact token. Parse keeps the decoded segments and the signing
// input so that Verify can run any number of times without decoding again.
class Token {
 public:
  std::string raw;         // the text Parse received, unchanged
  Header header;
  std::string header_raw;  // decoded header segment (its JSON text)
  std::string payload;     // decoded payload segment
  std::string signature;   // decoded signature, exactly 96 bytes

  // Ok when the signature holds for `pub`; kErrNotP384Key (from
  // CheckPublicKey) for a key that is not on P-384, checked first;
  // kErrBadSignature otherwise.
  base::Status Verify(const PublicKey& pub) const;

 private:
  friend base::Result<Token> Parse(std::string_view token);

  std::string signing_input_;  // first two segments of raw with their "."
};

// The compact token (header.payload.signature, base64url without padding)
// over `payload`, which must be a JSON object and is carried unchanged. The
// header is {"alg":"ES384","kid":kid,"typ":"JWT"}, kid left out when empty.
base::Result<std::string> Sign(std::string_view payload, const PrivateKey& key,
                               std::string_view kid);

// Splits and decodes a compact token without checking its signature. Fails
// with kErrMalformedToken (possibly wrapped with the detail) or
// kErrUnsupportedAlgorithm when alg is not "ES384".
base::Result<Token> Parse(std::string_view token);

// Whether the signature segment of `token` (three segments, parsed or not)
// holds a DER-encoded ECDSA signature, the form many libraries produce by
// default, rather than the 96-byte r||s that ES384 tokens carry.
bool HasDerSignature(std::string_view token);

}  // namespace jws

#endif  // QARV_JWS_JWS_H_
