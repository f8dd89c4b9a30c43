// SPDX-License-Identifier: Apache-2.0

// The frame log on disk: one frame per line, only ever appended to. The
// reader finds the last lines from the end of the file, so opening a long
// log costs what its tail costs; damaged lines are counted, never fatal.

#ifndef QARV_FRAMES_FRAME_LOG_H_
#define QARV_FRAMES_FRAME_LOG_H_

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/owned_fd.h"
#include "base/result.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "frames/frame.h"

namespace frames {

// The longest line the log holds: the writer refuses longer lines and the
// reader takes in every line up to it, so that every frame the node writes
// reads back at the next start. A frame holds the text of one request body
// (at most 1 MiB: a token, or a message to send) at most three times over (as
// its token, its payload and the head members read from the payload), and
// escaping makes at most six bytes of one (a control character, a byte
// that is not UTF-8, "<", ">", "&"), so 18 MiB; the other members come from
// header lines and the peer directory, which keep to well under 2 MiB, and
// the conformance errors, whose paths name members of the payload. Only a
// message built to make its errors repeat huge member names goes beyond,
// and its frame is refused whole rather than logged unreadable.
inline constexpr size_t kMaxLineBytes = size_t{32} << 20;

// Reads the frames of the last `limit` lines of a log that hold more than
// white space, oldest first, one at a time, so that reading holds one line
// at a time however long the lines are. Lines that are not a frame, have no
// id or are longer than kMaxLineBytes are counted and skipped.
class LogTailReader {
 public:
  // Opens the log at `path` and finds where its tail begins; only the tail
  // is ever read, however long the log is. A missing file reads as empty.
  // Fails only when the file exists but cannot be opened or measured.
  static base::Result<std::unique_ptr<LogTailReader>> Open(const std::string& path,
                                                            size_t limit);
  ~LogTailReader();
  LogTailReader(const LogTailReader&) = delete;
  LogTailReader& operator=(const LogTailReader&) = delete;

  // The next frame, or nothing at the end of the file or after a read error.
  std::optional<Frame> Next();
  // Where the line of the frame Next returned last begins in the file.
  off_t offset() const { return offset_; }

  // Lines of the tail read so far that were skipped.
  int unreadable() const { return unreadable_; }
  // Set when a read failed part-way; the frames before the failure were read.
  const base::Status& read_error() const { return read_error_; }
  // The file does not end with a line feed: a crash cut its last line.
  bool ends_mid_line() const { return ends_mid_line_; }

 private:
  LogTailReader(std::string path, base::OwnedFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  // Ends the line being collected, decoding it into pending_.
  void finishLine();
  void take(std::string_view piece);

  const std::string path_;
  const base::OwnedFd fd_;  // none for a missing file
  off_t pos_ = 0;
  off_t size_ = 0;
  bool at_end_ = false;
  std::string chunk_;
  std::string line_;
  off_t line_start_ = 0;  // where line_ begins in the file
  bool at_line_start_ = true;
  bool oversized_ = false;
  bool oversized_has_content_ = false;
  // Decoded from the chunk last read, with where their lines begin.
  std::deque<std::pair<Frame, off_t>> pending_;
  off_t offset_ = 0;
  int unreadable_ = 0;
  base::Status read_error_;
  bool ends_mid_line_ = false;
};

// The frame of the log line at `offset` of the log at `path`, where
// LogWriter::Append or LogTailReader::offset said a line begins: how a frame
// that left memory is read back. Fails when the file cannot be read there
// or the line is not a frame.
base::Result<Frame> ReadFrameAt(const std::string& path, off_t offset);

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

  // Writes `line` and a line feed, and returns where the line begins in
  // the file: -1 after Close, when nothing is written, and when the system
  // cannot say. Refuses a line longer than kMaxLineBytes, which could not be
  // read back.
  base::Result<off_t> Append(std::string_view line);
  // Closes the file; later calls do nothing.
  base::Status Close();

 private:
  LogWriter(std::string path, int fd, bool start_on_fresh_line);

  const std::string path_;

  // A leaf lock: taken only around the file's own state, never while
  // taking another.
  base::Mutex mu_;
  base::OwnedFd fd_ GUARDED_BY(mu_);
  bool needs_line_break_ GUARDED_BY(mu_);
};

}  // namespace frames

#endif  // QARV_FRAMES_FRAME_LOG_H_
