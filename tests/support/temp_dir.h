// SPDX-License-Identifier: Apache-2.0

// For tests and benchmarks that need a directory of their own.

#ifndef QARV_TESTS_SUPPORT_TEMP_DIR_H_
#define QARV_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace testsupport {

// A new, empty directory in the system's temporary directory (TMPDIR or
// /tmp), named "<prefix>-" and six random characters, removed with
// everything in it when the object goes. A test cannot go on without its
// directory, so failing to make one ends the process with the reason.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path.
  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_TEMP_DIR_H_
