// SPDX-License-Identifier: Apache-2.0

// For tests and benchmarks that run a program as a child process.

#ifndef QARV_TESTS_SUPPORT_SPAWN_H_
#define QARV_TESTS_SUPPORT_SPAWN_H_

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

// Where a spawned program's output goes and where it runs; an empty field
// leaves that of the parent.
struct SpawnOptions {
  std::string stdout_path{};
  std::string stderr_path{};
  std::string cwd{};
  // Starts the program without a standard error, as "2>&-" does.
  bool close_stderr = false;
};

// Starts `program` with `args` (argv[0] is the program itself), standard
// output and error sent to the named files, created or truncated. Returns
// the child's pid, or -1 when fork fails; a child that cannot redirect,
// change directory or exec exits with status 127.
inline pid_t Spawn(const std::string& program, std::vector<std::string> args,
                   const SpawnOptions& options = {}) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const auto redirect = [](const std::string& path, int fd) {
    if (path.empty()) return true;
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return file >= 0 && ::dup2(file, fd) >= 0;
  };
  if (!redirect(options.stdout_path, 1) || !redirect(options.stderr_path, 2) ||
      (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)) {
    ::_exit(127);
  }
  if (options.close_stderr) ::close(2);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_SPAWN_H_
