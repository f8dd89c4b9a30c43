// SPDX-License-Identifier: Apache-2.0

// The message a peer signed, as Describe reads it for every frame: any bytes.
// Describe never fails, and what it finds is all or nothing: no head, no
// record type. The text a search reads of it is never longer than the
// message and one part's end: decoding only shortens.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frames/message.h"
#include "frames/search_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const frames::Description description = frames::Describe(payload);
  if (description.head_key.empty() != description.record_type.empty()) std::abort();
  for (const std::string& key : description.ref_keys) {
    if (key.empty()) std::abort();
  }
  if (frames::MessageText(payload).size() > payload.size() + 1) std::abort();
  return 0;
}
