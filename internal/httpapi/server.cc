#include "httpapi/server.h"

#include <utility>

#include "embedded/WebAssets.h"
#include "httpapi/static_files.h"
#include "peers/peers.h"

namespace httpapi {

void writeNotImplemented(ResponseWriter& writer) { writeError(writer, 501, "not implemented"); }

Server::Server(Config config) : config_(std::move(config)) {}

base::Result<std::unique_ptr<Server>> Server::New(Config config) {
  if (config.logger == nullptr) config.logger = &defaultLogger();
  if (config.started.is_zero) config.started = base::Timestamp::Now();
  std::unique_ptr<Server> server(new Server(std::move(config)));
  if (base::Status registered = server->routes(); !registered.ok()) return registered;
  server->reverify();
  return server;
}

std::string Server::withPort(std::string_view address) const {
  const std::string normalized = peers::NormalizeAddress(address);
  if (normalized.empty() || SplitHostPort(normalized)) return normalized;
  const std::string port = std::to_string(config_.default_port);
  // An IPv6 host already in brackets ("[::1]") only lacks its port;
  // bracketing it again would give "[[::1]]:8443".
  if (normalized.front() == '[' && normalized.back() == ']') return normalized + ":" + port;
  // What still holds a colon without splitting is a bare IPv6 address.
  if (normalized.find(':') != std::string::npos) return "[" + normalized + "]:" + port;
  return normalized + ":" + port;
}

httpapi::Handler Server::Handler() const {
  return [this](ResponseWriter& writer, Request& request) { router_.Serve(writer, request); };
}

base::Status Server::routes() {
  embed::Tree web = config_.web ? *config_.web : embedded::WebAssets();

  using Method = void (Server::*)(ResponseWriter&, Request&);
  static constexpr std::pair<const char*, Method> kRoutes[] = {
      {"POST /qarv", &Server::handleInbound},
      {"GET /api/identity", &Server::handleIdentity},
      {"GET /api/catalog", &Server::handleCatalog},
      {"GET /api/example/{base}/{variant}", &Server::handleExample},
      {"GET /api/example/{base}", &Server::handleExample},
      {"POST /api/send", &Server::handleSend},
      {"GET /api/frames", &Server::handleFrameList},
      {"GET /api/frames/{id}", &Server::handleFrame},
      {"POST /api/frames/read", &Server::handleMarkAllRead},
      {"POST /api/frames/{id}/read", &Server::handleMarkRead},
      {"POST /api/frames/{id}/verify", &Server::handleVerifyFrame},
      {"GET /api/peers", &Server::handlePeerList},
      {"PUT /api/peers", &Server::handlePeerSave},
      {"DELETE /api/peers/{name}", &Server::handlePeerDelete},
      {"POST /api/peers/{name}/fetch-key", &Server::handleFetchKey},
      {"GET /api/records/{schema}", &Server::handleRecordList},
      {"GET /api/records/{schema}/{name}", &Server::handleRecordRead},
      {"PUT /api/records/{schema}/{name}", &Server::handleRecordSave},
      {"DELETE /api/records/{schema}/{name}", &Server::handleRecordDelete},
      {"GET /api/events", &Server::handleEvents},
      {"POST /api/validate", &Server::handleValidate},
      {"GET /schema/1.3.0/{name}", &Server::handleSchema},
      {"GET /schema/scenario.json", &Server::handleScenarioSchema},
  };
  for (const auto& route : kRoutes) {
    // A plain copy: clang 14 cannot capture a structured binding.
    const Method method = route.second;
    base::Status added = router_.Handle(
        route.first, [this, method](ResponseWriter& w, Request& r) { (this->*method)(w, r); });
    if (!added.ok()) return added;
  }
  if (config_.routes) {
    if (base::Status added = config_.routes(router_); !added.ok()) return added;
  }
  return router_.Handle("GET /", StaticFiles(std::move(web)));
}

}  // namespace httpapi
