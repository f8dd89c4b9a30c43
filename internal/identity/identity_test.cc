// SPDX-License-Identifier: Apache-2.0

#include "identity/identity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/timestamp.h"
#include "identity/internal.h"
#include "jws/openssl.h"
#include "tests/support/keys.h"
#include "tests/support/temp_dir.h"

namespace identity {
namespace {

namespace fs = std::filesystem;

class IdentityTest : public ::testing::Test {
 protected:
  // Every test works under a "data" subdirectory, so LoadOrCreate has to create it itself.
  void SetUp() override { dir_ = root_ + "/data"; }

  base::Result<Identity> load(const std::string& node_type = "", const std::string& node_id = "",
                              const std::vector<std::string>& hosts = {},
                              const std::string& default_node_type = "") {
    // Designated initializers name every member, and the rest of LoadOptions keeps its defaults.
    return LoadOrCreate({.dir = dir_,
                         .node_type = node_type,
                         .node_id = node_id,
                         .hosts = hosts,
                         .default_node_type = default_node_type});
  }
  Identity mustLoad(const std::string& node_type = "", const std::string& node_id = "",
                    const std::vector<std::string>& hosts = {}) {
    base::Result<Identity> id = load(node_type, node_id, hosts);
    EXPECT_TRUE(id.ok()) << id.status().message();
    // On failure, a default Identity is returned so the following checks fail instead of reading
    // an empty Result.
    return id.ok() ? *id : Identity();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string read(const std::string& name) const {
    base::Result<std::string> content = base::ReadFile(path(name));
    // "<missing>" can never equal real file contents, so a missing file makes a comparison fail
    // visibly.
    return content.ok() ? *content : "<missing>";
  }
  void write(const std::string& name, const std::string& content) {
    ASSERT_TRUE(base::MakeDirs(dir_, 0755).ok());
    ASSERT_TRUE(base::WriteFile(path(name), content, 0644).ok());
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    // Used to prove that a load left no extra files behind, such as temporary or set-aside copies.
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  testsupport::TempDir temp_{"identity-test"};
  const std::string root_ = temp_.path();
  std::string dir_;
};

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::string nodeFile(const std::string& type, const std::string& id) {
  // Reproduces the exact form nodeFileJson writes: two-space indentation, type before id, trailing
  // newline.
  return "{\n  \"node_type\": \"" + type + "\",\n  \"node_id\": \"" + id + "\"\n}\n";
}

std::string upper(std::string text) {
  // Unlike the upper in identity.cc, this uses std::toupper. The two agree on the kid's
  // hexadecimal digits.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string nameEntry(X509_NAME* name, int nid) {
  char text[256] = {};
  // A 256-byte buffer holds the 120-byte ids the rules test, beyond the 64-character cap that
  // OpenSSL's checked form would apply.
  X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
  return text;
}

X509* parseCertPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // The caller owns the returned certificate and must X509_free it.
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

TEST_F(IdentityTest, FreshDirectoryGetsKeyCertificateAndNodeFile) {
  const Identity id = mustLoad();
  EXPECT_EQ(id.dir, dir_);
  // The node file is never listed in created; only the key and certificate are, in that order.
  EXPECT_EQ(id.created, (std::vector<std::string>{path("qarv-key.pem"), path("qarv-cert.pem")}));
  EXPECT_TRUE(id.warnings.empty());
  EXPECT_EQ(modeOf(dir_), 0755u);
  EXPECT_EQ(modeOf(path("qarv-key.pem")), 0600u);
  EXPECT_EQ(modeOf(path("qarv-cert.pem")), 0644u);
  EXPECT_EQ(modeOf(path("qarv-node.json")), 0644u);
  EXPECT_EQ(listing(), (std::set<std::string>{"qarv-key.pem", "qarv-cert.pem", "qarv-node.json"}));

  ASSERT_EQ(id.kid.size(), 16u);
  // The expected default id is derived the same way resolveNodeName derives it, from the first 8
  // kid characters.
  const std::string node_id = "P:NODE-" + upper(id.kid.substr(0, 8));
  EXPECT_EQ(id.node_type, "CSU");
  EXPECT_EQ(id.node_id, node_id);
  EXPECT_EQ(id.Label(), "CSU / " + node_id);
  EXPECT_EQ(id.ShortKid(), id.kid.substr(0, 8));
  EXPECT_EQ(read("qarv-node.json"), nodeFile("CSU", node_id));

  // The key on disk is the key in the record; the TLS pair is the files'.
  base::Result<jws::PrivateKey> key = jws::ParsePrivateKeyPEM(read("qarv-key.pem"));
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(key->Public().Equals(id.key.Public()));
  EXPECT_EQ(*jws::Kid(key->Public()), id.kid);
  EXPECT_EQ(id.public_key_pem, *jws::EncodePublicKeyPEM(key->Public()));
  EXPECT_EQ(id.tls.cert_pem, read("qarv-cert.pem"));
  // The TLS key PEM is a re-encoding, so it is compared by public key rather than by text.
  EXPECT_TRUE(jws::ParsePrivateKeyPEM(id.tls.key_pem)->Public().Equals(id.key.Public()));

  // Fingerprint of the certificate the file holds.
  X509* cert = parseCertPem(read("qarv-cert.pem"));
  ASSERT_NE(cert, nullptr);
  const base::Result<std::string> der = jws::DerOf(cert);
  X509_free(cert);
  ASSERT_TRUE(der.ok());
  EXPECT_EQ(id.fingerprint, jws::Fingerprint(*der));
  EXPECT_EQ(id.fingerprint.size(), 95u);

  base::Result<std::string> token = id.Sign(R"({"hello":1})");
  ASSERT_TRUE(token.ok());
  base::Result<jws::Token> parsed = jws::Parse(*token);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->header.kid, id.kid);
  // A round trip: the token parses, carries the node's kid, and verifies against the exported
  // public key.
  EXPECT_TRUE(parsed->Verify(jws::ParsePublicKeyPEM(id.public_key_pem).value()).ok());
}

TEST_F(IdentityTest, SecondStartCreatesAndRewritesNothing) {
  const Identity first = mustLoad();
  struct stat before{};
  ASSERT_EQ(::stat(path("qarv-node.json").c_str(), &before), 0);
  const std::string cert = read("qarv-cert.pem");
  const std::string key = read("qarv-key.pem");

  // Extra hosts on a second start must not touch the existing certificate.
  const Identity second = mustLoad("", "", {"other.example"});
  EXPECT_TRUE(second.created.empty());
  EXPECT_TRUE(second.warnings.empty());
  EXPECT_EQ(second.kid, first.kid);
  EXPECT_EQ(second.node_id, first.node_id);
  EXPECT_EQ(second.fingerprint, first.fingerprint);
  EXPECT_EQ(read("qarv-cert.pem"), cert) << "--hosts does not touch an existing certificate";
  EXPECT_EQ(read("qarv-key.pem"), key);
  struct stat after{};
  ASSERT_EQ(::stat(path("qarv-node.json").c_str(), &after), 0);
  // An atomic rewrite would replace the file, so an unchanged inode and nanosecond mtime show that
  // the node file was not written at all.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(listing(), (std::set<std::string>{"qarv-key.pem", "qarv-cert.pem", "qarv-node.json"}));
}

TEST_F(IdentityTest, RemovedCertificateIsMadeAgainForTheSameKey) {
  const Identity first = mustLoad();
  fs::remove(path("qarv-cert.pem"));
  const Identity second = mustLoad();
  EXPECT_EQ(second.created, std::vector<std::string>{path("qarv-cert.pem")});
  EXPECT_EQ(second.kid, first.kid);
  // The new certificate has a fresh random serial and new times, so its fingerprint differs while
  // the kid, taken from the key, stays the same.
  EXPECT_NE(second.fingerprint, first.fingerprint);
}

TEST_F(IdentityTest, NodeTypeAndIdFromFlagsAreStoredAndKept) {
  const Identity created = mustLoad("TMH", "");
  EXPECT_EQ(created.node_type, "TMH");
  const Identity later = mustLoad();
  EXPECT_EQ(later.node_type, "TMH");
  EXPECT_EQ(later.node_id, created.node_id);

  // A flag for the id alone keeps the stored type and rewrites the file with the new id.
  const Identity renamed = mustLoad("", "P:CUSTOM");
  EXPECT_EQ(renamed.node_id, "P:CUSTOM");
  EXPECT_EQ(read("qarv-node.json"), nodeFile("TMH", "P:CUSTOM"));
  EXPECT_EQ(mustLoad().Label(), "TMH / P:CUSTOM");
}

TEST_F(IdentityTest, DefaultNodeTypeAppliesOnlyWithoutStoredValue) {
  base::Result<Identity> id = load("", "", {}, "EMH");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->node_type, "EMH");
  // The first load stored "EMH", so the second load's default "ABC" is ignored.
  id = load("", "", {}, "ABC");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->node_type, "EMH") << "the stored value wins over the caller's default";
}

TEST_F(IdentityTest, NodeNameRules) {
  struct Row {
    std::string name;
    std::string stored;  // node file content, "" for none
    std::string node_type;
    std::string node_id;
    std::string error;  // "" for success
  };
  const std::string id120(120, 'x');
  const std::string id121(121, 'x');
  const std::vector<Row> rows = {
      {"lower-case flag", "", "csu", "",
       R"(identity: node type "csu" must be exactly three uppercase letters, like CSU or TMH)"},
      {"stored lower case", nodeFile("tmh", "P:X1"), "", "",
       R"(identity: node type "tmh" must be exactly three uppercase letters, like CSU or TMH)"},
      {"four letters", "", "CSUX", "",
       R"(identity: node type "CSUX" must be exactly three uppercase letters, like CSU or TMH)"},
      {"blank around", "", " CSU", "",
       R"(identity: node type " CSU" must be exactly three uppercase letters, like CSU or TMH)"},
      {"id too short", "", "", "ab", R"(identity: node id "ab" must be 3 to 120 characters)"},
      {"id of 121 bytes", "", "", id121,
       "identity: node id \"" + id121 + "\" must be 3 to 120 characters"},
      {"id of 120 bytes", "", "", id120, ""},
      {"id of 3 bytes", "", "", "abc", ""},
      {"id with a line break", "", "", "P:X\r\nX-Injected: 1",
       R"(identity: node id "P:X\r\nX-Injected: 1" must not contain control characters)"},
      {"id with a tab", "", "", "P:\tX", R"(identity: node id "P:\tX" must not contain control characters)"},
      {"id with a C1 control", "", "", "P:X\xc2\x85", R"(identity: node id "P:X\u0085" must not contain control characters)"},
      {"stored id with a line break", nodeFile("CSU", "P:X\\nY"), "", "",
       R"(identity: node id "P:X\nY" must not contain control characters)"},
      {"id with other characters", "", "", "P:Bücher €", ""},
      {"id not UTF-8", "", "", "\xff\xfe\xfd",
       R"(identity: create certificate: "\xff\xfe\xfd" is not valid UTF-8)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty directory, so no earlier row's node file is read.
    fs::remove_all(dir_);
    if (!row.stored.empty()) write("qarv-node.json", row.stored);
    base::Result<Identity> id = load(row.node_type, row.node_id);
    if (row.error.empty()) {
      ASSERT_TRUE(id.ok()) << id.status().message();
      // A successful row must keep the id byte for byte, including all 120 bytes in the
      // certificate's common name.
      EXPECT_EQ(id->node_id, row.node_id);
      EXPECT_EQ(nameEntry(X509_get_subject_name(id->cert.get()), NID_commonName), row.node_id);
    } else {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.status().message(), row.error);
    }
  }
}

// The node file is rewritten with the derived name; what it held is kept
// aside first, under the name the warning gives.
TEST_F(IdentityTest, NodeFileThatIsNotJsonIsKeptAsideAndRewritten) {
  // Plain text, an empty file, an array, a wrong member type and a trailing comma all fail
  // decoding and take the keep-aside path.
  const std::vector<std::string> contents = {"not json", "", "[1,2]", R"({"node_type":3})",
                                             R"({"node_type":"TMH",})"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    fs::remove_all(dir_);
    write("qarv-node.json", content);
    const Identity id = mustLoad();
    ASSERT_EQ(id.warnings.size(), 1u);
    const std::string& warning = id.warnings[0];
    EXPECT_EQ(warning.rfind("qarv-node.json is not valid JSON (", 0), 0u) << warning;
    const std::string kept = "); it was kept as ";
    const std::string tail = " and the node name was re-derived";
    const size_t at = warning.find(kept);
    ASSERT_NE(at, std::string::npos) << warning;
    ASSERT_GT(warning.size(), tail.size());
    EXPECT_EQ(warning.substr(warning.size() - tail.size()), tail);
    // The set-aside path is whatever lies between the fixed middle text and the fixed tail of the
    // warning.
    const std::string aside =
        warning.substr(at + kept.size(), warning.size() - tail.size() - at - kept.size());
    EXPECT_EQ(aside.rfind(path("qarv-node.json.unreadable-"), 0), 0u) << aside;
    EXPECT_EQ(*base::ReadFile(aside), content);
    // The rewritten file holds the derived name, since the unreadable file supplied nothing.
    EXPECT_EQ(read("qarv-node.json"), nodeFile("CSU", id.node_id));
  }
}

// Only the two members are read: whatever else a node file holds, numbers
// of any size included, neither stops the load nor changes the name.
TEST_F(IdentityTest, NodeFileWithNumbersOfAnySizeKeepsItsName) {
  // The first number is too large for 64 bits and 1e400 lies outside the double range. Neither may
  // disturb reading the two string members.
  const std::string stored = R"({"node_type":"TMH","node_id":"P:KEEP","serial":)"
                             R"(123456789012345678901234567890,"ratio":1e400})";
  write("qarv-node.json", stored);
  const Identity id = mustLoad();
  EXPECT_TRUE(id.warnings.empty()) << id.warnings[0];
  EXPECT_EQ(id.Label(), "TMH / P:KEEP");
  // The stored values match the result, so the file is left byte for byte as it was.
  EXPECT_EQ(read("qarv-node.json"), stored);
}

TEST_F(IdentityTest, TemporaryFilesOfInterruptedRewritesAreRemoved) {
  mustLoad();
  for (const char* name : {"qarv-key.pem", "qarv-cert.pem", "qarv-node.json"}) {
    // These names follow the pattern of an interrupted rewrite's temporary file, which the next
    // load removes.
    write(std::string(name) + ".tmp-2147483000-1", "left by a crash");
  }
  mustLoad();
  EXPECT_EQ(listing(), (std::set<std::string>{"qarv-cert.pem", "qarv-key.pem", "qarv-node.json"}));
}

TEST_F(IdentityTest, NodeFileMembersAreReadLikeAStructDecoderReadsThem) {
  // The test expects "NODE_TYPE" to match node_type, so member names are matched regardless of
  // case, and unknown members are ignored.
  write("qarv-node.json", R"({"NODE_TYPE":"AMH","node_id":"P:FROM-FILE","extra":[1]})");
  const Identity id = mustLoad();
  EXPECT_EQ(id.Label(), "AMH / P:FROM-FILE");
  EXPECT_TRUE(id.warnings.empty());
  EXPECT_EQ(read("qarv-node.json"), R"({"NODE_TYPE":"AMH","node_id":"P:FROM-FILE","extra":[1]})")
      << "the stored values are the settled ones, so the file is left as it is";
}

TEST_F(IdentityTest, CertificateWithoutKeyIsRefusedAndNothingIsMade) {
  EVP_PKEY* key = testsupport::NewKey("P-384");
  write("qarv-cert.pem", testsupport::SelfSignedCertPem(key));
  EVP_PKEY_free(key);
  base::Result<Identity> id = load();
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.status().message(),
            "identity: qarv-cert.pem exists but qarv-key.pem does not — a certificate cannot "
            "sign; restore the matching private key or remove the certificate to generate a new "
            "pair");
  // Only the certificate is left, which shows that neither the key nor the node file was written
  // before the refusal.
  EXPECT_EQ(listing(), std::set<std::string>{"qarv-cert.pem"});
}

