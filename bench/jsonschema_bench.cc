// SPDX-License-Identifier: Apache-2.0

// What judging conformance costs. Printed: loading the catalogue (every
// schema compiled), Catalog::Check per shipped example (the work added to
// every received frame) beside one ES384 verification (the floor of what a
// frame costs to ingest; target: checking under 10% of ingest), and a
// message of about 1 MiB (target: well under 1 ms per 10 KB).
//
//   build/bench/bench_jsonschema [rounds (200)]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "jws/jws.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the time since `start` in microseconds as a double, so callers divide by 1000 for
// milliseconds or by a count for a per-item figure.
double microsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A ping request whose participants fill about `bytes`.
std::string bigMessage(std::string_view example, size_t bytes) {
  // Copies of `one` are joined with commas until the text reaches at least `bytes`, so the result
  // can run past `bytes` by up to one participant.
  std::string participants;
  const std::string one =
      R"({"participant_type":"CPO","participant_id":"D:cpo.qarv.example","participant_perms":["read","control"],)"
      R"("forwarder_type":null,"forwarder_id":null,"approver_type":"TMH","approver_id":"D:tmh.qarv.example"})";
  while (participants.size() < bytes) participants += (participants.empty() ? "" : ",") + one;
  std::string message(example);
  // The example must hold this exact text, with its single space. Without it, find gives npos and
  // replace throws std::out_of_range.
  const size_t at = message.find("\"participants\": null");
  message.replace(at, std::string("\"participants\": null").size(), "\"participants\": [" + participants + "]");
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  // A count that atoi reads as zero or less, including text that is not a number, becomes one
  // round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  const Clock::time_point load_start = Clock::now();
  base::Result<catalog::Catalog> catalogue = catalog::Catalog::Load();
  const double load_ms = microsSince(load_start) / 1000;
  if (!catalogue.ok()) {
    std::fprintf(stderr, "bench_jsonschema: %s\n", catalogue.status().message().c_str());
    return 1;
  }
  std::printf("catalogue load, 57 schemas compiled: %.1f ms\n", load_ms);

  std::vector<std::string> messages;
  size_t bytes = 0;
  // Every variant of every schema goes into one flat list; the byte total is only used to print
  // the average size.
  for (const auto& [schema, variants] : catalogue->Examples()) {
    for (const auto& [variant, text] : variants) {
      messages.push_back(text);
      bytes += text.size();
    }
  }
  std::vector<double> per_message;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    for (const std::string& message : messages) {
      // Any example that is not judged conformant ends the benchmark with status 1, so each run
      // also checks the shipped examples.
      if (catalogue->Check(message).verdict != catalog::Conformance::Verdict::kConformant) return 1;
    }
    per_message.push_back(microsSince(start) / static_cast<double>(messages.size()));
  }
  std::sort(per_message.begin(), per_message.end());
  // This takes the median of the per-round averages; with 200 rounds it is element 100 of the
  // sorted list.
  const double check_us = per_message[per_message.size() / 2];

  base::Result<jws::PrivateKey> key = jws::GenerateKey();
  // The token is parsed once, before the timer starts, so the loop times Verify alone.
  base::Result<std::string> token = jws::Sign(messages.front(), *key, "k");
  base::Result<jws::Token> parsed = jws::Parse(*token);
  const Clock::time_point verify_start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!parsed->Verify(key->Public()).ok()) return 1;
  }
  const double verify_us = microsSince(verify_start) / rounds;
  std::printf("check per example message (%zu messages, %zu bytes on average): %.1f us (median of %d rounds)\n",
              messages.size(), bytes / messages.size(), check_us, rounds);
  std::printf("ES384 verify per frame: %.1f us; checking is %.1f%% of that (target: under 10%% of ingest)\n",
              verify_us, 100 * check_us / verify_us);

  // An empty variant name selects the ping request's example.
  const std::string ping(*catalogue->Example("ping_request", ""));
  const std::string big = bigMessage(ping, 1 << 20);
  std::vector<double> big_ms;
  // At least three rounds are run; with the default of 200 rounds this gives 10.
  for (int round = 0; round < std::max(3, rounds / 20); ++round) {
    const Clock::time_point start = Clock::now();
    if (catalogue->Check(big).verdict != catalog::Conformance::Verdict::kConformant) return 1;
    big_ms.push_back(microsSince(start) / 1000);
  }
  std::sort(big_ms.begin(), big_ms.end());
  const double median = big_ms[big_ms.size() / 2];
  // The median is divided by the message's size in 10,240-byte units to give the cost per 10 KB.
  std::printf("check of a %.2f MiB message: %.1f ms, %.3f ms per 10 KB (target: well under 1)\n",
              static_cast<double>(big.size()) / (1 << 20), median,
              median / (static_cast<double>(big.size()) / 10240));
  return 0;
}
