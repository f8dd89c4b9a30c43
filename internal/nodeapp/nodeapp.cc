// SPDX-License-Identifier: Apache-2.0

#include "nodeapp/nodeapp.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "base/data_files.h"
#include "base/files.h"
#include "base/logger.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "client/client.h"
#include "frames/frames.h"
#include "httpapi/access.h"
#include "httpapi/server.h"
#include "httpserver/https_server.h"
#include "httpserver/work_pool.h"
#include "identity/identity.h"
#include "nodeapp/internal.h"
#include "nodeapp/scenario_node.h"
#include "peers/peers.h"
#include "records/records.h"
#include "scenario/scenario.h"

namespace nodeapp {

namespace {

// Limits of the HTTPS server: the request header (and the TLS handshake
// before it) must arrive within 10 s, a kept-alive connection may idle for
// 120 s; nothing else is timed, so an event stream stays open for hours.
constexpr auto kHeaderTimeout = std::chrono::seconds(10);
constexpr auto kIdleTimeout = std::chrono::seconds(120);
// How long a graceful shutdown waits for requests still running.
constexpr auto kShutdownTimeout = std::chrono::seconds(5);
// How often the main thread looks at the serving task while waiting for a
// signal.
constexpr auto kSignalPoll = std::chrono::milliseconds(100);
// The most --frame-memory takes, in MiB: 1 TiB, far beyond any machine the
// node runs on, and no overflow in bytes.
constexpr int64_t kMaxFrameMemoryMiB = int64_t{1} << 20;

// A descriptor 0, 1 or 2 that the process was started without would go to
// the next file opened, the frame log say, and every log line with it: each
// one missing is opened on /dev/null before anything else is.
base::Status openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open, so this one is the lowest free descriptor.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return base::Status::FromErrno("open /dev/null", errno);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return base::Status::Ok();
}

// The address given to --advertise or --peer, or the default, normalised;
// the error names the option when what was given is no host and port.
base::Result<std::string> addressOption(std::string_view option, const std::string& given,
                                        const std::string& fallback) {
  const std::string address = peers::NormalizeAddress(given.empty() ? fallback : given);
  if (base::Status usable = peers::CheckAddress(address); !usable.ok()) {
    return usable.Wrap("--" + std::string(option));
  }
  return address;
}

void writeToStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The data directory to load the identity from: --data-dir as given, else
// the program's data directory name in the default base directory
// (adopting a flat layout there first), else empty for the base directory
// itself.
base::Result<std::string> settleDataDir(const Options& options, const Program& program,
                                        base::Logger& logger) {
  if (!options.data_dir.empty()) return options.data_dir;
  if (program.data_dir_name.empty()) return std::string();
  const std::string base_dir = identity::DefaultDir();
  const std::string data_dir = base::JoinPath(base_dir, program.data_dir_name);
  if (program.adopt_flat) {
    Adoption adoption = adoptFlatFiles(base_dir, data_dir);
    if (!adoption.status.ok()) return adoption.status;
    for (const std::string& moved : adoption.moved) {
      logger.Print("moved " + moved + " into " + data_dir);
    }
  }
  return data_dir;
}

// Keeps SIGINT and SIGTERM blocked in every thread started while it lives,
// so that they reach only sigtimedwait below and never end the process
// midway. Signals still pending when it goes are dropped: a second signal
// during the shutdown is neither read nor acted upon.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~BlockedSignals() {
    const timespec now{0, 0};
    while (sigtimedwait(&set_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

  // The signal that arrived within `timeout`, or 0.
  int Wait(std::chrono::milliseconds timeout) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec limit{static_cast<time_t>(seconds.count()),
                         static_cast<long>((timeout - seconds).count() * 1000000)};
    const int signal = sigtimedwait(&set_, nullptr, &limit);
    return signal > 0 ? signal : 0;
  }

 private:
  sigset_t set_;
  sigset_t previous_;
};

// Writes the run's summary to standard error and its JUnit report to
// `junit_path` (when given); an error when the report cannot be written or
// a step did not pass.
base::Status reportScenarios(const scenario::Report& report, const std::string& junit_path) {
  writeToStderr(scenario::Summary(report));
  if (!junit_path.empty()) {
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    if (base::Status written = base::WriteFile(junit_path, scenario::JUnitXml(report, host), 0644);
        !written.ok()) {
      return written.Wrap("--junit");
    }
  }
  if (report.Passed()) return base::Status::Ok();
  const int failed = report.Count(scenario::Outcome::kFailed);
  const int skipped = report.Count(scenario::Outcome::kSkipped);
  return base::Status::Of(scenario::kErrStepsFailed)
      .WithMessage("scenario run: " + std::to_string(failed) + " step" + (failed == 1 ? "" : "s") +
                   " failed" +
                   (skipped == 0 ? "" : ", " + std::to_string(skipped) + " not run"));
}

// The most connections the node serves at once, descriptors allowing.
constexpr size_t kMaxConnections = 1024;

void logWarnings(base::Logger& logger, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) logger.Print("warning: " + warning);
}