TEST_F(IdentityTest, KeyFileOffP384IsRefused) {
  struct Row {
    std::string kind;
    std::string cause;
  };
  for (const Row& row : std::vector<Row>{
           {"RSA", "jws: key is not an ECDSA P-384 key: got RSA"},
           {"P-256", "jws: key is not an ECDSA P-384 key (curve P-256)"},
       }) {
    SCOPED_TRACE(row.kind);
    fs::remove_all(dir_);
    EVP_PKEY* key = testsupport::NewKey(row.kind);
    write("qarv-key.pem", testsupport::Pkcs8Pem(key));
    EVP_PKEY_free(key);
    base::Result<Identity> id = load();
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.status().message(),
              "identity: qarv-key.pem: " + row.cause + " (ES384 requires an ECDSA P-384 key)");
    // The jws error kind survives the rewritten message.
    EXPECT_TRUE(id.status().Is(jws::kErrNotP384Key));
  }
}

TEST_F(IdentityTest, Sec1KeyFileIsAccepted) {
  EVP_PKEY* key = testsupport::NewKey("P-384");
  // A SEC1 "EC PRIVATE KEY" file is accepted as well as PKCS#8. A certificate is then created for
  // that key, and only the certificate appears in created.
  write("qarv-key.pem", testsupport::Sec1Pem(key));
  const Identity id = mustLoad();
  EXPECT_EQ(EVP_PKEY_eq(id.key.get(), key), 1);
  EXPECT_EQ(id.created, std::vector<std::string>{path("qarv-cert.pem")});
  EVP_PKEY_free(key);
}

