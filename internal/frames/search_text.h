// SPDX-License-Identifier: Apache-2.0

// The texts a search of the frame list reads in a frame, made once when the
// frame is stored, and the search itself.
//
// Texts and search words are folded to lower case (ASCII letters only: the
// node carries no Unicode case tables). A text joins its parts with a NUL
// byte, so that a word is found within one part, never across two.

#ifndef QARV_FRAMES_SEARCH_TEXT_H_
#define QARV_FRAMES_SEARCH_TEXT_H_

#include <string>
#include <string_view>

#include "frames/frame.h"

namespace frames {

// What the search of the lists reads of the message `payload`.
std::string MessageText(std::string_view payload);

// What the search of the lists reads besides the message: the record type,
// the peer's address, name and node label, and the id.
std::string FieldsText(const Meta& frame);

// What the search of the Log reads, as a line of the Log says it: record
// type, origin, target, id and direction joined by blanks, so that one word
// may span two of them ("ping req"), then the direction as the Log shows it
// ("sent" or "recv").
std::string LogText(const Meta& frame);

// Whether the folded `text` contains `word`, which is in lower case, in time
// linear in the length of both, whatever they hold.
bool ContainsWord(std::string_view text, std::string_view word);

}  // namespace frames

#endif  // QARV_FRAMES_SEARCH_TEXT_H_
