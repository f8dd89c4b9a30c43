// Sending and receiving frames: the inbound endpoint and the send endpoint.

#include "httpapi/server.h"

namespace httpapi {

void Server::handleInbound(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleSend(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

}  // namespace httpapi
