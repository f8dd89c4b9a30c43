// SPDX-License-Identifier: Apache-2.0

// The node's start-up: the command line, the data directory, the identity,
// the stores and the HTTPS server, in a fixed order, then serving until an
// interrupt or termination signal.
//
// Main and Run take the program's name, defaults and hooks as a Program so
// that the same start-up serves more than one kind of node.

#ifndef QARV_NODEAPP_NODEAPP_H_
#define QARV_NODEAPP_NODEAPP_H_

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/status.h"
#include "nodeapp/flags.h"

namespace base { class Logger; }
namespace identity { class Identity; }
namespace catalog { class Catalog; }
namespace frames { class Store; }
namespace peers { class Store; }
namespace records { class Store; }
namespace httpapi { struct Config; }

namespace nodeapp {

// What the set-up hook receives: the objects Run has built. `config` is
// handed to the HTTP API only after the hook returns, so the hook may change
// it (add routes, install a responder, serve another web tree).
struct Env {
  identity::Identity* identity = nullptr;
  catalog::Catalog* catalog = nullptr;
  frames::Store* frames = nullptr;
  peers::Store* peers = nullptr;
  records::Store* records = nullptr;
  base::Logger* logger = nullptr;
  httpapi::Config* config = nullptr;
};

// May define further options; called once, after the built-in ones and
// before parsing.
using AddFlags = std::function<void(FlagSet&)>;
// Returns extra banner lines, or an error that stops the start-up unchanged.
using Setup = std::function<base::Result<std::vector<std::string>>(Env&)>;

// What a program hands the start-up: its name, the defaults of its options
// and its hooks.
// Every member has an initializer, so that a program names only what it
// sets without g++ warning of the rest.
struct Program {
  // Names the option set in the usage text and prefixes the fatal error line.
  std::string name{};
  // The first words of the banner's first line.
  std::string title{};
  // --port's default.
  int default_port = 0;
  // The peer used when --peer is empty; empty: the node itself.
  std::string default_peer{};
  // The module type used when neither --node-type nor the node file gives
  // one; empty: the identity's own default.
  std::string default_node_type{};
  // The data directory's name inside the default base directory; empty: the
  // base directory itself.
  std::string data_dir_name{};
  // Whether the files of the older flat layout move into the data directory.
  bool adopt_flat = false;
  AddFlags add_flags = nullptr;
  Setup setup = nullptr;
};

// Runs Run with `argv` less the program path. Returns the process's exit
// status: 0 when Run succeeds; otherwise, having written "<name>: <error>"
// to standard error, 2 for a scenario file that cannot be used and 1 for
// any other error.
int Main(int argc, char** argv, const Program& program);

// Starts the node from `args` (without the program path) and serves until a
// signal. Returns ok after a shutdown or after --print-identity, otherwise
// the first fatal error.
base::Status Run(const std::vector<std::string>& args, const Program& program);

// The OPTIONS entries of the program's manual page, in roff: the options Run
// defines for `program` (with its `add_flags`), with the help texts of its
// usage text, so that the two cannot drift apart.
std::string ManualOptions(const Program& program);

}  // namespace nodeapp

#endif  // QARV_NODEAPP_NODEAPP_H_