TEST_F(IdentityTest, LoadedCertificateChecks) {
  EVP_PKEY* key = testsupport::NewKey("P-384");
  EVP_PKEY* other = testsupport::NewKey("P-384");
  EVP_PKEY* rsa = testsupport::NewKey("RSA");
  const time_t now = std::time(nullptr);
  const time_t yesterday = now - 86400;
  const time_t tomorrow = now + 86400;
  const auto utc = [](time_t t) { return base::Timestamp::FromUnix(t, 0, 0).Rfc3339Utc(); };
  const std::string mismatch =
      "identity: qarv-cert.pem does not match qarv-key.pem — the certificate belongs to a "
      "different key; supply the matching pair or remove the certificate to have one generated";

  struct Row {
    std::string name;
    std::string cert_file;
    std::string error;    // "" when the load succeeds
    std::string warning;  // "" for none
  };
  const std::vector<Row> rows = {
      {"valid", testsupport::SelfSignedCertPem(key), "", ""},
      {"private key block first",
       testsupport::Pkcs8Pem(other) + testsupport::SelfSignedCertPem(key), "", ""},
      {"expired yesterday", testsupport::SelfSignedCertPem(key, now - 7 * 86400, yesterday), "",
       "qarv-cert.pem expired on " + utc(yesterday) +
           "; peers verifying TLS will refuse to connect"},
      {"valid from tomorrow", testsupport::SelfSignedCertPem(key, tomorrow, now + 7 * 86400), "",
       "qarv-cert.pem is not valid until " + utc(tomorrow)},
      {"another key", testsupport::SelfSignedCertPem(other), mismatch, ""},
      {"an RSA key", testsupport::SelfSignedCertPem(rsa), mismatch, ""},
      {"no certificate block", testsupport::SpkiPem(key),
       "identity: qarv-cert.pem contains no CERTIFICATE block", ""},
      {"garbage certificate", testsupport::EncodePEM("CERTIFICATE", "garbage"),
       "identity: parse qarv-cert.pem: ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_);
    write("qarv-key.pem", testsupport::Pkcs8Pem(key));
    write("qarv-cert.pem", row.cert_file);
    base::Result<Identity> id = load();
    if (!row.error.empty()) {
      ASSERT_FALSE(id.ok());
      if (row.error.back() == ' ') {
        EXPECT_EQ(id.status().message().rfind(row.error, 0), 0u) << id.status().message();
      } else {
        EXPECT_EQ(id.status().message(), row.error);
      }
      // A refused certificate stays on disk unchanged; it is never replaced by a new one.
      EXPECT_EQ(read("qarv-cert.pem"), row.cert_file) << "a bad certificate is reported, not replaced";
      continue;
    }
    ASSERT_TRUE(id.ok()) << id.status().message();
    EXPECT_TRUE(id->created.empty());
    EXPECT_EQ(id->warnings, row.warning.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{row.warning});
  }
  EVP_PKEY_free(key);
  EVP_PKEY_free(other);
  EVP_PKEY_free(rsa);
}

std::vector<std::string> altNames(X509* cert, int type) {
  std::vector<std::string> out;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != type) continue;
    const ASN1_STRING* value = type == GEN_DNS ? name->d.dNSName : name->d.iPAddress;
    const std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                            static_cast<size_t>(ASN1_STRING_length(value)));
    if (type == GEN_DNS) {
      out.push_back(bytes);
    } else {
      char text[64];
      // The four- or sixteen-byte form of an IP entry is turned back into text so it compares with
      // the hosts given.
      inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
      out.push_back(text);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

TEST_F(IdentityTest, CreatedCertificateFields) {
  const time_t before = std::time(nullptr);
  // The host list mixes padded, empty, duplicate and IP entries to exercise the trimming, dropping
  // and splitting done by certHosts and altNames.
  const Identity id = mustLoad("TMH", "P:NODE-CERT", {" example.org ", "10.0.0.5", "", "localhost",
                                                      "2001:db8::7"});
  const time_t after = std::time(nullptr);
  X509* cert = parseCertPem(read("qarv-cert.pem"));
  ASSERT_NE(cert, nullptr);

  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  X509_NAME* subject = X509_get_subject_name(cert);
  EXPECT_EQ(nameEntry(subject, NID_commonName), "P:NODE-CERT");
  EXPECT_EQ(nameEntry(subject, NID_organizationName), "QARV node");
  EXPECT_EQ(nameEntry(subject, NID_organizationalUnitName), "TMH");
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert)), 0);

  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  // 87600 hours of validity plus the hour before creation gives 87601 hours, that is 315,363,600
  // seconds.
  EXPECT_EQ(days * 86400L + seconds, 87601L * 3600);
  // Not before: an hour before creation (X509_cmp_time answers -1 for
  // earlier, 1 for later).
  time_t hour_ago_early = before - 3600 - 1, hour_ago_late = after - 3600 + 1;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert), &hour_ago_early), 1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert), &hour_ago_late), -1);
  // Twenty characters is the whole-second RFC 3339 form, YYYY-MM-DDTHH:MM:SSZ.
  EXPECT_EQ(id.cert_not_after.Rfc3339Utc().size(), 20u);

  EXPECT_EQ(X509_get_key_usage(cert), uint32_t(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 2);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 1)), NID_client_auth);
  EXTENDED_KEY_USAGE_free(eku);
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(constraints, nullptr);
  EXPECT_TRUE(constraints->ca);
  // "CA:TRUE" sets no path length, so none is encoded.
  EXPECT_EQ(constraints->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(constraints);

  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::vector<std::string> dns = {"localhost"};
  // The host name is listed only when it differs from "localhost", matching how certHosts drops
  // repeats. DNS names keep their order, and IP entries are compared separately.
  if (std::string(host) != "localhost") dns.push_back(host);
  dns.push_back("example.org");
  EXPECT_EQ(altNames(cert, GEN_DNS), dns);
  EXPECT_EQ(altNames(cert, GEN_IPADD),
            (std::vector<std::string>{"127.0.0.1", "::1", "10.0.0.5", "2001:db8::7"}));

  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA384);
  EXPECT_EQ(X509_verify(cert, id.key.get()), 1);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  // At most 128 bits follows from the 16 random bytes read as an unsigned number.
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);
  X509_free(cert);
}

