// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "jws/internal.h"
#include "jws/jws.h"
#include "tests/support/keys.h"

namespace jws {
namespace {

using base::Base64UrlDecode;
using base::Base64UrlEncode;

// Defaults to P-384, the only curve Sign and Verify accept.
PrivateKey newKey(const std::string& kind = "P-384") {
  return PrivateKey(testsupport::NewKey(kind));
}

// Records a failure but returns an empty string so the test keeps running; parsing that empty
// string then fails as malformed.
std::string mustSign(std::string_view payload, const PrivateKey& key, std::string_view kid) {
  base::Result<std::string> token = Sign(payload, key, kid);
  EXPECT_TRUE(token.ok()) << token.status().message();
  return token.ok() ? *token : std::string();
}

TEST(TokenTest, SignParseVerifyKeepsHeaderAndPayloadExactly) {
  const PrivateKey key = newKey();
  const std::string kid = *Kid(key.Public());
  // Leading white space and spacing inside the object are there to show that the payload is signed
  // and returned byte for byte, not re-serialized.
  const std::string payload = " \r\n\t{ \"a\" : [1, 2],\n \"b\": \"<&>\" }";
  const std::string text = mustSign(payload, key, kid);

  base::Result<Token> token = Parse(text);
  ASSERT_TRUE(token.ok()) << token.status().message();
  EXPECT_EQ(token->raw, text);
  EXPECT_EQ(token->header_raw, R"({"alg":"ES384","kid":")" + kid + R"(","typ":"JWT"})");
  EXPECT_EQ(token->header.alg, "ES384");
  EXPECT_EQ(token->header.kid, kid);
  EXPECT_EQ(token->header.typ, "JWT");
  EXPECT_EQ(token->payload, payload);
  EXPECT_EQ(token->signature.size(), 96u);
  EXPECT_EQ(text.find('='), std::string::npos);
  EXPECT_TRUE(token->Verify(key.Public()).ok());
  // Verify runs again on the same parsed token.
  EXPECT_TRUE(token->Verify(key.Public()).ok());
}

TEST(TokenTest, TellsADerSignatureFromTheRawForm) {
  const std::string token = mustSign("{}", newKey(), "k");
  const size_t dot = token.rfind('.');
  // The same r and s are re-encoded as DER and spliced in as the last segment. This yields a token
  // in the form some other signers produce, which Parse's 96-byte check refuses.
  const std::string raw = *Base64UrlDecode(token.substr(dot + 1));
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 48, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 48, 48, nullptr));
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  ASSERT_GT(length, 0);
  const std::string der_bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  const std::string der_token = token.substr(0, dot + 1) + Base64UrlEncode(der_bytes);

  EXPECT_TRUE(HasDerSignature(der_token));
  EXPECT_TRUE(Parse(der_token).status().Is(kErrMalformedToken));
  EXPECT_FALSE(HasDerSignature(token));
  // One extra byte after a valid DER signature must be refused: d2i stops before it, so the
  // end-of-segment comparison fails.
  EXPECT_FALSE(HasDerSignature(token.substr(0, dot + 1) + Base64UrlEncode(der_bytes + "x")));
  // Seventy 'x' bytes do not parse as an ECDSA_SIG at all.
  EXPECT_FALSE(HasDerSignature(token.substr(0, dot + 1) + Base64UrlEncode(std::string(70, 'x'))));
  EXPECT_FALSE(HasDerSignature("no dots"));
}

TEST(TokenTest, EmptyKidIsLeftOutOfTheHeader) {
  base::Result<Token> token = Parse(mustSign("{}", newKey(), ""));
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token->header_raw, R"({"alg":"ES384","typ":"JWT"})");
}

TEST(TokenTest, SigningIsRandomizedAndBothSignaturesVerify) {
  const PrivateKey key = newKey();
  const std::string a = mustSign(R"({"n":1})", key, "k");
  const std::string b = mustSign(R"({"n":1})", key, "k");
  // ECDSA signing draws a fresh nonce each time, so the same payload and key give different
  // tokens, and each still verifies.
  EXPECT_NE(a, b);
  EXPECT_TRUE(Parse(a)->Verify(key.Public()).ok());
  EXPECT_TRUE(Parse(b)->Verify(key.Public()).ok());
}

