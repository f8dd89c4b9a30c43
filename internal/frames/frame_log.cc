// SPDX-License-Identifier: Apache-2.0

#include "frames/frame_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"

namespace frames {

namespace {

// The unit of every read, and also the capacity above which finishLine hands a line buffer's
// memory back.
constexpr size_t kChunkBytes = 64 * 1024;

// A line made only of white space counts as blank: it is neither a frame nor an unreadable line.
bool hasContent(std::string_view text) { return !base::TrimSpace(text).empty(); }

// Reads up to `size` bytes at `offset`, retrying short reads; the count read
// is smaller than `size` only at the end of the file.
base::Result<size_t> readAt(int fd, char* buf, size_t size, off_t offset,
                            const std::string& path) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      // A read cut short by a signal is retried at the same place.
      if (errno == EINTR) continue;
      return base::Status::FromErrno("read " + path, errno);
    }
    // pread returns 0 only at the end of the file. The count read so far is then returned and is
    // smaller than `size`.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Where the last `limit` lines with content begin, found by walking back
// from `size`: only the tail is ever read, however long the log is.
base::Result<off_t> findWindowStart(int fd, off_t size, size_t limit, const std::string& path) {
  std::string buf(kChunkBytes, '\0');
  size_t lines = 0;
  bool line_has_content = false;
  // The walk goes backwards in chunks, starting from the end of the file. The last chunk read,
  // which lies at the start of the file, may be shorter.
  off_t pos = size;
  while (pos > 0) {
    const size_t n = static_cast<size_t>(std::min<off_t>(pos, kChunkBytes));
    pos -= static_cast<off_t>(n);
    base::Result<size_t> got = readAt(fd, buf.data(), n, pos, path);
    if (!got.ok()) return got.status();
    // Bytes are scanned last to first, so when a line feed is met, the line after it has already
    // been seen in full.
    for (size_t i = *got; i-- > 0;) {
      if (buf[i] == '\n') {
        // The limit-th line feed that ends a line with content marks the start of the window just
        // after it. For example, in "a\nb\nc\n" with limit 2, the final line feed counts nothing,
        // the one before "c" counts 1, and the one before "b" counts 2, so 2 is returned. The
        // first line of the file has no line feed before it and is never counted here.
        if (line_has_content && ++lines == limit) return pos + static_cast<off_t>(i) + 1;
        line_has_content = false;
      } else if (!base::IsAsciiSpace(buf[i])) {
        line_has_content = true;
      }
    }
  }
  // Fewer lines with content than `limit` means the whole file is read. With a limit of 0 no count
  // ever matches, so this is the result too.
  return off_t{0};
}

}  // namespace

base::Result<std::unique_ptr<LogTailReader>> LogTailReader::Open(const std::string& path,
                                                                  size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A reader with no descriptor: its first Next finds nothing and ends.
    if (errno == ENOENT) return std::unique_ptr<LogTailReader>(new LogTailReader(path, {}));
    return base::Status::FromErrno("open " + path, errno);
  }
  std::unique_ptr<LogTailReader> reader(new LogTailReader(path, base::OwnedFd(fd)));
  struct stat st{};
  if (::fstat(fd, &st) != 0) return base::Status::FromErrno("stat " + path, errno);
  // The size is fixed here, so lines appended after Open are never read by this reader.
  reader->size_ = st.st_size;
  if (st.st_size == 0) return reader;

  // The last byte alone tells whether a crash cut the final line.
  char last = '\n';
  base::Result<size_t> got = readAt(fd, &last, 1, st.st_size - 1, path);
  if (!got.ok()) return got.status();
  reader->ends_mid_line_ = last != '\n';

  base::Result<off_t> start = findWindowStart(fd, st.st_size, limit, path);
  // Failing to find the window does not fail Open. The error is kept, and the reader starts at its
  // end, so Next returns nothing.
  if (!start.ok()) {
    reader->read_error_ = start.status();
    reader->at_end_ = true;
    return reader;
  }
  reader->pos_ = *start;
  return reader;
}

LogTailReader::~LogTailReader() = default;

std::optional<Frame> LogTailReader::Next() {
  while (pending_.empty() && !at_end_) {
    // At the recorded size, a last line with no line feed is flushed and decoded or counted like
    // any other.
    if (!fd_ || pos_ >= size_) {
      finishLine();
      at_end_ = true;
      break;
    }
    chunk_.resize(kChunkBytes);
    base::Result<size_t> got = readAt(fd_.get(), chunk_.data(), chunk_.size(), pos_, path_);
    if (!got.ok()) {
      read_error_ = got.status();
      at_end_ = true;
      break;
    }
    if (*got == 0) {
      // The file ended sooner than measured. Shrinking `size_` lets the next pass flush and stop.
      size_ = pos_;
      continue;
    }
    const off_t chunk_start = pos_;
    pos_ += static_cast<off_t>(*got);
    std::string_view chunk(chunk_.data(), *got);
    while (!chunk.empty()) {
      if (at_line_start_) {
        // The offset of the line's first byte, leading white space included. ReadFrameAt trims the
        // line, so the offset still reads back.
        line_start_ = chunk_start + static_cast<off_t>(chunk.data() - chunk_.data());
        at_line_start_ = false;
      }
      const void* lf = std::memchr(chunk.data(), '\n', chunk.size());
      const size_t end = lf ? static_cast<const char*>(lf) - chunk.data() : chunk.size();
      take(chunk.substr(0, end));
      if (lf == nullptr) break;
      // Every line feed ends a line. One chunk can therefore queue several frames in pending_, and
      // Next hands them out before reading again.
      finishLine();
      chunk.remove_prefix(end + 1);
    }
  }
  if (pending_.empty()) return std::nullopt;
  Frame frame = std::move(pending_.front().first);
  // Taken from the same queue entry as the frame, so offset() always matches the frame last
  // returned.
  offset_ = pending_.front().second;
  pending_.pop_front();
  return frame;
}

