// SPDX-License-Identifier: Apache-2.0

// A scenario file from any bytes. The reader takes from a file only what the
// scenario schema let through, and reads it without checking its shape
// again: whatever the bytes, reading ends in a scenario or in a fault of the
// file, never in a crash or an exception.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scenario/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<scenario::Scenario> read = scenario::Parse(text, "fuzz.json");
  if (!read.ok() && !read.status().Is(scenario::kErrUnusable)) std::abort();
  // The schema asks for at least one step, each of exactly one kind.
  if (read.ok() && read->steps.empty()) std::abort();
  return 0;
}
