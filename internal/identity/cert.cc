// SPDX-License-Identifier: Apache-2.0

// The node's self-signed certificate: made once, then loaded and checked.

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <simdjson.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <memory>

#include "base/data_files.h"
#include "base/files.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/timestamp.h"
#include "identity/internal.h"
#include "jws/openssl.h"

namespace identity {

namespace {

constexpr long kHour = 3600;
// The certificate's notBefore is set kHour seconds before creation and its notAfter kValidHours *
// kHour = 315,360,000 seconds after it. A verifier therefore sees a span of 87601 hours, which
// CreatedCertificateFields checks.
constexpr long kValidHours = 87600;
// RAND_bytes fills this many bytes, and BN_bin2bn reads them as an unsigned big-endian number, so
// the serial is never negative. Leading zero bytes only make it shorter.
constexpr int kSerialBytes = 16;  // serial numbers below 2^128

using jws::BignumPtr;
using jws::X509Ptr;

// The address bytes when `host` reads as an IPv4 or IPv6 address.
std::string ipBytes(const std::string& host) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    return std::string(reinterpret_cast<char*>(buf), 16);
  }
  return "";
}

// Checks only that each byte is at most 0x7F, the ASCII range an IA5String can carry. An empty
// text passes.
bool isIA5(const std::string& text) {
  for (unsigned char c : text) {
    if (c > 0x7f) return false;
  }
  return true;
}

// Subject alternative names from `hosts`: addresses as IP entries, the rest
// as DNS names.
base::Result<jws::GeneralNamesPtr> altNames(const std::vector<std::string>& hosts) {
  // The stack is owned by names from the start, so every early return below frees it along with
  // whatever was already pushed.
  jws::GeneralNamesPtr names(GENERAL_NAMES_new());
  if (!names) return jws::OpenSSLError();
  for (const std::string& host : hosts) {
    const std::string ip = ipBytes(host);
    // A host that is not an address and holds a byte above 0x7F fails the whole list rather than
    // being dropped from it.
    if (ip.empty() && !isIA5(host)) {
      return base::Status::Error(base::Quote(host) + " cannot be encoded as an IA5String");
    }
    jws::Asn1StringPtr value(ip.empty() ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new());
    const std::string& bytes = ip.empty() ? host : ip;
    jws::GeneralNamePtr name(GENERAL_NAME_new());
    // value is released into name only after ASN1_STRING_set succeeds, so on failure both are
    // still freed by their own owners.
    if (!value || !name ||
        ASN1_STRING_set(value.get(), bytes.data(), static_cast<int>(bytes.size())) != 1) {
      return jws::OpenSSLError();
    }
    // GENERAL_NAME_set0_value takes ownership of the string, hence release rather than get.
    GENERAL_NAME_set0_value(name.get(), ip.empty() ? GEN_DNS : GEN_IPADD, value.release());
    if (sk_GENERAL_NAME_push(names.get(), name.get()) == 0) return jws::OpenSSLError();
    name.release();  // the stack owns it now
  }
  return names;
}

// Builds an extension from OpenSSL's configuration-text syntax, such as "critical,CA:TRUE". cert
// is both issuer and subject in the context, and the "hash" subject key identifier is computed
// from the subject's public key, so the key must be set on cert before this is called.
bool addTextExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // X509_add_ext stores its own copy, so ext is freed here either way.
  const jws::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Entries are written as UTF8String with the length left unchecked:
// OpenSSL's checked form caps a common name at 64 characters, and a node id
// may be up to 120. The caller checks that `value` is UTF-8.
bool addNameEntry(X509_NAME* name, int nid, const std::string& value) {
  return X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

// Builds and signs the certificate of `id` for `hosts`.
base::Result<X509Ptr> buildCert(const Identity& id, const BIGNUM* serial,
                                const std::vector<std::string>& hosts) {
  // Only these two need checking: the organization entry is a fixed ASCII literal, and
  // addNameEntry writes UTF8String entries without validating them. A failure here reaches the
  // caller as "identity: create certificate: ..." with the quoted value.
  for (const std::string* value : {&id.node_type, &id.node_id}) {
    if (!simdjson::validate_utf8(value->data(), value->size())) {
      return base::Status::Error(base::Quote(*value) + " is not valid UTF-8");
    }
  }
  X509Ptr cert(X509_new());
  if (!cert) return jws::OpenSSLError();
  // A single reading of now feeds both validity times, so their difference is exact and does not
  // depend on how long building takes.
  time_t now = std::time(nullptr);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // The steps run left to right and stop at the first failure. The issuer is copied from the
  // subject after all three entries are added, which makes the certificate self-issued. The public
  // key is set here, before the extensions below need it.
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) == nullptr ||
      X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -kHour, &now) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, kValidHours * kHour, &now) == nullptr ||
      !addNameEntry(subject, NID_organizationName, "QARV node") ||
      !addNameEntry(subject, NID_organizationalUnitName, id.node_type) ||
      !addNameEntry(subject, NID_commonName, id.node_id) ||
      X509_set_issuer_name(cert.get(), subject) != 1 ||
      X509_set_pubkey(cert.get(), id.key.get()) != 1) {
    return jws::OpenSSLError();
  }
  // The subject key identifier is hashed from the public key set above, so this block must follow
  // it.
  if (!addTextExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !addTextExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") ||
      !addTextExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addTextExtension(cert.get(), NID_subject_key_identifier, "hash")) {
    return jws::OpenSSLError();
  }
  base::Result<jws::GeneralNamesPtr> names = altNames(hosts);
  if (!names.ok()) return names.status();
  // X509_add1_ext_i2d encodes its own copy of the names, so the list stays owned by names and is
  // freed on return.
  if (X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names->get(), 0, X509V3_ADD_DEFAULT) !=
      1) {
    return jws::OpenSSLError();
  }
  // Signing comes last because the signature covers every field and extension set above.
  // EVP_SHA384 gives ecdsa-with-SHA384 for the EC key.
  if (X509_sign(cert.get(), id.key.get(), EVP_sha384()) <= 0) return jws::OpenSSLError();
  return cert;
}

// ASN1_TIME_to_tm fills a broken-down UTC time. timegm, not mktime, turns it into seconds so the
// local time zone plays no part.
base::Result<base::Timestamp> certTime(const ASN1_TIME* time) {
  struct tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return jws::OpenSSLError();
  return base::Timestamp::FromUnix(timegm(&parts), 0, 0);
}

}  // namespace

std::vector<std::string> certHosts(const std::vector<std::string>& extra) {
  std::vector<std::string> candidates = {"localhost", "127.0.0.1", "::1"};
  // The buffer starts zeroed and gethostname is given one byte less, so the last byte stays zero
  // even if the name is cut short.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') candidates.push_back(host);
  candidates.insert(candidates.end(), extra.begin(), extra.end());

  std::vector<std::string> hosts;
  for (const std::string& candidate : candidates) {
    std::string name(base::TrimSpace(candidate));
    if (name.empty()) continue;
    bool seen = false;
    // A linear scan per entry; the list holds only the loopback names, the host name and whatever
    // extra was given.
    for (const std::string& kept : hosts) seen = seen || kept == name;
    if (!seen) hosts.push_back(std::move(name));
  }
  return hosts;
}