// Start-up from the frame store on (opening the stores, building the client
// and the HTTP API, binding the listener, the banner, serving until a
// signal, shutting down). Runs after the identity is settled and only when
// the node is to serve.
base::Status serve(identity::Identity& id, const Options& options,
                   const httpapi::ConsoleAccess& access, const std::string& title,
                   const std::string& advertise, const std::string& target,
                   base::Logger& logger, const Setup& setup,
                   std::vector<scenario::Scenario>& scenarios) {
  const BlockedSignals signals;
  const int port = static_cast<int>(options.port);

  // Closed by its destructor on every way out from here on; the frame log
  // is flushed with every line, so nothing waits for the close.
  base::Result<std::unique_ptr<frames::Store>> frame_store = frames::Store::Open(
      base::JoinPath(id.dir, base::kFrameLogFile),
      static_cast<int>(std::clamp<int64_t>(options.log_tail, INT32_MIN, INT32_MAX)),
      static_cast<size_t>(options.frame_memory) << 20);
  if (!frame_store.ok()) return frame_store.status();
  frames::Store& frame_log = **frame_store;
  logWarnings(logger, frame_log.Warnings());

  base::Result<std::unique_ptr<peers::Store>> peer_store =
      peers::Store::Open(base::JoinPath(id.dir, base::kPeerFile));
  if (!peer_store.ok()) return peer_store.status();
  logWarnings(logger, (*peer_store)->Warnings());

  base::Result<catalog::Catalog> catalogue = catalog::Catalog::Load();
  if (!catalogue.ok()) return catalogue.status();

  base::Result<std::unique_ptr<records::Store>> record_store =
      records::Store::Open(base::JoinPath(id.dir, base::kRecordsDir), catalogue->Examples());
  if (!record_store.ok()) return record_store.status();
  logWarnings(logger, (*record_store)->Warnings());
  for (scenario::Scenario& run : scenarios) {
    if (base::Status prepared = scenario::Prepare(run, *catalogue, **record_store); !prepared.ok()) {
      return prepared;
    }
  }

  const std::unique_ptr<client::Client> peer_client =
      client::Client::New(options.insecure_peers, advertise, id.Label());
  // Deliveries, key fetches, re-verification and automatic replies run
  // here, whatever their number; it outlives the API and the HTTPS server.
  base::Result<std::unique_ptr<httpserver::WorkPool>> work_pool = httpserver::WorkPool::Start();
  if (!work_pool.ok()) return work_pool.status();

  httpapi::Config config;
  config.identity = &id;
  config.catalog = &*catalogue;
  config.frames = &frame_log;
  config.peers = peer_store->get();
  config.records = record_store->get();
  config.client = peer_client.get();
  config.advertise = advertise;
  config.default_peer = target;
  config.default_port = port;
  config.logger = &logger;
  config.started = base::Timestamp::Now();
  config.work_pool = work_pool->get();

  std::vector<std::string> extra_lines;
  if (setup) {
    Env env{&id,          &*catalogue, &frame_log, peer_store->get(), record_store->get(),
            &logger,      &config};
    base::Result<std::vector<std::string>> lines = setup(env);
    if (!lines.ok()) return lines.status();
    extra_lines = std::move(*lines);
  }

  base::Result<std::unique_ptr<httpapi::Server>> api = httpapi::Server::New(config);
  if (!api.ok()) return api.status();

  httpserver::HttpsOptions https_options;
  https_options.port = port;
  https_options.cert_pem = id.tls.cert_pem;
  https_options.key_pem = id.tls.key_pem;
  https_options.dispatcher = httpapi::GuardAccess((*api)->Handler(), access);
  https_options.error_log = &logger;
  https_options.header_timeout = kHeaderTimeout;
  https_options.idle_timeout = kIdleTimeout;
  https_options.max_connections =
      connectionCap(raiseDescriptorLimit(), kMaxConnections, (*work_pool)->size());
  https_options.work_pool = work_pool->get();
  base::Result<std::unique_ptr<httpserver::HttpsServer>> https =
      httpserver::HttpsServer::Listen(std::move(https_options));
  if (!https.ok()) return https.status();

  banner(logger, BannerValues{
                     .title = title,
                     .label = id.Label(),
                     .port = port,
                     .advertise = advertise,
                     .short_kid = id.ShortKid(),
                     .identity_dir = id.dir,
                     .frames = frame_log.Len(),
                     .frame_log_path = frame_log.LogPath(),
                     .endpoints = catalogue->Endpoints().size(),
                     .records = static_cast<size_t>((*record_store)->Count()),
                     .records_dir = (*record_store)->Dir(),
                     .target = target,
                     .console_beyond = access.Beyond(),
                     .extra_lines = std::move(extra_lines),
                 });

  std::promise<base::Status> served;
  std::future<base::Status> outcome = served.get_future();
  std::thread serving([&served, &https] { served.set_value((*https)->Serve()); });

  const auto ready = [](const auto& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // Waits until `finished` says so, serving ends or a signal arrives; the
  // signal, or 0.
  const auto wait = [&](const std::function<bool()>& finished) {
    int signal = 0;
    while (!finished() && !ready(outcome) && (signal = signals.Wait(kSignalPoll)) == 0) {
    }
    return signal;
  };

  int signal = 0;
  std::optional<scenario::Report> report;
  if (scenarios.empty()) {
    signal = wait([] { return false; });
  } else {
    ScenarioNode node(**api, **peer_store, *peer_client);
    scenario::Env env{.node = &node,
                      .frames = &frame_log,
                      .catalog = &*catalogue,
                      .identity = &id,
                      .logger = &logger,
                      .default_peer = target,
                      .started = (*api)->config().started};
    const base::Context run_context = base::Context().WithCancel();
    std::future<scenario::Report> ran = std::async(
        std::launch::async, [&] { return scenario::Run(scenarios, env, run_context); });
    signal = wait([&] { return ready(ran); });
    // A signal, or a server that stopped serving, ends the run early.
    run_context.Cancel();
    report = ran.get();
    if (signal == 0 && !ready(outcome)) logger.Print("scenario run finished, shutting down");
  }
  if (signal != 0) {
    logger.Print(std::string(signal == SIGINT ? "interrupt" : "terminated") +
                 " received, shutting down");
  }
  if (signal != 0 || (report && !ready(outcome))) {
    const base::Status shutdown =
        (*https)->Shutdown(std::chrono::steady_clock::now() + kShutdownTimeout);
    if (!shutdown.ok()) logger.Print("shutdown: " + shutdown.message());
  }
  // Whatever the shutdown left open (an event stream, a send waiting for
  // its peer) is cut here.
  (*https)->Close();
  serving.join();
  base::Status result = signal != 0 || !ready(outcome) ? base::Status::Ok() : outcome.get();
  if (base::Status closed = frame_log.Close(); !closed.ok()) {
    logger.Print("frame log: " + closed.message());
  }
  if (report) {
    base::Status reported = reportScenarios(*report, options.junit);
    if (result.ok()) result = std::move(reported);
  }
  return result;
}
}  // namespace

