// SPDX-License-Identifier: Apache-2.0

#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>

#include "base/owned_fd.h"

namespace base {

namespace {

// Temporary names are "<name>.tmp-<pid>-<n>", as built by WriteFileAtomic.
constexpr std::string_view kTempInfix = ".tmp-";

// The pid in a temporary file's suffix ("<pid>-<n>"), or nothing when the
// suffix is not of that form.
std::optional<pid_t> TempFileOwner(std::string_view suffix) {
  const size_t dash = suffix.find('-');
  // Rejects an empty pid, a missing dash and an empty counter; "123-45" gives pid 123.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == suffix.size()) return std::nullopt;
  pid_t pid = 0;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (i == dash) continue;
    // Counter digits are checked but not kept; only digits before the dash build the pid.
    if (suffix[i] < '0' || suffix[i] > '9') return std::nullopt;
    if (i < dash) {
      if (pid > 1000000000) return std::nullopt;
      pid = pid * 10 + (suffix[i] - '0');
    }
  }
  return pid;
}

bool IsOtherLiveProcess(pid_t pid) {
  if (pid == ::getpid()) return false;
  // Signal 0 is not delivered, only checked; EPERM means the process exists under another user.
  // This process's own pid counts as not another, so its files are removed.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A write interrupted by a signal before writing anything is retried.
      if (errno == EINTR) continue;
      return Status::FromErrno("write " + path, errno);
    }
    // Partial writes are normal; the loop continues with what is left.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  // OwnedFd closes the descriptor on every return path.
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Status::FromErrno("open " + path, errno);
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("read " + path, errno);
    }
    // A read of zero bytes is end of file.
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return Status::FromErrno("open " + path, errno);
  Status status = WriteAll(fd.get(), data, path);
  // A close error is reported only when the write succeeded, so the first error wins.
  if (const int err = fd.Close(); err != 0 && status.ok()) {
    status = Status::FromErrno("close " + path, err);
  }
  if (!status.ok()) return status;
  // The mode passed to open applies only when the file is created, and is reduced by the umask;
  // chmod sets it for an existing file too.
  if (::chmod(path.c_str(), mode) != 0) return Status::FromErrno("chmod " + path, errno);
  return Status::Ok();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // One generator per thread, seeded once, so threads never share its state.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(rng() % 1000000000);
  // O_EXCL makes a colliding name fail instead of writing into another writer's temporary file.
  OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return Status::FromErrno("open " + temp, errno);
  Status status = WriteAll(fd.get(), data, temp);
  if (status.ok() && ::fchmod(fd.get(), mode) != 0) {
    status = Status::FromErrno("chmod " + temp, errno);
  }
  if (const int err = fd.Close(); err != 0 && status.ok()) {
    status = Status::FromErrno("close " + temp, err);
  }
  // Replaces `path` in one step on the same filesystem: readers see either the old or the new
  // content.
  if (status.ok() && ::rename(temp.c_str(), path.c_str()) != 0) {
    status = Status::FromErrno("rename " + temp + " " + path, errno);
  }
  // On any failure the temporary file is removed, so only a crash leaves one behind.
  if (!status.ok()) ::unlink(temp.c_str());
  return status;
}

namespace {

// Removes the temporary files in `dir` of the file named `only_for`, or of
// every file when it is null.
Result<int> RemoveTempFiles(const std::string& dir, const std::string* only_for) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return Status::FromErrno("open " + dir, errno);
  int removed = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    // The last infix is used; one at position 0 leaves no file name before it, so the entry is
    // skipped.
    const size_t infix = name.rfind(kTempInfix);
    if (infix == std::string_view::npos || infix == 0) continue;
    // The base name must match exactly.
    if (only_for != nullptr && name.substr(0, infix) != *only_for) continue;
    const std::optional<pid_t> owner = TempFileOwner(name.substr(infix + kTempInfix.size()));
    // A process that still runs may be about to rename its file into place.
    if (!owner || IsOtherLiveProcess(*owner)) continue;
    // Unlinks relative to the open directory's descriptor; a failed unlink is skipped and not
    // counted.
    if (::unlinkat(::dirfd(handle), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(handle);
  return removed;
}

}  // namespace

Result<int> RemoveTempLeftovers(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "/x" gives "/", "a/b" gives "a", and a bare "b" gives ".".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return RemoveTempFiles(dir, &name);
}

Result<int> RemoveTempLeftoversIn(const std::string& dir) { return RemoveTempFiles(dir, nullptr); }

Result<std::string> KeepAside(const std::string& path) {
  const time_t now = std::time(nullptr);
  struct tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  // A UTC stamp to the second keeps the name sortable.
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path + ".unreadable-" + stamp;
  // A name taken within the same second gets "-2", "-3" and so on.
  for (int n = 1;; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    Result<bool> taken = PathExists(aside);
    if (!taken.ok()) return taken.status();
    if (*taken) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      return Status::FromErrno("rename " + path + " " + aside, errno);
    }
    return aside;
  }
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Status::Ok();
  struct stat st{};
  // An existing non-directory is reported as ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return Status::FromErrno("mkdir " + path, ENOTDIR);
  }
  const size_t slash = path.find_last_of('/');
  // Parents are made first; slash > 0 stops the recursion at the root.
  if (slash != std::string::npos && slash > 0) {
    Status parent = MakeDirs(path.substr(0, slash), mode);
    if (!parent.ok()) return parent;
  }
  // EEXIST is accepted, as the directory may appear between the stat and the mkdir.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Status::FromErrno("mkdir " + path, errno);
  }
  return Status::Ok();
}

Result<bool> PathExists(const std::string& path) {
  struct stat st{};
  // lstat counts a symlink itself, even a dangling one, as existing.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Status::FromErrno("lstat " + path, errno);
}

Result<std::string> AbsolutePath(const std::string& path) {
  std::error_code ec;
  // An empty path means the current directory.
  const std::filesystem::path absolute =
      path.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(path, ec);
  if (ec) return Status::Error(ec.message());
  // Removes "." and ".." parts without touching the filesystem; the trim below keeps "/" itself.
  std::string clean = absolute.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // No separator is added after an empty dir: JoinPath("", "a") is "a", and "d/" with "a" is
  // "d/a".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace base