base::Status createCert(Identity& id, const std::vector<std::string>& hosts) {
  unsigned char random[kSerialBytes];
  if (RAND_bytes(random, sizeof random) != 1) {
    return jws::OpenSSLError().Wrap("identity: serial number");
  }
  // BN_bin2bn with nullptr allocates a new BIGNUM, owned by serial.
  BignumPtr serial(BN_bin2bn(random, sizeof random, nullptr));
  if (!serial) return jws::OpenSSLError().Wrap("identity: serial number");

  // Host names pass through certHosts only here, so extra hosts matter only when a certificate is
  // created.
  base::Result<X509Ptr> cert = buildCert(id, serial.get(), certHosts(hosts));
  if (!cert.ok()) return cert.status().Wrap("identity: create certificate");
  base::Result<std::string> cert_der = jws::DerOf(cert->get());
  if (!cert_der.ok()) return cert_der.status().Wrap("identity: create certificate");

  base::Result<std::string> pem = jws::EncodeCertificatePEM(cert->get());
  if (!pem.ok()) return pem.status().Wrap("identity: create certificate");
  // The file is written before id is touched. If the write fails, id.cert stays empty and the
  // error comes back unwrapped from writeFile.
  if (base::Status written = writeFile(id.cert_path, *pem, 0644); !written.ok()) {
    return written;
  }
  // Read back from the bytes just written, as a later start will.
  const auto* p = reinterpret_cast<const unsigned char*>(cert_der->data());
  X509Ptr parsed(d2i_X509(nullptr, &p, static_cast<long>(cert_der->size())));
  if (!parsed) return jws::OpenSSLError();
  // not_after is taken from the re-parsed certificate, the same way loadCert reads it.
  base::Result<base::Timestamp> not_after = certTime(X509_get0_notAfter(parsed.get()));
  if (!not_after.ok()) return not_after.status();
  id.cert = std::move(parsed);
  id.cert_not_after = *not_after;
  return base::Status::Ok();
}

base::Status loadCert(Identity& id) {
  // name is the bare file name used in messages. Only the read error carries the full path.
  const std::string name(base::kCertFile);
  base::Result<std::string> pem = base::ReadFile(id.cert_path);
  if (!pem.ok()) return pem.status().Wrap("identity: read " + id.cert_path);
  // Only "CERTIFICATE" blocks are asked for, so other blocks placed before the certificate, such
  // as a private key, are skipped.
  base::Result<jws::PemBlock> block = jws::FirstBlock(*pem, {"CERTIFICATE"});
  if (!block.ok()) return base::Status::Error("identity: " + name + " contains no CERTIFICATE block");

  const auto* p = reinterpret_cast<const unsigned char*>(block->der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block->der.size())));
  if (!cert) return jws::OpenSSLError().Wrap("identity: parse " + name);

  // X509_get0_pubkey does not transfer ownership. Checking the base id first means an RSA
  // certificate fails as a mismatch before EVP_PKEY_eq is reached; a different EC key fails at
  // EVP_PKEY_eq.
  EVP_PKEY* cert_key = X509_get0_pubkey(cert.get());
  if (cert_key == nullptr || EVP_PKEY_get_base_id(cert_key) != EVP_PKEY_EC ||
      EVP_PKEY_eq(cert_key, id.key.get()) != 1) {
    return base::Status::Error(
        "identity: " + name + " does not match " + std::string(base::kKeyFile) +
        " — the certificate belongs to a different key; supply the matching pair or remove the "
        "certificate to have one generated");
  }

  base::Result<base::Timestamp> not_before = certTime(X509_get0_notBefore(cert.get()));
  if (!not_before.ok()) return not_before.status().Wrap("identity: parse " + name);
  base::Result<base::Timestamp> not_after = certTime(X509_get0_notAfter(cert.get()));
  if (!not_after.ok()) return not_after.status().Wrap("identity: parse " + name);
  // Being outside the validity window only adds a warning; the load still succeeds. "Not yet
  // valid" is tested first, so at most one of the two warnings appears.
  const base::Timestamp now = base::Timestamp::NowUtc();
  if (now.Before(*not_before)) {
    id.warnings.push_back(name + " is not valid until " + not_before->Rfc3339Utc());
  } else if (not_after->Before(now)) {
    id.warnings.push_back(name + " expired on " + not_after->Rfc3339Utc() +
                          "; peers verifying TLS will refuse to connect");
  }
  // cert_not_after is stored even for an expired certificate, so callers can see the date.
  id.cert = std::move(cert);
  id.cert_not_after = *not_after;
  return base::Status::Ok();
}

}  // namespace identity