uint64_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

size_t connectionCap(uint64_t descriptors, size_t wanted, size_t work_threads) {
  // Stdio, the listener, the event loops, the frame log and the files being
  // read or written, and the outbound client: its idle transfers and every
  // waiting thread's hold a wake-up pair and the connections they keep.
  const uint64_t reserved = 128 + 8 * static_cast<uint64_t>(work_threads);
  const uint64_t left = descriptors > reserved ? descriptors - reserved : 0;
  return static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(wanted, left)));
}

base::Status Run(const std::vector<std::string>& args, const Program& program) {
  if (base::Status opened = openStandardDescriptors(); !opened.ok()) return opened;
  base::Result<Options> parsed = parseOptions(args, program, writeToStderr);
  if (!parsed.ok()) return parsed.status();
  const Options& options = *parsed;

  // Checked before anything is created, so a mistyped option leaves no trace.
  if (options.port < 1 || options.port > 65535) {
    return base::Status::Error("--port " + std::to_string(options.port) + " is not a valid port");
  }
  base::Result<httpapi::ConsoleAccess> access =
      httpapi::ConsoleAccess::Parse(splitList(options.allow_api));
  if (!access.ok()) return access.status().Wrap("--allow-api");
  if (!options.junit.empty() && options.scenarios.empty()) {
    return base::Status::Error("--junit needs --scenario: there is no run to report");
  }
  if (!options.scenarios.empty() && options.print_identity) {
    return base::Status::Error("--scenario and --print-identity exclude each other");
  }
  if (options.frame_memory < 1 || options.frame_memory > kMaxFrameMemoryMiB) {
    return base::Status::Error("--frame-memory " + std::to_string(options.frame_memory) +
                               " is not a valid size: 1 to " + std::to_string(kMaxFrameMemoryMiB) +
                               " MiB");
  }
  // Both go into headers of every delivery and into log lines.
  const std::string own = "localhost:" + std::to_string(options.port);
  base::Result<std::string> advertise = addressOption("advertise", options.advertise, own);
  if (!advertise.ok()) return advertise.status();
  base::Result<std::string> target = addressOption(
      "peer", options.peer, !program.default_peer.empty() ? program.default_peer : own);
  if (!target.ok()) return target.status();
  // Every scenario file is read before anything else happens, so that a
  // faulty one stops the node before it starts, let alone sends.
  std::vector<scenario::Scenario> scenarios;
  for (const std::string& path : options.scenarios) {
    base::Result<scenario::Scenario> read = scenario::Read(path);
    if (!read.ok()) return read.status();
    scenarios.push_back(std::move(*read));
  }

  base::Logger logger;
  base::Result<std::string> data_dir = settleDataDir(options, program, logger);
  if (!data_dir.ok()) return data_dir.status();

  base::Result<identity::Identity> id =
      identity::LoadOrCreate({.dir = *data_dir,
                              .node_type = options.node_type,
                              .node_id = options.node_id,
                              .hosts = splitList(options.hosts),
                              .default_node_type = program.default_node_type});
  if (!id.ok()) return id.status();
  for (const std::string& path : id->created) logger.Print("created " + path);
  for (const std::string& warning : id->warnings) logger.Print("warning: " + warning);

  if (options.print_identity) {
    printIdentity(*id, std::cout);
    std::cout.flush();
    return base::Status::Ok();
  }
  return serve(*id, options, *access, program.title, *advertise, *target, logger, program.setup,
               scenarios);
}

int Main(int argc, char** argv, const Program& program) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const base::Status status = Run(args, program);
  if (status.ok()) return 0;
  writeToStderr(program.name + ": " + status.message() + "\n");
  // A scenario file that cannot be used is told apart from a step that
  // failed, so that CI can tell a broken test from a broken module.
  return status.Is(scenario::kErrUnusable) ? 2 : 1;
}

}  // namespace nodeapp