TEST(CertHostsTest, TrimsDropsEmptiesAndRepeats) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::vector<std::string> base = {"localhost", "127.0.0.1", "::1"};
  // Mirrors certHosts: the host name is added only when non-empty and not already present.
  if (std::string(host) != "localhost" && host[0] != '\0') base.push_back(host);

  struct Row {
    std::vector<std::string> extra;
    std::vector<std::string> added;
  };
  const std::vector<Row> rows = {
      {{}, {}},
      {{" example.org ", "", "  ", "10.0.0.5", "localhost", "example.org"},
       {"example.org", "10.0.0.5"}},
      {{"LOCALHOST", "\tb\n", "b"}, {"LOCALHOST", "b"}},
      {{host}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.extra));
    std::vector<std::string> expected = base;
    expected.insert(expected.end(), row.added.begin(), row.added.end());
    EXPECT_EQ(certHosts(row.extra), expected);
  }
}

TEST(IsUnderTempTest, ComparesResolvedPaths) {
  char pattern[] = "/tmp/undertemp-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string temp = pattern;
  // Builds a directory to stand in for the temporary one, with a nested directory, a look-alike
  // sibling name, and links into and onto it.
  fs::create_directories(temp + "/tmp/inner");
  fs::create_directories(temp + "/tmp-sibling");
  fs::create_directory_symlink(temp + "/tmp/inner", temp + "/link-in");
  fs::create_directory_symlink(temp + "/tmp", temp + "/tmp-link");
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  // The temporary directory itself reached through a link counts too.
  ::setenv("TMPDIR", (temp + "/tmp-link").c_str(), 1);

  const std::vector<std::pair<std::string, bool>> rows = {
      {temp + "/tmp", true},
      {temp + "/tmp/", true},
      {temp + "/tmp/inner", true},
      {temp + "/tmp/not-made-yet", true},
      {temp + "/link-in", true},
      {temp + "/tmp-sibling", false},
      {temp, false},
      {"/", false},
      {temp + "/tmp/inner/../..", false},
  };
  for (const auto& [dir, under] : rows) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(isUnderTemp(dir), under);
  }
  // The earlier TMPDIR value is restored, or the variable removed, so later tests see the
  // environment as it was.
  if (saved) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  fs::remove_all(temp);
}

}  // namespace
}  // namespace identity
