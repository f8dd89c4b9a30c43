#include "frames/search_text.h"

#include <string.h>

#include "base/strings.h"

namespace frames {

namespace {

constexpr char kPartEnd = '\0';

}  // namespace

std::string MessageText(std::string_view payload) { return base::AsciiLower(payload); }

std::string FieldsText(const Meta& frame) {
  std::string out;
  for (std::string_view part : {std::string_view(frame.record_type), std::string_view(frame.peer.address),
                                std::string_view(frame.peer.name), std::string_view(frame.peer.node_id),
                                std::string_view(frame.id)}) {
    out.append(base::AsciiLower(part));
    out.push_back(kPartEnd);
  }
  return out;
}

std::string LogText(const Meta& frame) {
  std::string out;
  for (std::string_view part : {std::string_view(frame.record_type), std::string_view(frame.origin),
                                std::string_view(frame.target), std::string_view(frame.id),
                                std::string_view(frame.direction)}) {
    out.append(base::AsciiLower(part));
    out.push_back(' ');
  }
  out.append(frame.direction == kSent ? "sent" : "recv");
  return out;
}

bool ContainsWord(std::string_view text, std::string_view word) {
  // glibc's memmem takes time linear in both lengths whatever they hold
  // (Two-Way beyond 256 bytes of word), where std::search,
  // std::string_view::find and Horspool take time proportional to their
  // product on repetitive text.
  if (word.empty()) return true;
  return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

}  // namespace frames
