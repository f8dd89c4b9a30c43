// Key and certificate makers for tests, written with OpenSSL directly so
// that tests do not lean on the code they check.

#ifndef QARV_JWS_TEST_KEYS_H_
#define QARV_JWS_TEST_KEYS_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace jws::testing {

// A fresh key: "P-256", "P-384", ... for EC, "RSA" or "ED25519". The caller
// frees it.
inline EVP_PKEY* NewKey(const std::string& kind) {
  EVP_PKEY* key = kind == "RSA"       ? EVP_RSA_gen(2048)
                  : kind == "ED25519" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                      : EVP_EC_gen(kind.c_str());
  if (key == nullptr) std::abort();
  return key;
}

inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(len));
  BIO_free(bio);
  return text;
}

// One PEM block of `type` holding `der`, which may be anything: blocks that
// hold no key or certificate.
inline std::string EncodePEM(const std::string& type, const std::string& der) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, type.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  return BioText(bio);
}

// "PRIVATE KEY" (PKCS#8) PEM of `key`.
inline std::string Pkcs8Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

// "EC PRIVATE KEY" (SEC 1) PEM of an EC `key`.
inline std::string Sec1Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

// "PUBLIC KEY" PEM of `key`.
inline std::string SpkiPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  return BioText(bio);
}

// A self-signed certificate for `key` valid from `not_before` to `not_after`
// (Unix seconds), as "CERTIFICATE" PEM.
inline std::string SelfSignedCertPem(EVP_PKEY* key, time_t not_before, time_t not_after) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &not_before);
  X509_time_adj_ex(X509_getm_notAfter(cert), 0, 0, &not_after);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  const bool ed = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
  X509_sign(cert, key, ed ? nullptr : EVP_sha384());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  X509_free(cert);
  return BioText(bio);
}

inline std::string SelfSignedCertPem(EVP_PKEY* key) {
  const time_t now = std::time(nullptr);
  return SelfSignedCertPem(key, now - 3600, now + 86400);
}

}  // namespace jws::testing

#endif  // QARV_JWS_TEST_KEYS_H_
