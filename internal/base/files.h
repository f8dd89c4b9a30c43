// SPDX-License-Identifier: Apache-2.0

// File helpers shared by the stores. Failures come back as Status values
// naming the operation and path ("open <path>: <reason>"); a missing path
// carries kErrNotExist.

#ifndef QARV_BASE_FILES_H_
#define QARV_BASE_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/status.h"

namespace base {

// The whole content of the file at `path`.
Result<std::string> ReadFile(const std::string& path);

// Creates or truncates `path` with `mode`, writes `data` in place, then sets
// `mode` explicitly so that an existing file ends with it too.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Replaces `path` with `data` all at once: writes a temporary file with
// `mode` in the same directory, then renames it over `path`. A crash leaves
// either the old content or the new, never a mixture or an empty file.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Removes the temporary files that WriteFileAtomic calls for `path` left
// behind when their process was killed mid-write ("<path>.tmp-<pid>-<n>"),
// except those of another process that still runs. Returns how many were
// removed, or the error of reading the directory.
Result<int> RemoveTempLeftovers(const std::string& path);
// The same for the temporary files of every file in `dir`.
Result<int> RemoveTempLeftoversIn(const std::string& dir);

// Renames the file at `path` to "<path>.unreadable-<UTC time>" (with "-2",
// "-3", ... when that name is taken), so that a file the node cannot read
// is kept for a person to look at rather than overwritten. Returns the new
// path.
Result<std::string> KeepAside(const std::string& path);

// Creates `path` and its missing parents with `mode`; an existing directory
// is fine.
Status MakeDirs(const std::string& path, mode_t mode);

// Whether `path` exists, without following a final symbolic link. An error
// other than absence comes back as the error.
Result<bool> PathExists(const std::string& path);

// `path` made absolute against the working directory (which an empty `path`
// names) and cleaned lexically, without a trailing separator: "." and empty
// elements dropped, ".." taking back the element before it, symbolic links
// left as they are. Fails only when the working directory cannot be told,
// with the cause alone for the caller to wrap.
Result<std::string> AbsolutePath(const std::string& path);

// `dir` + "/" + `name`.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace base

#endif  // QARV_BASE_FILES_H_
