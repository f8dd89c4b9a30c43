// Adoption of the older flat layout, in which a node kept its files directly
// in the base directory.

#include <cstdio>
#include <cerrno>

#include "base/data_files.h"
#include "base/files.h"
#include "nodeapp/internal.h"

namespace nodeapp {

Adoption adoptFlatFiles(const std::string& base_dir, const std::string& data_dir) {
  Adoption adoption;
  base::Result<bool> data_dir_exists = base::PathExists(data_dir);
  if (!data_dir_exists.ok()) {
    adoption.status = data_dir_exists.status();
    return adoption;
  }
  // Once the data directory exists the base directory is left alone for good.
  if (*data_dir_exists) return adoption;
  // Without a key there is no flat layout worth adopting.
  base::Result<bool> key_exists = base::PathExists(base::JoinPath(base_dir, base::kKeyFile));
  if (!key_exists.ok() || !*key_exists) return adoption;

  if (base::Status made = base::MakeDirs(data_dir, 0755); !made.ok()) {
    adoption.status = made;
    return adoption;
  }
  for (std::string_view name : {base::kKeyFile, base::kCertFile, base::kNodeFile,
                                base::kFrameLogFile, base::kPeerFile, base::kRecordsDir}) {
    const std::string from = base::JoinPath(base_dir, name);
    base::Result<bool> exists = base::PathExists(from);
    // Whatever is not reported absent is tried: a look-up error shows up as
    // the rename's error.
    if (exists.ok() && !*exists) continue;
    const std::string to = base::JoinPath(data_dir, name);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      adoption.status = base::Status::FromErrno("rename " + from + " " + to, errno)
                            .Wrap("moving " + std::string(name) + " into " + data_dir);
      return adoption;
    }
    adoption.moved.emplace_back(name);
  }
  return adoption;
}

}  // namespace nodeapp
