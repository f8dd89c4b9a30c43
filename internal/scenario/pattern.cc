// SPDX-License-Identifier: Apache-2.0

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "scenario/internal.h"

namespace scenario {

namespace {

// Falls back to "error N" whenever pcre2_get_error_message returns a negative value, as it does
// for a code PCRE2 does not know or a message too long for the 256 bytes.
std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

base::Result<std::shared_ptr<const Pattern>> Pattern::Compile(std::string_view expression) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                    PCRE2_UTF | PCRE2_ALT_BSUX, &error, &offset, nullptr);
  if (code == nullptr) {
    return base::Status::Error(pcre2Message(error) + " at offset " + std::to_string(offset));
  }
  return std::shared_ptr<const Pattern>(new Pattern(code));
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

base::Result<bool> Pattern::Search(std::string_view text) const {
  pcre2_code* code = static_cast<pcre2_code*>(code_);
  // Match data is made and freed on each call, so Search keeps no state between calls on the const
  // object.
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  if (match == nullptr) return base::Status::Error("out of memory");
  // Start offset 0 and no anchoring options, so a match may begin anywhere in `text`.
  const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                 0, match, nullptr);
  pcre2_match_data_free(match);
  // Any non-negative result is a match, including 0, which only says the match data had too few
  // slots.
  if (result >= 0) return true;
  if (result == PCRE2_ERROR_NOMATCH) return false;
  return base::Status::Error(pcre2Message(result));
}

}  // namespace scenario
