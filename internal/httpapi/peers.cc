// The peer endpoints.

#include "httpapi/server.h"

namespace httpapi {

void Server::handlePeerList(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handlePeerSave(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handlePeerDelete(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleFetchKey(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

}  // namespace httpapi
