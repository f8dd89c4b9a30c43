// Compact JWS tokens with ES384.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

#include "json/json.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "jws/internal.h"
#include "jws/jws.h"
#include "jws/openssl.h"

namespace jws {

namespace {

constexpr size_t kCoordinateSize = 48;  // bytes of r and of s on P-384
constexpr size_t kSignatureSize = 2 * kCoordinateSize;

// Fetched once: an implicit fetch on every signature costs a provider
// look-up each time.
const EVP_MD* sha384() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  return md;
}

constexpr char kUrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of a base64url digit, or -1.
int urlDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Reads the header as a lenient struct decoder does: members match their
// field without regard to case, unknown members are ignored, and null is an
// empty header.
base::Result<Header> decodeHeader(std::string_view json) {
  Header header;
  base::Status status = json::DecodeFields(
      json, {{"alg", &header.alg}, {"kid", &header.kid}, {"typ", &header.typ}});
  if (!status.ok()) return status;
  return header;
}

std::string encodeHeader(std::string_view kid) {
  base::JsonWriter writer;
  writer.BeginObject().Key("alg").String("ES384");
  if (!kid.empty()) writer.Key("kid").String(kid);
  writer.Key("typ").String("JWT").EndObject();
  return writer.Take();
}

base::Status malformed(std::string_view detail) {
  const base::Status status = base::Status::Of(kErrMalformedToken);
  return status.WithMessage(status.message() + std::string(detail));
}

}  // namespace

std::string b64(std::string_view data) {
  std::string out;
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n =
        (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += kUrlAlphabet[n >> 18];
    out += kUrlAlphabet[(n >> 12) & 63];
    out += kUrlAlphabet[(n >> 6) & 63];
    out += kUrlAlphabet[n & 63];
  }
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    const uint32_t n = (uint8_t(data[i]) << 16) | (two ? uint8_t(data[i + 1]) << 8 : 0);
    out += kUrlAlphabet[n >> 18];
    out += kUrlAlphabet[(n >> 12) & 63];
    if (two) out += kUrlAlphabet[(n >> 6) & 63];
  }
  return out;
}

base::Result<std::string> b64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;  // digits in `bits`
  size_t last_digit_at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    const int digit = urlDigit(c);
    if (digit < 0) {
      return base::Status::Error("illegal base64 data at input byte " + std::to_string(i));
    }
    last_digit_at = i;
    bits = (bits << 6) | uint32_t(digit);
    if (++count == 4) {
      out += char(bits >> 16);
      out += char(bits >> 8);
      out += char(bits);
      bits = 0;
      count = 0;
    }
  }
  switch (count) {
    case 1:  // one digit carries only six bits: never a whole byte
      return base::Status::Error("illegal base64 data at input byte " +
                                 std::to_string(last_digit_at));
    case 2:
      out += char(bits >> 4);
      break;
    case 3:
      out += char(bits >> 10);
      out += char(bits >> 2);
      break;
  }
  return out;
}

bool isJSONObject(std::string_view data) {
  const size_t start = data.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && data[start] == '{' && json::IsValid(data);
}

base::Result<std::string> Sign(std::string_view payload, const PrivateKey& key,
                               std::string_view kid) {
  if (base::Status check = CheckKey(key); !check.ok()) return check;
  if (!isJSONObject(payload)) return base::Status::Of(kErrPayloadNotObject);

  std::string token = b64(encodeHeader(kid));
  token += '.';
  token += b64(payload);

  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t der_size = 0;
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
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, long(der_size)));
  if (!sig) return OpenSSLError().Wrap("jws: sign");

  unsigned char raw[kSignatureSize];
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, kCoordinateSize) < 0 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + kCoordinateSize, kCoordinateSize) < 0) {
    return OpenSSLError().Wrap("jws: sign");
  }
  token += '.';
  token += b64(std::string_view(reinterpret_cast<char*>(raw), kSignatureSize));
  return token;
}

base::Result<Token> Parse(std::string_view text) {
  const size_t first = text.find('.');
  const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos ||
      first == 0 || second == first + 1 || second + 1 == text.size()) {
    return base::Status::Of(kErrMalformedToken);
  }
  Token token;
  base::Result<std::string> header_raw = b64Decode(text.substr(0, first));
  if (!header_raw.ok()) return malformed(": header: " + header_raw.status().message());
  base::Result<std::string> payload = b64Decode(text.substr(first + 1, second - first - 1));
  if (!payload.ok()) return malformed(": payload: " + payload.status().message());
  base::Result<std::string> signature = b64Decode(text.substr(second + 1));
  if (!signature.ok()) return malformed(": signature: " + signature.status().message());

  base::Result<Header> header = decodeHeader(*header_raw);
  if (!header.ok()) return malformed(": header is not JSON: " + header.status().message());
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
  token.signing_input_ = std::string(text.substr(0, second));
  return token;
}

base::Status Token::Verify(const PublicKey& pub) const {
  if (base::Status check = CheckPublicKey(pub); !check.ok()) return check;
  if (signature.size() != kSignatureSize) return base::Status::Of(kErrBadSignature);

  EcdsaSigPtr sig(ECDSA_SIG_new());
  const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  BignumPtr r(BN_bin2bn(raw, kCoordinateSize, nullptr));
  BignumPtr s(BN_bin2bn(raw + kCoordinateSize, kCoordinateSize, nullptr));
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    return OpenSSLError().Wrap("jws: verify");
  }
  // The signature owns them now.
  r.release();
  s.release();
  unsigned char* der = nullptr;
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
  if (verdict != 1) {
    // A signature that does not hold leaves a reason on the queue; the
    // verdict says all there is to say.
    OpenSSLError();
    return base::Status::Of(kErrBadSignature);
  }
  return base::Status::Ok();
}

bool HasDerSignature(std::string_view token) {
  const size_t last_dot = token.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  base::Result<std::string> signature = b64Decode(token.substr(last_dot + 1));
  if (!signature.ok() || signature->empty()) return false;
  const auto* der = reinterpret_cast<const unsigned char*>(signature->data());
  const EcdsaSigPtr parsed(d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature->size())));
  if (!parsed) return false;
  // The whole segment, not a DER prefix of something else.
  return der == reinterpret_cast<const unsigned char*>(signature->data()) + signature->size();
}

}  // namespace jws
