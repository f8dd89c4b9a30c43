// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "jws/internal.h"
#include "jws/jws.h"
#include "jws/openssl.h"
#include "tests/support/keys.h"

namespace jws {
namespace {

using testsupport::NewKey;

// A key pair whose public half is known in every form.
struct Fixture {
  EVP_PKEY* raw;
  PrivateKey key;
  explicit Fixture(const std::string& kind) : raw(NewKey(kind)) {
    EVP_PKEY_up_ref(raw);
    key = PrivateKey(raw);
  }
  ~Fixture() { EVP_PKEY_free(raw); }
};

TEST(KeysTest, GeneratedKeyRoundTripsThroughPemWithTheSameKid) {
  base::Result<PrivateKey> key = GenerateKey();
  ASSERT_TRUE(key.ok()) << key.status().message();
  EXPECT_TRUE(CheckKey(*key).ok());
  base::Result<std::string> pem = EncodePrivateKeyPEM(*key);
  ASSERT_TRUE(pem.ok());
  EXPECT_EQ(pem->rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

  // Another reader (OpenSSL's own PEM reader) accepts what we wrote.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  EVP_PKEY* read_back = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(read_back, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(read_back, key->get()), 1);
  EVP_PKEY_free(read_back);

  base::Result<PrivateKey> parsed = ParsePrivateKeyPEM(*pem);
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  EXPECT_TRUE(parsed->Public().Equals(key->Public()));
  EXPECT_EQ(*Kid(parsed->Public()), *Kid(key->Public()));
}

TEST(KeysTest, PemLayoutIsSixtyFourColumnsWithFinalLineBreak) {
  base::Result<PrivateKey> key = GenerateKey();
  ASSERT_TRUE(key.ok());
  for (const std::string& pem : {*EncodePrivateKeyPEM(*key), *EncodePublicKeyPEM(key->Public())}) {
    SCOPED_TRACE(pem);
    ASSERT_EQ(pem.back(), '\n');
    size_t start = 0;
    std::vector<std::string> lines;
    for (size_t end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(pem.substr(start, end - start));
    }
    ASSERT_GE(lines.size(), 3u);
    for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << i;
    EXPECT_LE(lines[lines.size() - 2].size(), 64u);
  }
}

TEST(KeysTest, KidIsTheSameFromEveryFormOfTheKey) {
  Fixture p384("P-384");
  const std::string expected = *Kid(p384.key.Public());
  ASSERT_EQ(expected.size(), 16u);
  EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::vector<std::pair<std::string, std::string>> forms = {
      {"PUBLIC KEY", testsupport::SpkiPem(p384.raw)},
      {"CERTIFICATE", testsupport::SelfSignedCertPem(p384.raw)},
  };
  for (const auto& [name, pem] : forms) {
    SCOPED_TRACE(name);
    base::Result<PublicKey> pub = ParsePublicKeyPEM(pem);
    ASSERT_TRUE(pub.ok()) << pub.status().message();
    EXPECT_EQ(*Kid(*pub), expected);
  }
  for (const std::string& pem : {testsupport::Pkcs8Pem(p384.raw), testsupport::Sec1Pem(p384.raw)}) {
    SCOPED_TRACE(pem.substr(0, 30));
    base::Result<PrivateKey> key = ParsePrivateKeyPEM(pem);
    ASSERT_TRUE(key.ok()) << key.status().message();
    EXPECT_EQ(*Kid(key->Public()), expected);
  }
}

TEST(KeysTest, KidMatchesAnIndependentDigest) {
  // The kid below was computed with the command line tools:
  //   openssl pkey -pubin -outform DER | sha256sum | cut -c1-16
  const std::string pem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEvHtHWuLaqRGUm3uuZ7yutrrPLC3OcFzl\n"
    "r/GfclYH88FTlVApFiXl5wGh0z5Iz03uW0nVYHZlYnBVk+BZ839bNyz0jzYQiXrI\n"
    "aLChHdf3ezWjpNm7BGkvHqw8AUZvC6TD\n"
    "-----END PUBLIC KEY-----\n";
  base::Result<PublicKey> pub = ParsePublicKeyPEM(pem);
  ASSERT_TRUE(pub.ok()) << pub.status().message();
  EXPECT_EQ(*Kid(*pub), "6ee8a8cef8321599");
  EXPECT_EQ(*EncodePublicKeyPEM(*pub), pem);
}

TEST(KeysTest, FirstMatchingBlockWins) {
  Fixture first("P-384");
  Fixture second("P-384");
  // The DER of the named curve secp384r1, as "openssl ecparam" writes it
  // before the key.
  const std::string curve_params =
      testsupport::EncodePEM("EC PARAMETERS", "\x06\x05\x2b\x81\x04\x00\x22");

  base::Result<PrivateKey> key =
      ParsePrivateKeyPEM("leading text\n" + curve_params + testsupport::Sec1Pem(first.raw) +
                         testsupport::Pkcs8Pem(second.raw));
  ASSERT_TRUE(key.ok()) << key.status().message();
  EXPECT_TRUE(key->Public().Equals(first.key.Public()));

  base::Result<PublicKey> pub = ParsePublicKeyPEM(testsupport::SelfSignedCertPem(first.raw) +
                                                  testsupport::SpkiPem(second.raw));
  ASSERT_TRUE(pub.ok()) << pub.status().message();
  EXPECT_TRUE(pub->Equals(first.key.Public()));

  // A damaged block is passed over like any other text.
  key = ParsePrivateKeyPEM("-----BEGIN EC PRIVATE KEY-----\n!!not base64!!\n"
                           "-----END EC PRIVATE KEY-----\n" +
                           testsupport::Pkcs8Pem(second.raw));
  ASSERT_TRUE(key.ok()) << key.status().message();
  EXPECT_TRUE(key->Public().Equals(second.key.Public()));

  // A private key block ahead of the certificate is passed over.
  pub = ParsePublicKeyPEM(testsupport::Pkcs8Pem(second.raw) + testsupport::SelfSignedCertPem(first.raw));
  ASSERT_TRUE(pub.ok()) << pub.status().message();
  EXPECT_TRUE(pub->Equals(first.key.Public()));
}

struct BadPemCase {
  std::string name;
  std::string pem;
  std::string message;       // exact, or the prefix when `prefix_only`
  bool prefix_only = false;
  bool not_p384 = false;     // carries kErrNotP384Key
};

void checkBadPem(const BadPemCase& row, const base::Status& status) {
  SCOPED_TRACE(row.name);
  ASSERT_FALSE(status.ok());
  if (row.prefix_only) {
    EXPECT_EQ(status.message().rfind(row.message, 0), 0u) << status.message();
    EXPECT_GT(status.message().size(), row.message.size()) << "the cause is missing";
  } else {
    EXPECT_EQ(status.message(), row.message);
  }
  EXPECT_EQ(status.Is(kErrNotP384Key), row.not_p384);
  EXPECT_TRUE(status.Wrap("identity: qarv-key.pem").Is(kErrNotP384Key) == row.not_p384);
}

TEST(KeysTest, PrivateKeyPemFailures) {
  Fixture p256("P-256"), rsa("RSA"), ed("ED25519"), p384("P-384");
  const std::vector<BadPemCase> rows = {
      {"P-256 in PKCS#8", testsupport::Pkcs8Pem(p256.raw),
       "jws: key is not an ECDSA P-384 key (curve P-256)", false, true},
      {"P-256 in SEC 1", testsupport::Sec1Pem(p256.raw),
       "jws: key is not an ECDSA P-384 key (curve P-256)", false, true},
      {"RSA in PKCS#8", testsupport::Pkcs8Pem(rsa.raw), "jws: key is not an ECDSA P-384 key: got RSA",
       false, true},
      {"Ed25519 in PKCS#8", testsupport::Pkcs8Pem(ed.raw),
       "jws: key is not an ECDSA P-384 key: got ED25519", false, true},
      {"no block at all", "just some text\n",
       "jws: no PRIVATE KEY or EC PRIVATE KEY PEM block found"},
      {"unterminated block", "-----BEGIN PRIVATE KEY-----\nAAAA\n",
       "jws: no PRIVATE KEY or EC PRIVATE KEY PEM block found"},
      {"only a public key", testsupport::SpkiPem(p384.raw),
       "jws: no PRIVATE KEY or EC PRIVATE KEY PEM block found"},
      {"PKCS#8 block of garbage", testsupport::EncodePEM("PRIVATE KEY", "garbage"),
       "jws: parse PKCS#8 private key: ", true},
      {"SEC 1 block of garbage", testsupport::EncodePEM("EC PRIVATE KEY", "garbage"),
       "jws: parse EC private key: ", true},
  };
  for (const BadPemCase& row : rows) checkBadPem(row, ParsePrivateKeyPEM(row.pem).status());
}

TEST(KeysTest, PublicKeyPemFailures) {
  Fixture p256("P-256"), rsa("RSA"), p384("P-384");
  const std::vector<BadPemCase> rows = {
      {"P-256 public key", testsupport::SpkiPem(p256.raw),
       "jws: key is not an ECDSA P-384 key (curve P-256)", false, true},
      {"P-256 certificate", testsupport::SelfSignedCertPem(p256.raw),
       "jws: key is not an ECDSA P-384 key (curve P-256)", false, true},
      {"RSA public key", testsupport::SpkiPem(rsa.raw), "jws: key is not an ECDSA P-384 key: got RSA",
       false, true},
      {"no block at all", "", "jws: no PUBLIC KEY or CERTIFICATE PEM block found"},
      {"only a private key", testsupport::Pkcs8Pem(p384.raw),
       "jws: no PUBLIC KEY or CERTIFICATE PEM block found"},
      {"public key block of garbage", testsupport::EncodePEM("PUBLIC KEY", "garbage"),
       "jws: parse public key: ", true},
      {"certificate block of garbage", testsupport::EncodePEM("CERTIFICATE", "garbage"),
       "jws: parse certificate: ", true},
  };
  for (const BadPemCase& row : rows) checkBadPem(row, ParsePublicKeyPEM(row.pem).status());
}

TEST(KeysTest, CheckRefusesNullAndOtherCurves) {
  Fixture p256("P-256"), p521("P-521"), rsa("RSA");
  EXPECT_TRUE(CheckKey(PrivateKey()).Is(kErrNotP384Key));
  EXPECT_TRUE(CheckPublicKey(PublicKey()).Is(kErrNotP384Key));
  EXPECT_TRUE(CheckKey(p256.key).Is(kErrNotP384Key));
  EXPECT_TRUE(CheckPublicKey(p521.key.Public()).Is(kErrNotP384Key));
  EXPECT_TRUE(CheckKey(rsa.key).Is(kErrNotP384Key));
  EXPECT_EQ(CheckKey(PrivateKey()).message(), "jws: key is not an ECDSA P-384 key");

  EXPECT_EQ(curveName(p521.raw), "P-521");
  EXPECT_EQ(curveName(rsa.raw), "none");
  EXPECT_EQ(curveName(nullptr), "none");
}

TEST(KeysTest, EncodingANullKeyFailsWithTheMarshalText) {
  base::Result<std::string> priv = EncodePrivateKeyPEM(PrivateKey());
  ASSERT_FALSE(priv.ok());
  EXPECT_EQ(priv.status().message().rfind("jws: marshal private key: ", 0), 0u);
  base::Result<std::string> pub = EncodePublicKeyPEM(PublicKey());
  ASSERT_FALSE(pub.ok());
  EXPECT_EQ(pub.status().message().rfind("jws: marshal public key: ", 0), 0u);
}

TEST(FingerprintTest, IsColonSeparatedLowerCaseHex) {
  EXPECT_EQ(colonHex(""), "");
  EXPECT_EQ(colonHex(std::string("\x00\xab\xff", 3)), "00:ab:ff");
  // SHA-256 of no bytes.
  EXPECT_EQ(Fingerprint(""),
            "e3:b0:c4:42:98:fc:1c:14:9a:fb:f4:c8:99:6f:b9:24:"
            "27:ae:41:e4:64:9b:93:4c:a4:95:99:1b:78:52:b8:55");
}

TEST(FingerprintTest, OfACertificateIsOpenSSLsOwnDigestOfIt) {
  EVP_PKEY* key = testsupport::NewKey("P-384");
  const std::string pem = testsupport::SelfSignedCertPem(key);
  EVP_PKEY_free(key);
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(cert, nullptr);
  unsigned char digest[32];
  unsigned int len = 0;
  ASSERT_EQ(X509_digest(cert.get(), EVP_sha256(), digest, &len), 1);
  const base::Result<std::string> der = DerOf(cert.get());
  ASSERT_TRUE(der.ok()) << der.status().message();
  EXPECT_EQ(Fingerprint(*der), colonHex(std::string(reinterpret_cast<char*>(digest), len)));
  EXPECT_EQ(Fingerprint(*der).size(), 95u);
}

// Key and certificate files written by earlier builds: reading and writing
// them again must give the same bytes, or a restart would rewrite what other
// tools and older builds read. (A key made for this test and nothing else.)
constexpr char kStoredPrivateKeyPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDCzG2n+YPhhEStEjXk9\n"
    "IjdJTVXDnfd2sg/xXSKeJ+hJqM0pwSigh3q/uWYz8bUsJY2hZANiAARaL0UQOojp\n"
    "lkpJwInR/TnPy0i/M5FYtoQyfvmgFJVban9ADIv84bFnJMueofFb5jVkzoyflw07\n"
    "+BUllU0B2SEDp3eKFhvb7fjhsxZIMi9BlD58JuoQ0cX/p0r3N8/dHaY=\n"
    "-----END PRIVATE KEY-----\n";
constexpr char kStoredPublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEWi9FEDqI6ZZKScCJ0f05z8tIvzORWLaE\n"
    "Mn75oBSVW2p/QAyL/OGxZyTLnqHxW+Y1ZM6Mn5cNO/gVJZVNAdkhA6d3ihYb2+34\n"
    "4bMWSDIvQZQ+fCbqENHF/6dK9zfP3R2m\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kStoredCertificatePem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBSDCBzqADAgECAgEBMAoGCCqGSM49BAMDMA8xDTALBgNVBAMMBHRlc3QwHhcN\n"
    "MjMxMTE0MjIxMzIwWhcNMzMwNTE4MDMzMzIwWjAPMQ0wCwYDVQQDDAR0ZXN0MHYw\n"
    "EAYHKoZIzj0CAQYFK4EEACIDYgAEWi9FEDqI6ZZKScCJ0f05z8tIvzORWLaEMn75\n"
    "oBSVW2p/QAyL/OGxZyTLnqHxW+Y1ZM6Mn5cNO/gVJZVNAdkhA6d3ihYb2+344bMW\n"
    "SDIvQZQ+fCbqENHF/6dK9zfP3R2mMAoGCCqGSM49BAMDA2kAMGYCMQDa9FOVzbDp\n"
    "tNRZshaFyPnvV7GUGyzTQINIvzOC1jyyQ0W5Wuoi1IWgUh+ModQRdw4CMQCt/Tm6\n"
    "Ra0RQCvZw/NE5RYK3wrplEnE4TMy/A0cxRVCT9fvULkP6E+M5BE5t+tA9Mw=\n"
    "-----END CERTIFICATE-----\n";

TEST(KeysTest, StoredPemFilesAreWrittenAgainByteForByte) {
  base::Result<PrivateKey> key = ParsePrivateKeyPEM(kStoredPrivateKeyPem);
  ASSERT_TRUE(key.ok()) << key.status().message();
  EXPECT_EQ(*EncodePrivateKeyPEM(*key), kStoredPrivateKeyPem);
  EXPECT_EQ(*EncodePublicKeyPEM(key->Public()), kStoredPublicKeyPem);

  const std::string cert_pem = kStoredCertificatePem;
  BioPtr bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(*EncodeCertificatePEM(cert.get()), kStoredCertificatePem);
  // A block of any type comes out in the same form.
  EXPECT_EQ(testsupport::EncodePEM("CERTIFICATE", *DerOf(cert.get())), kStoredCertificatePem);
}

}  // namespace
}  // namespace jws
