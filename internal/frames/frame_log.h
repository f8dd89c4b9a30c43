// The frame log on disk: one frame per line, only ever appended to. The
// reader finds the last lines from the end of the file, so opening a long
// log costs what its tail costs; damaged lines are counted, never fatal.

#ifndef QARV_FRAMES_FRAME_LOG_H_
#define QARV_FRAMES_FRAME_LOG_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "frames/frame.h"

namespace frames {

// Longest line the reader takes in. The node can write longer ones (a
// payload whose characters are all escaped grows six-fold); those count as
// unreadable instead of ending the replay.
inline constexpr size_t kMaxLineBytes = size_t{4} << 20;

// The decoded tail of a log.
struct LogTail {
  std::vector<Frame> frames;  // in file order
  // Lines of the tail that are not a frame, have no id, or are longer than
  // kMaxLineBytes.
  int unreadable = 0;
  // Set when a read failed part-way; the frames before the failure are kept.
  base::Status read_error;
  // The file does not end with a line feed: a crash cut its last line.
  bool ends_mid_line = false;
};

// Reads the frames of the last `limit` lines of the log at `path` that hold
// more than white space. A missing file gives an empty tail. Fails only when
// the file exists but cannot be opened or measured.
base::Result<LogTail> ReadLogTail(const std::string& path, size_t limit);

// Appends lines to the log. Safe for concurrent use; lines never interleave.
class LogWriter {
 public:
  // Opens `path` for appending, creating it with mode 0644. With
  // `start_on_fresh_line`, the first line written is preceded by a line feed,
  // so that a torn last line stays one unreadable line instead of swallowing
  // the next frame.
  static base::Result<std::unique_ptr<LogWriter>> Open(const std::string& path,
                                                       bool start_on_fresh_line);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Writes `line` and a line feed. After Close, does nothing and succeeds.
  base::Status Append(std::string_view line);
  // Closes the file; later calls do nothing.
  base::Status Close();

 private:
  LogWriter(std::string path, int fd, bool start_on_fresh_line);

  const std::string path_;

  // A leaf lock: taken only around the file's own state, never while
  // taking another.
  base::Mutex mu_;
  int fd_ GUARDED_BY(mu_);
  bool needs_line_break_ GUARDED_BY(mu_);
};

}  // namespace frames

#endif  // QARV_FRAMES_FRAME_LOG_H_
