// SPDX-License-Identifier: Apache-2.0

// ECMAScript patterns through PCRE2 (Debian's libpcre2), which has a mode
// for JavaScript's syntax and a JIT, instead of std::regex, whose ECMAScript
// grammar has no Unicode mode and backtracks on the stack.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "jsonschema/internal.h"

namespace jsonschema::internal {

namespace {

// What one search may spend before it gives up: a pattern that backtracks
// without end must not hold a request for ever.
constexpr uint32_t kMatchLimit = 5'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

// Each thread's match data, match context and JIT stack, made on its first
// search.
class Matcher {
 public:
  Matcher()
      : data_(pcre2_match_data_create(1, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        stack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    pcre2_set_match_limit(context_, kMatchLimit);
    pcre2_set_depth_limit(context_, kDepthLimit);
    if (stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~Matcher() {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
  }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  int Match(const pcre2_code* code, std::string_view subject) {
    // The subject is valid UTF-8: the JSON reader replaced what was not.
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       PCRE2_NO_UTF_CHECK, data_, context_);
  }

 private:
  pcre2_match_data* const data_;
  pcre2_match_context* const context_;
  pcre2_jit_stack* const stack_;
};

}  // namespace

base::Result<std::shared_ptr<const Pattern>> Pattern::Compile(std::string_view source) {
  // JavaScript's rules: \u, \x{..}-less hex and \u{...} escapes (ALT_BSUX),
  // "$" only at the very end, a "." that stops at line breaks, and a
  // backreference to a group that did not take part matching empty text.
  constexpr uint32_t kOptions =
      PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_compile_extra_options(context, PCRE2_EXTRA_ALT_BSUX);
  pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   kOptions, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return base::Status::Error(std::string(reinterpret_cast<const char*>(message)) +
                               " at offset " + std::to_string(offset));
  }
  // Without a JIT (an unusual platform) the interpreter matches the same.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return std::shared_ptr<const Pattern>(new Pattern(std::string(source), code));
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<bool> Pattern::Search(std::string_view subject) const {
  thread_local Matcher matcher;
  const int result = matcher.Match(static_cast<const pcre2_code*>(code_), subject);
  if (result >= 0) return true;
  if (result == PCRE2_ERROR_NOMATCH) return false;
  return std::nullopt;
}

}  // namespace jsonschema::internal
