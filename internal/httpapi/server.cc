// SPDX-License-Identifier: Apache-2.0

#include "httpapi/server.h"

#include <utility>

#include "base/strings.h"
#include "embedded/WebAssets.h"
#include "httpapi/static_files.h"
#include "peers/peers.h"

namespace httpapi {

Server::Server(Config config, std::unique_ptr<httpserver::WorkPool> own_pool)
    : config_(std::move(config)), own_pool_(std::move(own_pool)) {
  if (config_.work_pool == nullptr) config_.work_pool = own_pool_.get();
  auto_replies_ = NewAutoReplies(*config_.work_pool);
}

base::Result<std::unique_ptr<Server>> Server::New(Config config) {
  // The node's one logger, whose lines the banner and the HTTPS server
  // share; a second one made up here would go its own way.
  if (config.logger == nullptr) return base::Status::Error("httpapi: no logger configured");
  if (config.started.is_zero) config.started = base::Timestamp::Now();
  std::unique_ptr<httpserver::WorkPool> own_pool;
  if (config.work_pool == nullptr) {
    base::Result<std::unique_ptr<httpserver::WorkPool>> started = httpserver::WorkPool::Start();
    if (!started.ok()) return started.status();
    own_pool = std::move(*started);
  }
  std::unique_ptr<Server> server(new Server(std::move(config), std::move(own_pool)));
  if (base::Status registered = server->routes(); !registered.ok()) return registered;
  server->reverify();
  return server;
}

std::string Server::withPort(std::string_view address) const {
  const std::string normalized = peers::NormalizeAddress(address);
  if (normalized.empty() || base::SplitHostPort(normalized)) return normalized;
  const std::string port = std::to_string(config_.default_port);
  // An IPv6 host already in brackets ("[::1]") only lacks its port;
  // bracketing it again would give "[[::1]]:8443".
  if (normalized.front() == '[' && normalized.back() == ']') return normalized + ":" + port;
  // What still holds a colon without splitting is a bare IPv6 address.
  if (normalized.find(':') != std::string::npos) return "[" + normalized + "]:" + port;
  return normalized + ":" + port;
}

httpserver::Dispatcher Server::Handler() const {
  return [this](Request& request) { return router_.Route(request); };
}

base::Status Server::routes() {
  embed::Tree web = config_.web ? *config_.web : embedded::WebAssets();

  using Method = void (Server::*)(Response&, Request&);
  using Check = std::optional<Response> (Server::*)(const Request&) const;
  // How a route's handler runs: at once on the connection, or on the work
  // pool because it waits for a peer or on long work, or, for a frame list,
  // on the pool when it searches.
  enum Run { kAtOnce, kWaits, kWaitsToSearch };
  struct Entry {
    const char* pattern;
    Method method;
    Run run = kAtOnce;
    // Refuses from the header alone, before the body is read.
    Check before_body = nullptr;
  };
  static constexpr Entry kRoutes[] = {
      {"POST /qarv", &Server::handleInbound},
      {"GET /api/identity", &Server::handleIdentity},
      {"GET /api/catalog", &Server::handleCatalog},
      {"GET /api/example/{base}/{variant}", &Server::handleExample},
      {"GET /api/example/{base}", &Server::handleExample},
      {"POST /api/send", &Server::handleSend, kWaits},
      {"GET /api/frames", &Server::handleFrameList, kWaitsToSearch},
      {"GET /api/frames/{id}", &Server::handleFrame},
      {"POST /api/frames/read", &Server::handleMarkAllRead},
      {"POST /api/frames/{id}/read", &Server::handleMarkRead},
      {"POST /api/frames/{id}/verify", &Server::handleVerifyFrame},
      {"GET /api/peers", &Server::handlePeerList},
      {"PUT /api/peers", &Server::handlePeerSave, kWaits},
      {"DELETE /api/peers/{name}", &Server::handlePeerDelete, kWaits},
      {"POST /api/peers/{name}/fetch-key", &Server::handleFetchKey, kWaits},
      {"GET /api/records/{schema}", &Server::handleRecordList},
      {"GET /api/records/{schema}/{name}", &Server::handleRecordRead},
      {"PUT /api/records/{schema}/{name}", &Server::handleRecordSave, kAtOnce,
       &Server::refuseUnknownSchema},
      {"DELETE /api/records/{schema}/{name}", &Server::handleRecordDelete},
      {"GET /api/events", &Server::handleEvents},
      {"POST /api/validate", &Server::handleValidate},
      {"GET /schema/1.3.0/{name}", &Server::handleSchema},
      {"GET /schema/scenario.json", &Server::handleScenarioSchema},
  };
  for (const Entry& route : kRoutes) {
    // A plain copy: clang 14 cannot capture a structured binding.
    const Method method = route.method;
    const Check check = route.before_body;
    RouteOptions options;
    options.waits = route.run == kWaits;
    if (route.run == kWaitsToSearch) options.waits_when = &Server::searchesFrames;
    if (check != nullptr) {
      options.before_body = [this, check](const Request& r) { return (this->*check)(r); };
    }
    base::Status added = router_.Handle(
        route.pattern,
        [this, method](Request& r) {
          Response reply;
          (this->*method)(reply, r);
          return reply;
        },
        std::move(options));
    if (!added.ok()) return added;
  }
  if (config_.routes) {
    if (base::Status added = config_.routes(router_); !added.ok()) return added;
  }
  return router_.Handle("GET /", StaticFiles(std::move(web)));
}

}  // namespace httpapi