TEST(TokenTest, OnlyJsonObjectsAreSigned) {
  const PrivateKey key = newKey();
  const std::vector<std::pair<std::string, bool>> rows = {
      {R"({"a":1})", true},
      {" \t\r\n{}", true},
      {"[1,2]", false},
      {R"("text")", false},
      {"12", false},
      {"null", false},
      {R"({"a":1} trailing)", false},
      {R"({"a":1}{})", false},
      {R"({"a":})", false},
      {"", false},
      {"\f{}", false},  // form feed is no JSON white space
  };
  for (const auto& [payload, ok] : rows) {
    SCOPED_TRACE(payload);
    base::Result<std::string> token = Sign(payload, key, "kid");
    EXPECT_EQ(token.ok(), ok);
    if (!ok) {
      EXPECT_TRUE(token.status().Is(kErrPayloadNotObject));
      EXPECT_EQ(token.status().message(), "jws: payload is not a JSON object");
    }
  }
}

TEST(TokenTest, SigningRefusesKeysOffP384BeforeLookingAtThePayload) {
  // "not json" would also fail the payload check, so getting kErrNotP384Key proves the key is
  // checked first. A default-constructed key with no key inside is refused the same way.
  for (const PrivateKey& key : {PrivateKey(), newKey("P-256"), newKey("RSA")}) {
    base::Result<std::string> token = Sign("not json", key, "kid");
    ASSERT_FALSE(token.ok());
    EXPECT_TRUE(token.status().Is(kErrNotP384Key)) << token.status().message();
  }
}

TEST(TokenTest, TamperedTokensParseButDoNotVerify) {
  const PrivateKey key = newKey();
  const std::string text = mustSign(R"({"amount":100,"to":"alice"})", key, "k");
  const size_t first = text.find('.');
  const size_t second = text.find('.', first + 1);

  std::vector<std::pair<std::string, std::string>> rows;
  std::string payload_changed = text;
  // Swapping between 'A' and 'B' keeps the character inside the base64url alphabet and the
  // segment's length, so Parse still succeeds and only Verify sees the change; first + 5 lies in
  // the payload and second + 10 in the signature.
  payload_changed[first + 5] = payload_changed[first + 5] == 'A' ? 'B' : 'A';
  rows.emplace_back("payload character", payload_changed);
  std::string signature_changed = text;
  signature_changed[second + 10] = signature_changed[second + 10] == 'A' ? 'B' : 'A';
  rows.emplace_back("signature character", signature_changed);
  // The header and signature are kept, and a different but well-formed payload is spliced in
  // between them.
  rows.emplace_back("payload of another token",
                    text.substr(0, first + 1) + Base64UrlEncode(R"({"amount":999,"to":"alice"})") +
                        text.substr(second));

  for (const auto& [name, tampered] : rows) {
    SCOPED_TRACE(name);
    base::Result<Token> token = Parse(tampered);
    ASSERT_TRUE(token.ok()) << token.status().message();
    const base::Status verdict = token->Verify(key.Public());
    EXPECT_TRUE(verdict.Is(kErrBadSignature));
    EXPECT_EQ(verdict.message(), "jws: signature does not verify");
  }
  // An untouched token checked against an unrelated P-384 key must fail the same way.
  EXPECT_TRUE(Parse(text)->Verify(newKey().Public()).Is(kErrBadSignature)) << "another key";
}

TEST(TokenTest, VerifyRefusesKeysOffP384) {
  base::Result<Token> token = Parse(mustSign("{}", newKey(), "k"));
  ASSERT_TRUE(token.ok());
  for (const PublicKey& pub : {PublicKey(), newKey("P-256").Public()}) {
    const base::Status status = token->Verify(pub);
    EXPECT_TRUE(status.Is(kErrNotP384Key));
    EXPECT_EQ(status.message(), "jws: key is not an ECDSA P-384 key");
  }
}

// A token from a header, a payload and a signature of `signature_bytes`
// zero bytes, each segment encoded.
std::string assemble(const std::string& header, const std::string& payload,
                     size_t signature_bytes = 96) {
  // A zero-filled 96-byte signature passes Parse's length check, which lets the rows below reach
  // the header and algorithm checks.
  return Base64UrlEncode(header) + "." + Base64UrlEncode(payload) + "." +
         Base64UrlEncode(std::string(signature_bytes, '\0'));
}

