// SPDX-License-Identifier: Apache-2.0

// Keys and their PEM forms.

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "jws/internal.h"
#include "jws/jws.h"
#include "jws/openssl.h"

namespace jws {

namespace {

bool isEC(EVP_PKEY* pkey) { return EVP_PKEY_get_base_id(pkey) == EVP_PKEY_EC; }

base::Status checkCurve(EVP_PKEY* pkey) {
  if (pkey == nullptr || !isEC(pkey) || curveName(pkey) != "P-384") {
    return base::Status::Of(kErrNotP384Key);
  }
  return base::Status::Ok();
}

// "%w: got %T" for a key of another algorithm, "%w (curve %s)" for an EC key
// on another curve.
base::Status describeWrongKey(EVP_PKEY* pkey) {
  const base::Status wrong = base::Status::Of(kErrNotP384Key);
  if (!isEC(pkey)) {
    const char* type = EVP_PKEY_get0_type_name(pkey);
    return wrong.WithMessage(wrong.message() + ": got " + (type ? type : "unknown key type"));
  }
  return wrong.WithMessage(wrong.message() + " (curve " + curveName(pkey) + ")");
}

// d2i functions leave `p` after what they consumed; anything after the one
// DER value means the block holds more than a key.
bool consumedAll(const unsigned char* p, const std::string& der) {
  return p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
}

base::Result<std::string> publicKeyDer(const PublicKey& pub) {
  unsigned char* out = nullptr;
  const int len = pub ? i2d_PUBKEY(pub.get(), &out) : -1;
  if (len <= 0) return pub ? OpenSSLError() : base::Status::Error("no public key");
  OpenSSLBytes owned(out);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len));
}

base::Result<PublicKey> parsePublicKeyBlock(const PemBlock& block) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
  const long len = static_cast<long>(block.der.size());
  if (block.type == "CERTIFICATE") {
    X509Ptr cert(d2i_X509(nullptr, &p, len));
    if (!cert) return OpenSSLError().Wrap("jws: parse certificate");
    if (!consumedAll(p, block.der)) {
      return base::Status::Error("jws: parse certificate: trailing data");
    }
    PublicKey pub(X509_get_pubkey(cert.get()));
    if (!pub) return OpenSSLError().Wrap("jws: parse certificate");
    return pub;
  }
  PublicKey pub(d2i_PUBKEY(nullptr, &p, len));
  if (!pub) return OpenSSLError().Wrap("jws: parse public key");
  if (!consumedAll(p, block.der)) {
    return base::Status::Error("jws: parse public key: trailing data");
  }
  return pub;
}

base::Result<PrivateKey> parsePrivateKeyBlock(const PemBlock& block) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
  const long len = static_cast<long>(block.der.size());
  if (block.type == "EC PRIVATE KEY") {
    PrivateKey key(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len));
    if (!key) return OpenSSLError().Wrap("jws: parse EC private key");
    if (!consumedAll(p, block.der)) {
      return base::Status::Error("jws: parse EC private key: trailing data");
    }
    return key;
  }
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len));
  if (!info) return OpenSSLError().Wrap("jws: parse PKCS#8 private key");
  if (!consumedAll(p, block.der)) {
    return base::Status::Error("jws: parse PKCS#8 private key: trailing data");
  }
  PrivateKey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return OpenSSLError().Wrap("jws: parse PKCS#8 private key");
  return key;
}

// The PEM text that `write` puts into a memory BIO. OpenSSL's writers give
// 64-character base64 lines without headers, the form the node has always
// written and earlier builds read back.
template <typename Write>
base::Result<std::string> pemText(Write write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return OpenSSLError();
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

PublicKey::PublicKey(EVP_PKEY* pkey) : pkey_(pkey, EVP_PKEY_free) {}

bool PublicKey::Equals(const PublicKey& other) const {
  return pkey_ && other.pkey_ && EVP_PKEY_eq(pkey_.get(), other.pkey_.get()) == 1;
}

PrivateKey::PrivateKey(EVP_PKEY* pkey) : pkey_(pkey, EVP_PKEY_free) {}

PublicKey PrivateKey::Public() const {
  PublicKey pub;
  pub.pkey_ = pkey_;
  return pub;
}

base::Status OpenSSLError() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return base::Status::Error("unknown error");
  if (const char* reason = ERR_reason_error_string(code)) return base::Status::Error(reason);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return base::Status::Error(text);
}

base::Result<std::string> DerOf(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return OpenSSLError();
  OpenSSLBytes owned(der);
  return std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len));
}

