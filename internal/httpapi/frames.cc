// The frame endpoints and the re-verification of received frames.

#include "httpapi/server.h"

namespace httpapi {

// Runs at the end of New and after every change of peer keys. Until the
// frame endpoints land there is nothing it can consult, so it leaves every
// frame as it is.
void Server::reverify() {}

void Server::handleFrameList(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleFrame(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleMarkAllRead(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleMarkRead(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleVerifyFrame(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

}  // namespace httpapi