TEST(TokenTest, MalformedTokens) {
  const std::string good_header = Base64UrlEncode(R"({"alg":"ES384"})");
  // 96 bytes encode to 128 characters with no padding, so a character appended to good_sig sits at
  // input byte 128, as the padded and dangling rows expect.
  const std::string good_sig = Base64UrlEncode(std::string(96, '\x01'));
  struct Row {
    std::string name;
    std::string token;
    std::string message;  // exact, or prefix when it ends in "byte "
    const base::Sentinel* sentinel;
  };
  const std::vector<Row> rows = {
      {"two segments", "abc.def", "jws: malformed compact token", &kErrMalformedToken},
      {"empty middle segment", "abc..def", "jws: malformed compact token", &kErrMalformedToken},
      {"empty first segment", ".abc.def", "jws: malformed compact token", &kErrMalformedToken},
      {"empty last segment", "abc.def.", "jws: malformed compact token", &kErrMalformedToken},
      {"four segments", "a.b.c.d", "jws: malformed compact token", &kErrMalformedToken},
      {"empty text", "", "jws: malformed compact token", &kErrMalformedToken},
      {"padded header", Base64UrlEncode("{}") + "=." + Base64UrlEncode("{}") + "." + good_sig,
       "jws: malformed compact token: header: illegal base64 data at input byte 3",
       &kErrMalformedToken},
      {"standard alphabet in payload", good_header + ".ab+/." + good_sig,
       "jws: malformed compact token: payload: illegal base64 data at input byte 2",
       &kErrMalformedToken},
      {"padded signature", good_header + ".e30." + good_sig + "==",
       "jws: malformed compact token: signature: illegal base64 data at input byte 128",
       &kErrMalformedToken},
      {"dangling digit in signature", good_header + ".e30." + good_sig + "A",
       "jws: malformed compact token: signature: illegal base64 data at input byte 128",
       &kErrMalformedToken},
      {"header not JSON", assemble("{alg}", "{}"),
       "jws: malformed compact token: header is not JSON: ", &kErrMalformedToken},
      {"header an array", assemble("[1]", "{}"),
       "jws: malformed compact token: header is not JSON: ", &kErrMalformedToken},
      {"alg a number", assemble(R"({"alg":384})", "{}"),
       "jws: malformed compact token: header is not JSON: ", &kErrMalformedToken},
      {"alg RS256 with a 96-byte signature", assemble(R"({"alg":"RS256"})", "{}"),
       R"(jws: unsupported algorithm, expected ES384, got "RS256")", &kErrUnsupportedAlgorithm},
      {"alg HS256", assemble(R"({"alg":"HS256","typ":"JWT"})", "{}"),
       R"(jws: unsupported algorithm, expected ES384, got "HS256")", &kErrUnsupportedAlgorithm},
      {"alg in lower case", assemble(R"({"alg":"es384"})", "{}"),
       R"(jws: unsupported algorithm, expected ES384, got "es384")", &kErrUnsupportedAlgorithm},
      {"null header", assemble("null", "{}"),
       R"(jws: unsupported algorithm, expected ES384, got "")", &kErrUnsupportedAlgorithm},
      {"alg with a line break", assemble(R"({"alg":"ES384\n"})", "{}"),
       R"(jws: unsupported algorithm, expected ES384, got "ES384\n")", &kErrUnsupportedAlgorithm},
      {"64-byte signature", assemble(R"({"alg":"ES384"})", "{}", 64),
       "jws: malformed compact token: signature is 64 bytes, expected 96", &kErrMalformedToken},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + ": " + row.token);
    base::Result<Token> token = Parse(row.token);
    ASSERT_FALSE(token.ok());
    const std::string& message = token.status().message();
    // Rows ending in a space carry only a prefix, because the rest comes from the JSON decoder;
    // the second check makes sure that part is not empty.
    if (row.message.back() == ' ') {
      EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
      EXPECT_GT(message.size(), row.message.size()) << "the decoder's message is missing";
    } else {
      EXPECT_EQ(message, row.message);
    }
    EXPECT_TRUE(token.status().Is(*row.sentinel));
    // Callers wrap these; the condition stays testable.
    EXPECT_TRUE(token.status().Wrap("rejected frame").Wrap("exchange").Is(*row.sentinel));
  }
}

TEST(TokenTest, HeaderMembersMatchWithoutRegardToCase) {
  // The upper-case and mixed-case names still fill alg, kid and typ. crit and kid2 are ignored,
  // and the payload "not json" is accepted because Parse never inspects it.
  const std::string text =
      assemble(R"({"ALG":"ES384","Kid":"abc","TYP":"x","crit":["b64"],"kid2":1})", "not json");
  base::Result<Token> token = Parse(text);
  ASSERT_TRUE(token.ok()) << token.status().message();
  EXPECT_EQ(token->header.alg, "ES384");
  EXPECT_EQ(token->header.kid, "abc");
  EXPECT_EQ(token->header.typ, "x");
  EXPECT_EQ(token->payload, "not json");
}