std::string curveName(EVP_PKEY* pkey) {
  if (pkey == nullptr || !isEC(pkey)) return "none";
  char group[80];
  size_t len = 0;
  if (EVP_PKEY_get_group_name(pkey, group, sizeof group, &len) != 1 || len == 0) {
    return "none";
  }
  const char* nist = EC_curve_nid2nist(OBJ_txt2nid(group));
  return nist ? nist : group;
}

base::Result<PemBlock> FirstBlock(std::string_view data,
                                  const std::vector<std::string_view>& wanted) {
  BioPtr bio(data.size() <= INT_MAX
                 ? BIO_new_mem_buf(data.data(), static_cast<int>(data.size()))
                 : nullptr);
  while (bio && BIO_pending(bio.get()) > 0) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) {
      // No further block ends the search; a damaged block (bad base64, no
      // end line) is passed over like text outside blocks.
      if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE) break;
      ERR_clear_error();
      continue;
    }
    OpenSSLChars owned_name(name), owned_header(header);
    OpenSSLBytes owned_der(der);
    for (std::string_view type : wanted) {
      if (type == name) {
        return PemBlock{std::string(type),
                        std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len))};
      }
    }
  }
  // Running out of blocks leaves "no start line" on the queue; it is no
  // error of the caller's.
  ERR_clear_error();
  std::string types;
  for (std::string_view type : wanted) {
    if (!types.empty()) types += " or ";
    types += type;
  }
  return base::Status::Error("jws: no " + types + " PEM block found");
}

base::Result<PrivateKey> GenerateKey() {
  EVP_PKEY* pkey = EVP_EC_gen("P-384");
  if (pkey == nullptr) return OpenSSLError();
  return PrivateKey(pkey);
}

base::Status CheckKey(const PrivateKey& key) { return checkCurve(key.get()); }

base::Status CheckPublicKey(const PublicKey& pub) { return checkCurve(pub.get()); }

base::Result<std::string> EncodePrivateKeyPEM(const PrivateKey& key) {
  Pkcs8Ptr info(key ? EVP_PKEY2PKCS8(key.get()) : nullptr);
  if (!info) {
    return (key ? OpenSSLError() : base::Status::Error("no private key"))
        .Wrap("jws: marshal private key");
  }
  base::Result<std::string> pem = pemText(
      [&](BIO* bio) { return PEM_write_bio_PKCS8_PRIV_KEY_INFO(bio, info.get()) == 1; });
  if (!pem.ok()) return pem.status().Wrap("jws: marshal private key");
  return pem;
}

base::Result<std::string> EncodePublicKeyPEM(const PublicKey& pub) {
  if (!pub) return base::Status::Error("no public key").Wrap("jws: marshal public key");
  base::Result<std::string> pem =
      pemText([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, pub.get()) == 1; });
  if (!pem.ok()) return pem.status().Wrap("jws: marshal public key");
  return pem;
}

base::Result<std::string> EncodeCertificatePEM(X509* cert) {
  base::Result<std::string> pem =
      pemText([&](BIO* bio) { return PEM_write_bio_X509(bio, cert) == 1; });
  if (!pem.ok()) return pem.status().Wrap("jws: marshal certificate");
  return pem;
}

base::Result<PrivateKey> ParsePrivateKeyPEM(std::string_view pem) {
  base::Result<PemBlock> block = FirstBlock(pem, {"PRIVATE KEY", "EC PRIVATE KEY"});
  if (!block.ok()) return block.status();
  base::Result<PrivateKey> key = parsePrivateKeyBlock(*block);
  if (!key.ok()) return key.status();
  if (!CheckKey(*key).ok()) return describeWrongKey(key->get());
  return key;
}

base::Result<PublicKey> ParsePublicKeyPEM(std::string_view pem) {
  base::Result<PemBlock> block = FirstBlock(pem, {"PUBLIC KEY", "CERTIFICATE"});
  if (!block.ok()) return block.status();
  base::Result<PublicKey> pub = parsePublicKeyBlock(*block);
  if (!pub.ok()) return pub.status();
  if (!CheckPublicKey(*pub).ok()) return describeWrongKey(pub->get());
  return pub;
}

base::Result<std::string> Kid(const PublicKey& pub) {
  base::Result<std::string> der = publicKeyDer(pub);
  if (!der.ok()) return der.status();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der->data()), der->size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string kid;
  for (int i = 0; i < 8; ++i) {
    kid += kHex[digest[i] >> 4];
    kid += kHex[digest[i] & 15];
  }
  return kid;
}

std::string colonHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    if (!out.empty()) out += ':';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

std::string Fingerprint(std::string_view der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  return colonHex(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

}  // namespace jws
