// SPDX-License-Identifier: Apache-2.0

// The program's options: their definitions, parsing, and the manual page's
// list of them, from the one set of definitions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "frames/frames.h"
#include "nodeapp/flags.h"
#include "nodeapp/internal.h"
#include "nodeapp/nodeapp.h"

namespace nodeapp {

// The loop runs while start <= size so the piece after the last comma is visited too: for "a," the
// pieces are "a" and "", and the empty one is dropped; an empty text makes one pass and yields
// nothing.
std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = base::TrimSpace(text.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    // After the last piece end equals the size, so start passes it and the loop ends.
    start = end + 1;
  }
  return pieces;
}

namespace {

// --frame-memory's default, in MiB.
constexpr int64_t kDefaultFrameMemoryMiB = frames::kDefaultMemoryBudget >> 20;

// Defines the program's options on `flags`: the built-in ones, with help
// texts composed from the program's defaults, then those of its
// `add_flags`. Values land in `options`, --scenario's as given in
// `scenario_args`.
void defineOptions(FlagSet& flags, Options& options, std::vector<std::string>& scenario_args,
                   const Program& program) {
  // The help texts are built from the program's defaults, so --help and the manual show each
  // program's own data directory, node type and peer.
  const std::string data_dir_help =
      "directory for the key, certificate, frame log and peer list (default: " +
      (program.data_dir_name.empty() ? std::string("beside the binary")
                                     : program.data_dir_name + "/ beside the binary") +
      ")";
  const std::string node_type_help =
      "this node's QARV module type, three uppercase letters (default: " +
      (program.default_node_type.empty() ? std::string("CSU") : program.default_node_type) +
      ", or the stored value)";
  const std::string peer_help =
      "default peer host:port, prefilled in the browser (default: " +
      (program.default_peer.empty() ? std::string("localhost:<port>, this node itself")
                                    : program.default_peer) +
      ")";

  flags.Int("port", &options.port, program.default_port, "port to listen on");
  flags.String("data-dir", &options.data_dir, "", data_dir_help);
  flags.String("advertise", &options.advertise, "",
               "host:port peers should reply to (default: localhost:<port>)");
  flags.String("node-type", &options.node_type, "", node_type_help);
  flags.String("node-id", &options.node_id, "",
               "this node's QARV id (default: derived from the key, or the stored value)");
  flags.String("peer", &options.peer, "", peer_help);
  flags.Int("log-tail", &options.log_tail, 500, "number of frames to replay from the log at startup");
  // Peers' self-signed certificates are accepted unless the flag is turned off.
  flags.Bool("insecure-peers", &options.insecure_peers, true,
             "accept peers' self-signed certificates");
  flags.String("hosts", &options.hosts, "", "extra certificate host names or IPs, comma separated");
  flags.Bool("print-identity", &options.print_identity, false,
             "create or load the identity, print it and exit");
  flags.String("allow-api", &options.allow_api, "",
               "clients besides loopback that may use the console and API: IP addresses or "
               "networks such as 10.0.0.0/8, comma separated, or \"any\"");
  // Values are collected raw here and split on commas only after parsing, so the flag can be
  // repeated and comma separated at once.
  flags.StringList("scenario", &scenario_args,
                   "run the scenarios in this JSON file once the node is up, then exit: 0 when "
                   "every step passed, 1 when one did not, 2 when a file cannot be used "
                   "(repeatable, or comma separated)");
  flags.String("junit", &options.junit, "",
               "write a JUnit XML report of the scenario run to this file");
  flags.Int("frame-memory", &options.frame_memory, kDefaultFrameMemoryMiB,
            "MiB of memory for frames (tokens, payloads and the rest); beyond it the oldest "
            "leave memory and stay in the frame log");
  // Program-specific flags come after the built-in ones; an empty add_flags adds none.
  if (program.add_flags) program.add_flags(flags);
}

}  // namespace

// On a parse error its status is returned and no Options; otherwise each --scenario value is split
// in order, so "--scenario a.json,b.json --scenario c.json" gives a.json, b.json, c.json.
base::Result<Options> parseOptions(const std::vector<std::string>& args, const Program& program,
                                   const std::function<void(std::string_view)>& output) {
  Options options;
  std::vector<std::string> scenario_args;
  FlagSet flags(program.name, output);
  defineOptions(flags, options, scenario_args, program);
  if (base::Status parsed = flags.Parse(args); !parsed.ok()) return parsed;
  for (const std::string& arg : scenario_args) {
    for (std::string& path : splitList(arg)) options.scenarios.push_back(std::move(path));
  }
  return options;
}

// Defines the same options into a throwaway Options with no output, so the manual's list cannot
// drift from what parseOptions accepts.
std::string ManualOptions(const Program& program) {
  Options options;
  std::vector<std::string> scenario_args;
  FlagSet flags(program.name, nullptr);
  defineOptions(flags, options, scenario_args, program);
  return flags.ManualEntries();
}

}  // namespace nodeapp