// Only the three members are read: whatever else a header holds, numbers of
// any size included, does not make the token malformed.
TEST(TokenTest, HeaderWithNumbersOfAnySizeIsAToken) {
  const PrivateKey key = newKey();
  // The numbers are beyond 64-bit integers (the serial) and beyond double range (1e400), yet Parse
  // accepts the token because it reads no member but alg, kid and typ; header_raw keeps them
  // verbatim.
  const std::string header =
      R"({"alg":"ES384","kid":"k","serial":123456789012345678901234567890,"exp":1e400})";
  base::Result<Token> token = Parse(assemble(header, R"({"big":-1e400})"));
  ASSERT_TRUE(token.ok()) << token.status().message();
  EXPECT_EQ(token->header.kid, "k");
  EXPECT_EQ(token->header_raw, header);
}

TEST(TokenTest, LineBreaksInsideSegmentsAreSkipped) {
  const PrivateKey key = newKey();
  std::string text = mustSign(R"({"a":"b"})", key, "k");
  // The "\r\n" lands inside the 128-character signature segment and the "\n" inside the header
  // segment. The decoder skips both, so the decoded parts are unchanged, but raw and the signing
  // input keep the header's line break.
  text.insert(text.size() - 10, "\r\n");
  text.insert(5, "\n");
  base::Result<Token> token = Parse(text);
  ASSERT_TRUE(token.ok()) << token.status().message();
  EXPECT_EQ(token->payload, R"({"a":"b"})");
  EXPECT_EQ(token->raw, text);
  // The signature covers the segments as sent, and those now differ.
  EXPECT_TRUE(token->Verify(key.Public()).Is(kErrBadSignature));
}

// Runs `script` with Node and returns its standard output; empty when Node
// is missing (the caller skips).
std::string runNode(const std::string& script, const std::vector<std::string>& args) {
  // The directory is named by process id, so parallel test processes do not share files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("jws-node-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The script and each argument are written to files and passed as paths, so token and PEM text
  // never pass through shell quoting.
  std::string command = "node " + (dir / "check.js").string();
  std::ofstream(dir / "check.js") << script;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto arg = dir / ("arg" + std::to_string(i));
    std::ofstream(arg) << args[i];
    command += " " + arg.string();
  }
  std::string out;
  // Standard error is merged into the output, so a Node error shows up in the string the test
  // compares.
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  return out;
}

// Node is treated as installed when "node --version" exits with status 0.
bool haveNode() { return std::system("node --version >/dev/null 2>&1") == 0; }

TEST(TokenTest, InteroperatesWithNodeCrypto) {
  if (!haveNode()) GTEST_SKIP() << "node is not installed";
  const PrivateKey key = newKey();
  const std::string kid = *Kid(key.Public());

  // Node checks our token with its own ES384 (IEEE P1363 r||s) verifier.
  const std::string verify_js = R"(
    const crypto = require('crypto'), fs = require('fs');
    const [token, pem] = process.argv.slice(2).map(f => fs.readFileSync(f, 'utf8'));
    const [h, p, s] = token.split('.');
    const ok = crypto.verify('sha384', Buffer.from(h + '.' + p),
        {key: pem, dsaEncoding: 'ieee-p1363'}, Buffer.from(s, 'base64url'));
    const header = Buffer.from(h, 'base64url').toString();
    process.stdout.write(ok + ' ' + header + ' ' + Buffer.from(p, 'base64url').toString());
  )";
  const std::string token = mustSign(R"({"hello":"world"})", key, kid);
  EXPECT_EQ(runNode(verify_js, {token, *EncodePublicKeyPEM(key.Public())}),
            R"(true {"alg":"ES384","kid":")" + kid + R"(","typ":"JWT"} {"hello":"world"})");

  // A token made by Node verifies here.
  const std::string sign_js = R"(
    const crypto = require('crypto'), fs = require('fs');
    const pem = fs.readFileSync(process.argv[2], 'utf8');
    const seg = s => Buffer.from(s).toString('base64url');
    const input = seg('{"alg":"ES384","typ":"JWT","kid":"node"}') + '.' + seg('{"from":"node"}');
    const sig = crypto.sign('sha384', Buffer.from(input), {key: pem, dsaEncoding: 'ieee-p1363'});
    process.stdout.write(input + '.' + sig.toString('base64url'));
  )";
  const std::string node_token = runNode(sign_js, {*EncodePrivateKeyPEM(key)});
  base::Result<Token> parsed = Parse(node_token);
  ASSERT_TRUE(parsed.ok()) << node_token << ": " << parsed.status().message();
  EXPECT_EQ(parsed->header.kid, "node");
  EXPECT_EQ(parsed->payload, R"({"from":"node"})");
  EXPECT_TRUE(parsed->Verify(key.Public()).ok());
  // The same Node-made token must not verify under an unrelated key.
  EXPECT_TRUE(parsed->Verify(newKey().Public()).Is(kErrBadSignature));
}

}  // namespace
}  // namespace jws
