// The identity endpoint.

#include "httpapi/server.h"

namespace httpapi {

void Server::handleIdentity(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

}  // namespace httpapi
