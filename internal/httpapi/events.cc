// The live event stream.

#include "httpapi/server.h"

namespace httpapi {

void Server::handleEvents(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

}  // namespace httpapi
