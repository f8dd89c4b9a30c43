#include "nodeapp/nodeapp.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "base/files.h"
#include "base/logger.h"
#include "identity/identity.h"
#include "nodeapp/internal.h"

namespace nodeapp {

namespace {

void writeToStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The process's arguments less the program path, as the kernel holds them.
base::Result<std::vector<std::string>> processArgs() {
  base::Result<std::string> cmdline = base::ReadFile("/proc/self/cmdline");
  if (!cmdline.ok()) return cmdline.status().Wrap("read command line");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < cmdline->size()) {
    size_t end = cmdline->find('\0', start);
    if (end == std::string::npos) end = cmdline->size();
    args.push_back(cmdline->substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// The data directory to load the identity from: --data-dir as given, else
// `data_dir_name` in the default base directory (adopting a flat layout
// there first), else empty for the base directory itself.
base::Result<std::string> settleDataDir(const Options& options, const std::string& data_dir_name,
                                        bool adopt_flat, base::Logger& logger) {
  if (!options.data_dir.empty()) return options.data_dir;
  if (data_dir_name.empty()) return std::string();
  const std::string base_dir = identity::DefaultDir();
  const std::string data_dir = base::JoinPath(base_dir, data_dir_name);
  if (adopt_flat) {
    Adoption adoption = adoptFlatFiles(base_dir, data_dir);
    if (!adoption.status.ok()) return adoption.status;
    for (const std::string& moved : adoption.moved) {
      logger.Print("moved " + moved + " into " + data_dir);
    }
  }
  return data_dir;
}

// Start-up from the frame store on (opening the stores, building the client
// and the HTTP API, binding the listener, the banner, serving until a
// signal, shutting down). Runs after the identity is settled and only when
// the node is to serve.
base::Status serve(const identity::Identity& id, const Options& options,
                   const std::string& title, const std::string& default_peer,
                   base::Logger& logger, const Setup& setup) {
  // TODO(lead): steps 8-22 of the start-up join here as the frame store,
  // peer directory, catalogue, record store, client and HTTPS server land;
  // banner() is ready for step 19. Until then the node says so plainly
  // instead of pretending to serve.
  return base::Status::Error("nodeapp: serving is not built yet");
}

}  // namespace

std::vector<std::string> splitList(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    const size_t first = piece.find_first_not_of(kBlank);
    if (first != std::string_view::npos) {
      const size_t last = piece.find_last_not_of(kBlank);
      pieces.emplace_back(piece.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return pieces;
}

base::Result<Options> parseOptions(const std::vector<std::string>& args, const std::string& name,
                                   int default_port, const std::string& default_peer,
                                   const std::string& default_node_type,
                                   const std::string& data_dir_name, const AddFlags& add_flags,
                                   const std::function<void(std::string_view)>& output) {
  const std::string data_dir_help =
      "directory for the key, certificate, frame log and peer list (default: " +
      (data_dir_name.empty() ? std::string("beside the binary")
                             : data_dir_name + "/ beside the binary") +
      ")";
  const std::string node_type_help =
      "this node's QARV module type, three uppercase letters (default: " +
      (default_node_type.empty() ? std::string("CSU") : default_node_type) +
      ", or the stored value)";
  const std::string peer_help =
      "default peer host:port, prefilled in the browser (default: " +
      (default_peer.empty() ? std::string("localhost:<port>, this node itself") : default_peer) +
      ")";

  Options options;
  FlagSet flags(name, output);
  flags.Int("port", &options.port, default_port, "port to listen on");
  flags.String("data-dir", &options.data_dir, "", data_dir_help);
  flags.String("advertise", &options.advertise, "",
               "host:port peers should reply to (default: localhost:<port>)");
  flags.String("node-type", &options.node_type, "", node_type_help);
  flags.String("node-id", &options.node_id, "",
               "this node's QARV id (default: derived from the key, or the stored value)");
  flags.String("peer", &options.peer, "", peer_help);
  flags.Int("log-tail", &options.log_tail, 500, "number of frames to replay from the log at startup");
  flags.Bool("insecure-peers", &options.insecure_peers, true,
             "accept peers' self-signed certificates");
  flags.String("hosts", &options.hosts, "", "extra certificate host names or IPs, comma separated");
  flags.Bool("print-identity", &options.print_identity, false,
             "create or load the identity, print it and exit");
  if (add_flags) add_flags(flags);
  if (base::Status parsed = flags.Parse(args); !parsed.ok()) return parsed;
  return options;
}

base::Status Run(const std::vector<std::string>& args, const std::string& name,
                 const std::string& title, int default_port, const std::string& default_peer,
                 const std::string& default_node_type, const std::string& data_dir_name,
                 bool adopt_flat, const AddFlags& add_flags, const Setup& setup) {
  base::Result<Options> parsed = parseOptions(args, name, default_port, default_peer,
                                              default_node_type, data_dir_name, add_flags,
                                              writeToStderr);
  if (!parsed.ok()) return parsed.status();
  const Options& options = *parsed;

  // Checked before anything is created, so a mistyped port leaves no trace.
  if (options.port < 1 || options.port > 65535) {
    return base::Status::Error("--port " + std::to_string(options.port) + " is not a valid port");
  }

  base::Logger logger;
  base::Result<std::string> data_dir = settleDataDir(options, data_dir_name, adopt_flat, logger);
  if (!data_dir.ok()) return data_dir.status();

  base::Result<identity::Identity> id =
      identity::LoadOrCreate(*data_dir, options.node_type, options.node_id,
                             splitList(options.hosts), default_node_type);
  if (!id.ok()) return id.status();
  for (const std::string& path : id->created) logger.Print("created " + path);
  for (const std::string& warning : id->warnings) logger.Print("warning: " + warning);

  if (options.print_identity) {
    printIdentity(*id, std::cout);
    std::cout.flush();
    return base::Status::Ok();
  }
  return serve(*id, options, title, default_peer, logger, setup);
}

void Main(const std::string& name, const std::string& title, int default_port,
          const std::string& default_peer, const std::string& default_node_type,
          const std::string& data_dir_name, bool adopt_flat, const AddFlags& add_flags,
          const Setup& setup) {
  base::Result<std::vector<std::string>> args = processArgs();
  const base::Status status =
      args.ok() ? Run(*args, name, title, default_port, default_peer, default_node_type,
                      data_dir_name, adopt_flat, add_flags, setup)
                : args.status();
  if (status.ok()) return;
  writeToStderr(name + ": " + status.message() + "\n");
  std::exit(1);
}

}  // namespace nodeapp