void LogTailReader::take(std::string_view piece) {
  if (oversized_) {
    oversized_has_content_ = oversized_has_content_ || hasContent(piece);
    return;
  }
  // A longer line is never held in memory, only noted.
  if (line_.size() + piece.size() > kMaxLineBytes) {
    oversized_ = true;
    // Whether the line had content is decided from both the part held so far and this piece, just
    // before the held part is dropped.
    oversized_has_content_ = hasContent(line_) || hasContent(piece);
    std::string().swap(line_);
    return;
  }
  line_.append(piece);
}

void LogTailReader::finishLine() {
  if (oversized_) {
    // An oversized line counts as unreadable only if it had content, the same rule that keeps
    // blank lines uncounted.
    if (oversized_has_content_) ++unreadable_;
  } else if (std::string_view text = base::TrimSpace(line_); !text.empty()) {
    base::Result<Frame> frame = Frame::UnmarshalJson(text);
    // A frame that decodes but has no id is counted unreadable. `{"payload":null}` is one example.
    if (!frame.ok() || frame->id.empty()) {
      ++unreadable_;
    } else {
      pending_.emplace_back(std::move(*frame), line_start_);
    }
  }
  // A long line's room goes back rather than stay with the reader.
  if (line_.capacity() > kChunkBytes) std::string().swap(line_);
  // The line's state is reset so that the next piece starts a new line.
  line_.clear();
  at_line_start_ = true;
  oversized_ = false;
  oversized_has_content_ = false;
}

base::Result<Frame> ReadFrameAt(const std::string& path, off_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Status::FromErrno("open " + path, errno);
  const base::OwnedFd owned(fd);
  std::string line;
  std::string chunk(kChunkBytes, '\0');
  // Bytes are collected from `offset` until the first line feed. An offset in the middle of a line
  // therefore reads only the rest of that line.
  for (off_t at = offset;;) {
    base::Result<size_t> got = readAt(fd, chunk.data(), chunk.size(), at, path);
    if (!got.ok()) return got.status();
    const std::string_view piece(chunk.data(), *got);
    const size_t end = piece.find('\n');
    line.append(piece.substr(0, end));
    // A short read means the end of the file was reached, so a last line without a line feed is
    // taken as it is.
    if (end != std::string_view::npos || *got < chunk.size()) break;
    // The length is checked only while no line feed has been found yet. This stops the loop on a
    // line longer than any the writer accepts.
    if (line.size() > kMaxLineBytes) {
      return base::Status::Error("no line of at most " + std::to_string(kMaxLineBytes) +
                                 " bytes at " + std::to_string(offset) + " of " + path);
    }
    at += static_cast<off_t>(*got);
  }
  // At or past the end of the file the line is empty, and decoding it fails.
  base::Result<Frame> frame = Frame::UnmarshalJson(base::TrimSpace(line));
  if (!frame.ok()) return frame.status().Wrap("line at " + std::to_string(offset) + " of " + path);
  return frame;
}

LogWriter::LogWriter(std::string path, int fd, bool start_on_fresh_line)
    : path_(std::move(path)), fd_(fd), needs_line_break_(start_on_fresh_line) {}

// The status from closing is dropped. A caller that needs it calls Close first.
LogWriter::~LogWriter() { Close(); }

base::Result<std::unique_ptr<LogWriter>> LogWriter::Open(const std::string& path,
                                                         bool start_on_fresh_line) {
  // O_APPEND puts every write at the current end of the file. The mode 0644 is still narrowed by
  // the process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Status::FromErrno("open " + path, errno);
  return std::unique_ptr<LogWriter>(new LogWriter(path, fd, start_on_fresh_line));
}

base::Result<off_t> LogWriter::Append(std::string_view line) {
  base::MutexLock lock(&mu_);
  // After Close the frame is neither written nor an error, and -1 says it has no place in the
  // file.
  if (!fd_) return off_t{-1};
  if (line.size() > kMaxLineBytes) {
    return base::Status::Error("a line of " + std::to_string(line.size()) +
                               " bytes is longer than the log holds (" +
                               std::to_string(kMaxLineBytes) + ")");
  }
  std::string data;
  data.reserve(line.size() + 2);
  // A torn line left behind is ended first, so the new line cannot join it.
  if (needs_line_break_) data.push_back('\n');
  data.append(line);
  data.push_back('\n');
  std::string_view rest = data;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // A write that stopped part-way leaves a torn line behind.
      if (rest.size() < data.size()) needs_line_break_ = data[data.size() - rest.size() - 1] != '\n';
      return base::Status::FromErrno("write " + path_, err);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  needs_line_break_ = false;
  // In append mode the file's offset ends where this write ended.
  const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
  // The line and its line feed are subtracted from the end, so a leading break is left out. For
  // example, with a torn end at 78, writing "\n" plus a 10-byte line plus "\n" ends at 90, and the
  // line begins at 90 - 11 = 79.
  return end < 0 ? off_t{-1} : end - static_cast<off_t>(line.size() + 1);
}

base::Status LogWriter::Close() {
  base::MutexLock lock(&mu_);
  if (const int err = fd_.Close(); err != 0) return base::Status::FromErrno("close " + path_, err);
  return base::Status::Ok();
}

}  // namespace frames
