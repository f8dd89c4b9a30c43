// SPDX-License-Identifier: Apache-2.0

// Quoting of texts inside error messages, so that a name holding blanks,
// line breaks or invalid bytes shows exactly what was given.

#ifndef QARV_BASE_QUOTE_H_
#define QARV_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// `text` in double quotes with backslash escapes: \" and \\; \a \b \f \n \r
// \t \v; other control characters and bytes that are not valid UTF-8 as
// \xhh; invisible code points (C1 controls, format characters, separators
// other than the ASCII blank, private use, non-characters) as \uhhhh or
// \Uhhhhhhhh. Every other character is kept as it is.
std::string Quote(std::string_view text);

// What Quote puts between its quotes: `text` with the same escapes, for
// writing text from outside into a log line.
std::string Escape(std::string_view text);

}  // namespace base

#endif  // QARV_BASE_QUOTE_H_
