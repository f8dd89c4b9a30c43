// SPDX-License-Identifier: Apache-2.0

// Cost of the token layer over the raw signature operations: sign/s and
// parse+verify/s of jws beside raw OpenSSL ECDSA P-384 (SHA-384) sign/s and
// verify/s on the same key and the same signing input.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>

#include "jws/jws.h"

namespace {

// A message of the size the node signs: a QARV envelope with a few records.
std::string payload() {
  // The loop builds twelve meter records, with a comma before each one except the first.
  std::string records;
  for (int i = 0; i < 12; ++i) {
    if (i) records += ",";
    records += R"({"meter":"M-)" + std::to_string(i) +
               R"(","value":12345.678,"unit":"kWh","time":"2026-12-16T08:30:00.123+01:00"})";
  }
  return R"({"qarv":"1.3.0","head":{"record_type":"meter_values","direction":"request",)"
         R"("timestamp":"2026-12-16T08:30:00+01:00","sequence":42,"origin":"P:NODE-1",)"
         R"("target":"P:NODE-2"},"record":{"values":[)" +
         records + "]}}";
}

// A single key, token and signing input are shared by every benchmark, so the raw and jws figures
// cover the same bytes.
struct Fixture {
  jws::PrivateKey key;
  std::string kid;
  std::string token;
  std::string signing_input;
  std::string der_signature;

  Fixture() {
    key = *jws::GenerateKey();
    kid = *jws::Kid(key.Public());
    token = *jws::Sign(payload(), key, kid);
    // Dropping everything from the last dot leaves the header and payload segments, which are the
    // bytes the token's signature covers.
    signing_input = token.substr(0, token.rfind('.'));
    // This must run after signing_input is set. EVP_DigestSign gives the ECDSA signature
    // DER-encoded, and rawVerify checks this signature, not the token's own signature segment.
    der_signature = rawSign();
  }

  std::string rawSign() const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t size = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha384(), nullptr, key.get());
    const auto* data = reinterpret_cast<const unsigned char*>(signing_input.data());
    // The call with a null buffer only asks for the largest possible size. The second call writes
    // the signature and sets `size` to its real, variable length, which is why the string is
    // resized afterwards.
    EVP_DigestSign(ctx, nullptr, &size, data, signing_input.size());
    std::string sig(size, '\0');
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size, data,
                       signing_input.size()) != 1) {
      std::abort();
    }
    sig.resize(size);
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  bool rawVerify() const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha384(), nullptr, key.get());
    const int ok = EVP_DigestVerify(
        ctx, reinterpret_cast<const unsigned char*>(der_signature.data()), der_signature.size(),
        reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size());
    EVP_MD_CTX_free(ctx);
    return ok == 1;
  }
};

// The function-local static is built once, on first use, so key generation and signing stay
// outside every timed loop.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_RawSign(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.rawSign());
  // Setting the item count makes the report show signatures or verifications per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_JwsSign(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string message = payload();
  for (auto _ : state) {
    base::Result<std::string> token = jws::Sign(message, f.key, f.kid);
    if (!token.ok()) state.SkipWithError(token.status().message().c_str());
    benchmark::DoNotOptimize(token);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    if (!f.rawVerify()) state.SkipWithError("raw verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_JwsParseVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  const jws::PublicKey pub = f.key.Public();
  for (auto _ : state) {
    // Parsing happens inside the loop so that parse and verify together are set beside
    // BM_RawVerify.
    base::Result<jws::Token> token = jws::Parse(f.token);
    if (!token.ok() || !token->Verify(pub).ok()) state.SkipWithError("parse+verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawSign);
BENCHMARK(BM_JwsSign);
BENCHMARK(BM_RawVerify);
BENCHMARK(BM_JwsParseVerify);

}  // namespace

BENCHMARK_MAIN();
