// SPDX-License-Identifier: Apache-2.0

// Compact JWS tokens with ES384.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

#include "base/base64url.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "json/json.h"
#include "jws/internal.h"
#include "jws/jws.h"
#include "jws/openssl.h"

namespace jws {

namespace {

// JWS ES384 carries the signature as r then s, each left-padded to this fixed width, rather than
// as DER, so every signature this code makes or accepts is exactly 96 bytes.
constexpr size_t kCoordinateSize = 48;  // bytes of r and of s on P-384
constexpr size_t kSignatureSize = 2 * kCoordinateSize;

// Fetched once: an implicit fetch on every signature costs a provider
// look-up each time.
const EVP_MD* sha384() {
  // A function-local static is set up once, on the first call, and the language makes that set-up
  // thread-safe; the fetched digest is then kept for the life of the process.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  return md;
}

// Reads the header as a lenient struct decoder does: members match their
// field without regard to case, unknown members are ignored, and null is an
// empty header.
base::Result<Header> decodeHeader(std::string_view json) {
  Header header;
  // Only these three members are bound, and a member that is absent leaves its field empty, so a
  // header of null later fails the alg check with an empty name.
  base::Status status = json::DecodeFields(
      json, {{"alg", &header.alg}, {"kid", &header.kid}, {"typ", &header.typ}});
  if (!status.ok()) return status;
  return header;
}

// The members come out in the order alg, kid, typ, and these exact bytes are what gets encoded and
// signed; a parsed token's header_raw reproduces them, e.g. {"alg":"ES384","typ":"JWT"} when kid
// is empty.
std::string encodeHeader(std::string_view kid) {
  base::JsonWriter writer;
  writer.BeginObject().Key("alg").String("ES384");
  if (!kid.empty()) writer.Key("kid").String(kid);
  writer.Key("typ").String("JWT").EndObject();
  return writer.Take();
}

base::Status malformed(std::string_view detail) {
  // The detail is appended to the sentinel's own message without losing the sentinel, so callers
  // can still match kErrMalformedToken, e.g. "jws: malformed compact token" + ": header: ...".
  const base::Status status = base::Status::Of(kErrMalformedToken);
  return status.WithMessage(status.message() + std::string(detail));
}

}  // namespace

bool isJSONObject(std::string_view data) {
  // Only JSON's four white-space characters may come before the brace, so "\f{}" fails; "[1,2]" is
  // valid JSON but fails the brace test, and empty text yields npos.
  const size_t start = data.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && data[start] == '{' && json::IsValid(data);
}

base::Result<std::string> Sign(std::string_view payload, const PrivateKey& key,
                               std::string_view kid) {
  // The key is checked before the payload, so a wrong key is reported even when the payload is not
  // JSON as well.
  if (base::Status check = CheckKey(key); !check.ok()) return check;
  if (!isJSONObject(payload)) return base::Status::Of(kErrPayloadNotObject);

  std::string token = base::Base64UrlEncode(encodeHeader(kid));
  token += '.';
  token += base::Base64UrlEncode(payload);

  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t der_size = 0;
  // A first EVP_DigestSign with no output buffer only reports an upper bound on the DER
  // signature's length; the second call writes the signature and lowers der_size to the bytes
  // actually written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, sha384(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &der_size,
                     reinterpret_cast<const unsigned char*>(token.data()), token.size()) != 1) {
    return OpenSSLError().Wrap("jws: sign");
  }
  std::string der(der_size, '\0');
  auto* der_bytes = reinterpret_cast<unsigned char*>(der.data());
  if (EVP_DigestSign(ctx.get(), der_bytes, &der_size,
                     reinterpret_cast<const unsigned char*>(token.data()), token.size()) != 1) {
    return OpenSSLError().Wrap("jws: sign");
  }
  const unsigned char* p = der_bytes;
  // d2i parses only der_size bytes, so any unused tail of the buffer sized by the first call is
  // ignored; sig then owns r and s.
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, long(der_size)));
  if (!sig) return OpenSSLError().Wrap("jws: sign");

  unsigned char raw[kSignatureSize];
  // BN_bn2binpad left-pads with zeros to exactly 48 bytes and returns -1 if the value does not
  // fit; an r of 47 significant bytes gets one leading zero byte.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, kCoordinateSize) < 0 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + kCoordinateSize, kCoordinateSize) < 0) {
    return OpenSSLError().Wrap("jws: sign");
  }
  token += '.';
  // 96 bytes encode to exactly 128 base64url characters with no padding.
  token += base::Base64UrlEncode(std::string_view(reinterpret_cast<char*>(raw), kSignatureSize));
  return token;
}

