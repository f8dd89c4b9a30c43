// SPDX-License-Identifier: Apache-2.0

// Keys and certificates for tests, made with OpenSSL directly so that tests
// do not lean on the code they check. OpenSSL fails here only when it is
// itself broken; nothing can be tested then, so every maker aborts.

#ifndef QARV_TESTS_SUPPORT_KEYS_H_
#define QARV_TESTS_SUPPORT_KEYS_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace testsupport {

// A fresh key: "P-256", "P-384", ... for EC, "RSA" or "ED25519". The caller
// frees it.
inline EVP_PKEY* NewKey(const std::string& kind) {
  EVP_PKEY* key = kind == "RSA"       ? EVP_RSA_gen(2048)
                  : kind == "ED25519" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                      : EVP_EC_gen(kind.c_str());
  if (key == nullptr) std::abort();
  return key;
}

// What `write` puts into a memory BIO.
template <typename Write>
std::string WrittenText(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get()) != 1) std::abort();
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// One PEM block of `type` holding `der`, which may be anything: blocks that
// hold no key or certificate.
inline std::string EncodePEM(const std::string& type, const std::string& der) {
  return WrittenText([&](BIO* bio) {
    PEM_write_bio(bio, type.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                  static_cast<long>(der.size()));
    return 1;
  });
}

// "PRIVATE KEY" (PKCS#8) PEM of `key`.
inline std::string Pkcs8Pem(EVP_PKEY* key) {
  return WrittenText([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// "EC PRIVATE KEY" (SEC 1) PEM of an EC `key`.
inline std::string Sec1Pem(EVP_PKEY* key) {
  return WrittenText([&](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// "PUBLIC KEY" PEM of `key`.
inline std::string SpkiPem(EVP_PKEY* key) {
  return WrittenText([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); });
}

using X509Owner = std::unique_ptr<X509, decltype(&X509_free)>;

// A certificate for `key`, signed by it, with `common_name` as subject and
// issuer, valid from `not_before` to `not_after` (Unix seconds), and the
// subject alternative names `alt_names` ("DNS:...,IP:...") unless empty.
inline X509Owner SelfSignedCert(EVP_PKEY* key, const std::string& common_name, time_t not_before,
                                time_t not_after, const std::string& alt_names = "") {
  X509Owner cert(X509_new(), X509_free);
  const auto check = [](bool ok) {
    if (!ok) std::abort();
  };
  check(cert != nullptr);
  check(X509_set_version(cert.get(), 2) == 1);
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1);
  check(X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &not_before) != nullptr);
  check(X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, &not_after) != nullptr);
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1);
  check(X509_set_issuer_name(cert.get(), name) == 1);
  check(X509_set_pubkey(cert.get(), key) == 1);
  if (!alt_names.empty()) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alt_names.c_str());
    check(san != nullptr);
    check(X509_add_ext(cert.get(), san, -1) == 1);
    X509_EXTENSION_free(san);
  }
  // Ed25519 signs without a separate digest.
  const bool ed = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
  check(X509_sign(cert.get(), key, ed ? nullptr : EVP_sha384()) > 0);
  return cert;
}

// A self-signed certificate for `key` valid from `not_before` to `not_after`
// (Unix seconds), as "CERTIFICATE" PEM.
inline std::string SelfSignedCertPem(EVP_PKEY* key, time_t not_before, time_t not_after) {
  const X509Owner cert = SelfSignedCert(key, "test", not_before, not_after);
  return WrittenText([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
}

// The same, valid from an hour ago to a day from now.
inline std::string SelfSignedCertPem(EVP_PKEY* key) {
  const time_t now = std::time(nullptr);
  return SelfSignedCertPem(key, now - 3600, now + 86400);
}

// A server's certificate and key, as a node presents them.
struct ServerCert {
  std::string cert_pem;
  std::string key_pem;
  std::string der;  // the certificate, DER
};

// A throwaway self-signed P-384 certificate for "localhost" and 127.0.0.1,
// valid from an hour ago to a day from now.
inline ServerCert MakeServerCert() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(NewKey("P-384"), EVP_PKEY_free);
  const time_t now = std::time(nullptr);
  const X509Owner cert =
      SelfSignedCert(key.get(), "localhost", now - 3600, now + 86400, "DNS:localhost,IP:127.0.0.1");
  ServerCert out;
  out.cert_pem = WrittenText([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  out.key_pem = Pkcs8Pem(key.get());
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) std::abort();
  out.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_KEYS_H_
