// SPDX-License-Identifier: Apache-2.0

// Pieces of the start-up that its tests reach; not for other packages.

#ifndef QARV_NODEAPP_INTERNAL_H_
#define QARV_NODEAPP_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"
#include "base/result.h"
#include "base/status.h"
#include "identity/identity.h"
#include "nodeapp/nodeapp.h"

namespace nodeapp {

// The parsed command line. Integers are 64 bits wide so that an out-of-range
// port is reported as given rather than wrapped into a valid one.
struct Options {
  int64_t port = 0;
  std::string data_dir;
  std::string advertise;
  std::string node_type;
  std::string node_id;
  std::string peer;
  int64_t log_tail = 0;
  // MiB of memory for the frames held.
  int64_t frame_memory = 0;
  bool insecure_peers = false;
  std::string hosts;
  bool print_identity = false;
  // Clients besides loopback that may use the console and API.
  std::string allow_api;
  // Scenario files to run once the node is up, in order; every use of
  // --scenario split at its commas.
  std::vector<std::string> scenarios;
  // Where the JUnit XML report of the scenario run goes; none when empty.
  std::string junit;
};

// Defines the program's options (those ManualOptions lists: the built-in
// ones with help texts composed from the defaults, then those of
// `add_flags`) and parses `args`. A parse error or help request writes the
// message and usage to `output` and is returned.
base::Result<Options> parseOptions(const std::vector<std::string>& args, const Program& program,
                                   const std::function<void(std::string_view)>& output);

// Raises the soft limit on open descriptors to the hard limit, as far as
// the system lets it; returns the soft limit now in force.
uint64_t raiseDescriptorLimit();
// How many connections the HTTPS server may keep (at most `wanted`) with
// `descriptors` descriptors, leaving enough for the node's files and for
// the outbound client of `work_threads` waiting threads.
size_t connectionCap(uint64_t descriptors, size_t wanted, size_t work_threads);

// The pieces of `text` between commas, trimmed, empty ones dropped.
std::vector<std::string> splitList(std::string_view text);

struct Adoption {
  std::vector<std::string> moved;  // entry names, in the order moved
  base::Status status;
};

// Moves the files of the older flat layout from `base_dir` into `data_dir`
// when `base_dir` holds a key and `data_dir` does not exist yet, or exists
// without a key (left so by a start that could not move the key). The
// entries are gathered in "<data_dir>.adopting", which takes the data
// directory's name once all are in; a start that stopped part-way is
// completed by the next. Nothing is overwritten. On an error, the key is
// still where it was or already in the new place, never lost or replaced.
Adoption adoptFlatFiles(const std::string& base_dir, const std::string& data_dir);

// The identity printout of --print-identity.
void printIdentity(const identity::Identity& id, std::ostream& out);

// Everything the start-up banner shows, as plain values.
struct BannerValues {
  std::string title;
  std::string label;
  int64_t port = 0;
  std::string advertise;
  std::string short_kid;
  std::string identity_dir;
  size_t frames = 0;
  std::string frame_log_path;
  size_t endpoints = 0;
  size_t records = 0;
  std::string records_dir;
  std::string target;
  // What may use the console and API besides loopback; no line when empty.
  std::string console_beyond;
  std::vector<std::string> extra_lines;
};

// Writes the banner through `logger`, one log line each.
void banner(base::Logger& logger, const BannerValues& values);

}  // namespace nodeapp

#endif  // QARV_NODEAPP_INTERNAL_H_
