// The node's start-up: the command line, the data directory, the identity,
// the stores and the HTTPS server, in a fixed order, then serving until an
// interrupt or termination signal.
//
// Main and Run take the program's name and every default as parameters so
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

// Runs Run with the process's arguments less the program path. When Run
// fails, writes "<name>: <error>" to standard error and exits with status 1;
// otherwise returns.
void Main(const std::string& name, const std::string& title, int default_port,
          const std::string& default_peer, const std::string& default_node_type,
          const std::string& data_dir_name, bool adopt_flat, const AddFlags& add_flags,
          const Setup& setup);

// Starts the node from `args` (without the program path) and serves until a
// signal. Returns ok after a shutdown or after --print-identity, otherwise
// the first fatal error.
base::Status Run(const std::vector<std::string>& args, const std::string& name,
                 const std::string& title, int default_port, const std::string& default_peer,
                 const std::string& default_node_type, const std::string& data_dir_name,
                 bool adopt_flat, const AddFlags& add_flags, const Setup& setup);

// The OPTIONS entries of the program's manual page, in roff: the options Run
// defines for these defaults (and `add_flags`), with the help texts of its
// usage text, so that the two cannot drift apart.
std::string ManualOptions(const std::string& name, int default_port,
                          const std::string& default_peer, const std::string& default_node_type,
                          const std::string& data_dir_name, const AddFlags& add_flags);

}  // namespace nodeapp

#endif  // QARV_NODEAPP_NODEAPP_H_