base::Result<Token> Parse(std::string_view text) {
  const size_t first = text.find('.');
  // When there is no first dot, second inherits npos, so text without a dot (including empty text)
  // falls into the rejection below.
  const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  // Exactly three non-empty segments are accepted: "abc.def" has no second dot, "a.b.c.d" has a
  // third, ".abc.def" puts first at 0, "abc..def" makes the dots adjacent, and "abc.def." ends on
  // the second dot.
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos ||
      first == 0 || second == first + 1 || second + 1 == text.size()) {
    return base::Status::Of(kErrMalformedToken);
  }
  Token token;
  base::Result<std::string> header_raw = base::Base64UrlDecode(text.substr(0, first));
  if (!header_raw.ok()) return malformed(": header: " + header_raw.status().message());
  base::Result<std::string> payload =
      base::Base64UrlDecode(text.substr(first + 1, second - first - 1));
  if (!payload.ok()) return malformed(": payload: " + payload.status().message());
  base::Result<std::string> signature = base::Base64UrlDecode(text.substr(second + 1));
  if (!signature.ok()) return malformed(": signature: " + signature.status().message());

  // The checks run in this order: segment decoding, header JSON, alg, then signature length. A
  // non-ES384 header is therefore reported as an unsupported algorithm even when the signature is
  // 96 bytes, and an ES384 token carrying a DER signature fails on length. The payload itself is
  // never required to be JSON.
  base::Result<Header> header = decodeHeader(*header_raw);
  if (!header.ok()) return malformed(": header is not JSON: " + header.status().message());
  // Member names matched without regard to case, but the value is compared exactly, so "es384" or
  // "ES384\n" is refused.
  if (header->alg != "ES384") {
    const base::Status status = base::Status::Of(kErrUnsupportedAlgorithm);
    return status.WithMessage(status.message() + ", got " + base::Quote(header->alg));
  }
  if (signature->size() != kSignatureSize) {
    return malformed(": signature is " + std::to_string(signature->size()) +
                     " bytes, expected " + std::to_string(kSignatureSize));
  }
  token.raw = std::string(text);
  token.header = std::move(*header);
  token.header_raw = std::move(*header_raw);
  token.payload = std::move(*payload);
  token.signature = std::move(*signature);
  // The signing input is taken from the text as received, not re-encoded. Characters the decoder
  // skipped, such as line breaks, stay in it, and a signature over the clean segments then no
  // longer verifies.
  token.signing_input_ = std::string(text.substr(0, second));
  return token;
}

base::Status Token::Verify(const PublicKey& pub) const {
  if (base::Status check = CheckPublicKey(pub); !check.ok()) return check;
  // signature is a field anyone can change after Parse, so its length is checked again before 96
  // bytes are read from it.
  if (signature.size() != kSignatureSize) return base::Status::Of(kErrBadSignature);

  // EVP_DigestVerify for ECDSA takes a DER signature, so the raw r and s halves are rebuilt into
  // an ECDSA_SIG and re-encoded.
  EcdsaSigPtr sig(ECDSA_SIG_new());
  const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  BignumPtr r(BN_bin2bn(raw, kCoordinateSize, nullptr));
  BignumPtr s(BN_bin2bn(raw + kCoordinateSize, kCoordinateSize, nullptr));
  // ECDSA_SIG_set0 takes ownership only when it succeeds; on failure r and s are still held by
  // their owning pointers and freed on return.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    return OpenSSLError().Wrap("jws: verify");
  }
  // The signature owns them now.
  r.release();
  s.release();
  unsigned char* der = nullptr;
  // With *der null, i2d allocates the output; owned_der frees it on every later return path.
  const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return OpenSSLError().Wrap("jws: verify");
  OpenSSLBytes owned_der(der);

  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, sha384(), nullptr, pub.get()) != 1) {
    return OpenSSLError().Wrap("jws: verify");
  }
  const int verdict = EVP_DigestVerify(
      ctx.get(), der, size_t(der_size),
      reinterpret_cast<const unsigned char*>(signing_input_.data()), signing_input_.size());
  // Any verdict other than 1 is reported as a bad signature: 0 for a mismatch, a negative value
  // for other failures.
  if (verdict != 1) {
    // A signature that does not hold leaves a reason on the queue; the
    // verdict says all there is to say.
    OpenSSLError();
    return base::Status::Of(kErrBadSignature);
  }
  return base::Status::Ok();
}

bool HasDerSignature(std::string_view token) {
  // Only the last segment is examined, so no full three-part structure is required.
  const size_t last_dot = token.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  base::Result<std::string> signature = base::Base64UrlDecode(token.substr(last_dot + 1));
  if (!signature.ok() || signature->empty()) return false;
  const auto* der = reinterpret_cast<const unsigned char*>(signature->data());
  // d2i advances der past the bytes it consumed, and the comparison below depends on that.
  const EcdsaSigPtr parsed(d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature->size())));
  if (!parsed) return false;
  // The whole segment, not a DER prefix of something else.
  return der == reinterpret_cast<const unsigned char*>(signature->data()) + signature->size();
}

}  // namespace jws
