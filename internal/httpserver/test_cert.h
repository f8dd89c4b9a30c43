// For tests: a throwaway self-signed P-384 certificate and key in PEM, for
// "localhost" and 127.0.0.1, as a node presents one.

#ifndef QARV_HTTPSERVER_TEST_CERT_H_
#define QARV_HTTPSERVER_TEST_CERT_H_

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace httpserver::testing {

// Holds the same certificate twice, in PEM and in DER, with its private key in PEM.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;
  std::string der;  // the certificate, DER
};

// Each OpenSSL step goes through `check`, which throws std::runtime_error at the first failure.
// The unique_ptrs free the key and the certificate when that happens.
inline TestCert MakeSelfSignedCert() {
  auto check = [](bool ok) {
    if (!ok) throw std::runtime_error("test certificate: OpenSSL failed");
  };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-384"), EVP_PKEY_free);
  check(key != nullptr);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // Version value 2 means X.509 v3, which is needed to carry the subjectAltName extension added
  // below.
  check(X509_set_version(cert.get(), 2) == 1);
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1);
  // Offsets are in seconds from now: valid from one hour back to 24 hours ahead.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr);
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr);
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1);
  check(X509_set_issuer_name(cert.get(), name) == 1);
  check(X509_set_pubkey(cert.get(), key.get()) == 1);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Passes the same certificate as issuer and subject, since it signs itself.
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // TLS clients check host names against the subjectAltName, so listing both names lets a client
  // connect as "localhost" or as 127.0.0.1.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name,
                                            "DNS:localhost,IP:127.0.0.1");
  check(san != nullptr);
  check(X509_add_ext(cert.get(), san, -1) == 1);
  X509_EXTENSION_free(san);
  check(X509_sign(cert.get(), key.get(), EVP_sha384()) > 0);

  // Writes into a memory BIO and copies the bytes out while the BIO is still alive, since `data`
  // points into its buffer.
  auto pem = [&](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(write(bio.get()) == 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
  };
  TestCert out;
  out.cert_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  out.key_pem = pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  unsigned char* der = nullptr;
  // With *der null, i2d_X509 allocates the buffer and returns its length. The buffer is copied
  // into the string, then released with OPENSSL_free.
  const int length = i2d_X509(cert.get(), &der);
  check(length > 0);
  out.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace httpserver::testing

#endif  // QARV_HTTPSERVER_TEST_CERT_H_
