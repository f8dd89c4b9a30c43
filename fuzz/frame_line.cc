// SPDX-License-Identifier: Apache-2.0

// One line of the frame log, as a crash, a full disk or a person's editor may
// leave it. A line that reads as a frame writes back as a line that reads as
// the same frame: what replay keeps survives the next replay unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frames/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  base::Result<frames::Frame> frame = frames::Frame::UnmarshalJson(line);
  if (!frame.ok()) return 0;

  const std::string written = frame->MarshalJson();
  if (written.find('\n') != std::string::npos) std::abort();  // one frame, one line
  base::Result<frames::Frame> reread = frames::Frame::UnmarshalJson(written);
  if (!reread.ok()) std::abort();
  if (reread->MarshalJson() != written) std::abort();
  return 0;
}
