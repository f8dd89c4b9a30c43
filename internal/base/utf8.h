// UTF-8 scanning shared by the JSON writer and the readers that repair input.

#ifndef QARV_BASE_UTF8_H_
#define QARV_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace base {

// Length of the valid UTF-8 sequence starting at text[i], or 0 if it is
// invalid (bad lead byte, bad continuation, overlong form, surrogate, beyond
// U+10FFFF). Requires i < text.size().
size_t Utf8SequenceLength(std::string_view text, size_t i);

}  // namespace base

#endif  // QARV_BASE_UTF8_H_
