// SPDX-License-Identifier: Apache-2.0

// Adoption of the older flat layout, in which a node kept its files directly
// in the base directory.

#include <cstdio>
#include <cerrno>

#include "base/data_files.h"
#include "base/files.h"
#include "nodeapp/internal.h"

namespace nodeapp {

namespace {

// Where an adoption gathers the entries before the data directory takes its
// name: the data directory exists only once every entry is in it, so a start
// that finds it knows the adoption is complete.
constexpr std::string_view kStagingSuffix = ".adopting";

}  // namespace

Adoption adoptFlatFiles(const std::string& base_dir, const std::string& data_dir) {
  Adoption adoption;
  const std::string base_key = base::JoinPath(base_dir, base::kKeyFile);
  const std::string staging = data_dir + std::string(kStagingSuffix);
  base::Result<bool> data_dir_exists = base::PathExists(data_dir);
  if (!data_dir_exists.ok()) {
    adoption.status = data_dir_exists.status();
    return adoption;
  }
  std::string into;
  if (*data_dir_exists) {
    // A data directory with a key is the node's; the base directory is left
    // alone for good. One without a key while the base directory has one
    // was left by a start that could not move the key: the key must not be
    // replaced by a new one, so the adoption goes on.
    base::Result<bool> has_key = base::PathExists(base::JoinPath(data_dir, base::kKeyFile));
    if (!has_key.ok() || *has_key) return adoption;
    base::Result<bool> key_waits = base::PathExists(base_key);
    if (!key_waits.ok() || !*key_waits) return adoption;
    into = data_dir;
  } else {
    base::Result<bool> staged = base::PathExists(staging);
    if (!staged.ok()) {
      adoption.status = staged.status();
      return adoption;
    }
    // Without a key, and with no adoption under way, there is no flat layout
    // worth adopting.
    base::Result<bool> key_waits = base::PathExists(base_key);
    if (!*staged && (!key_waits.ok() || !*key_waits)) return adoption;
    if (base::Status made = base::MakeDirs(staging, 0755); !made.ok()) {
      adoption.status = made;
      return adoption;
    }
    into = staging;
  }

  for (std::string_view name : {base::kKeyFile, base::kCertFile, base::kNodeFile,
                                base::kFrameLogFile, base::kPeerFile, base::kRecordsDir}) {
    const std::string from = base::JoinPath(base_dir, name);
    base::Result<bool> exists = base::PathExists(from);
    // Whatever is not reported absent is tried: a look-up error shows up as
    // the rename's error.
    if (exists.ok() && !*exists) continue;
    const std::string to = base::JoinPath(into, name);
    // Moved by a start that stopped part-way; nothing is overwritten.
    if (base::Result<bool> there = base::PathExists(to); there.ok() && *there) continue;
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      adoption.status = base::Status::FromErrno("rename " + from + " " + to, errno)
                            .Wrap("moving " + std::string(name) + " into " + data_dir);
      return adoption;
    }
    adoption.moved.emplace_back(name);
  }
  if (into == staging && std::rename(staging.c_str(), data_dir.c_str()) != 0) {
    adoption.status = base::Status::FromErrno("rename " + staging + " " + data_dir, errno)
                          .Wrap("moving the adopted files into " + data_dir);
  }
  return adoption;
}

}  // namespace nodeapp
