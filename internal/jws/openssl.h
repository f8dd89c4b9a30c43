// SPDX-License-Identifier: Apache-2.0

// Owning pointers for the OpenSSL objects the node makes, so that every
// return path frees them, and the DER form of a certificate.

#ifndef QARV_JWS_OPENSSL_H_
#define QARV_JWS_OPENSSL_H_

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace jws {

template <auto Free>
struct OpenSSLDeleter {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using Asn1StringPtr = std::unique_ptr<ASN1_STRING, OpenSSLDeleter<ASN1_STRING_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSSLDeleter<BN_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSSLDeleter<BIO_free_all>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OpenSSLDeleter<ECDSA_SIG_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, OpenSSLDeleter<GENERAL_NAME_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSSLDeleter<GENERAL_NAMES_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLDeleter<EVP_MD_CTX_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSSLDeleter<PKCS8_PRIV_KEY_INFO_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLDeleter<X509_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSSLDeleter<X509_EXTENSION_free>>;

// Memory OpenSSL allocated for the caller: the output of i2d_* and of
// PEM_read_bio. OPENSSL_free is a macro, so it cannot be a template argument.
struct OpenSSLMemoryDeleter {
  void operator()(void* memory) const { OPENSSL_free(memory); }
};
using OpenSSLBytes = std::unique_ptr<unsigned char, OpenSSLMemoryDeleter>;
using OpenSSLChars = std::unique_ptr<char, OpenSSLMemoryDeleter>;

// The DER encoding of `cert`; OpenSSL's error when it cannot be encoded.
base::Result<std::string> DerOf(X509* cert);

}  // namespace jws

#endif  // QARV_JWS_OPENSSL_H_
