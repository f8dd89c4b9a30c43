// SPDX-License-Identifier: Apache-2.0

// JSON text as peers, files and request bodies bring it: any bytes. The
// strict scanner's answers agree with each other, compaction is stable, and
// a raw member's text is JSON that compacts like the rest of its document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> compact = json::Compact(text);
  if (json::IsValid(text) != compact.has_value()) std::abort();
  if (json::CheckSyntax(text).ok() != compact.has_value()) std::abort();
  if (compact) {
    if (json::Compact(*compact) != compact) std::abort();
    if (json::Check(text).ok() != json::Check(*compact).ok()) std::abort();
  }

  std::optional<std::string> raw;
  std::string name;
  if (json::DecodeFields(text, {{"name", &name}}, {}, {{"raw", &raw}}).ok() && raw) {
    if (!json::IsValid(*raw)) std::abort();
  }

  const size_t start = text.find_first_not_of(json::kSpace);
  if (start != std::string_view::npos) {
    const size_t end = json::ValueEnd(text, start);
    if (end != std::string_view::npos && (end <= start || end > text.size())) std::abort();
  }
  return 0;
}
