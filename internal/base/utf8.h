// SPDX-License-Identifier: Apache-2.0

// UTF-8 decoding shared by the JSON writer, the readers that repair input and
// the quoting of text for messages and log lines.

#ifndef QARV_BASE_UTF8_H_
#define QARV_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Decodes the UTF-8 sequence starting at text[i] into `*code`; returns its
// length, or 0 when it is invalid (bad lead byte, bad continuation, overlong
// form, surrogate, beyond U+10FFFF), leaving `*code` unchanged. Requires
// i < text.size().
size_t DecodeUtf8(std::string_view text, size_t i, char32_t* code);

// Length of the valid UTF-8 sequence starting at text[i], or 0 if it is
// invalid, as DecodeUtf8 judges it.
inline size_t Utf8SequenceLength(std::string_view text, size_t i) {
  char32_t ignored;
  return DecodeUtf8(text, i, &ignored);
}

// Appends code point `code` (at most U+10FFFF) to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace base

#endif  // QARV_BASE_UTF8_H_
