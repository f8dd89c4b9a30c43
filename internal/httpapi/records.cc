// The catalogue, example, schema and saved-record endpoints.

#include "httpapi/server.h"

namespace httpapi {

void Server::handleCatalog(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleExample(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleSchema(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleRecordList(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleRecordRead(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleRecordSave(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

void Server::handleRecordDelete(ResponseWriter& w, Request& r) { writeNotImplemented(w); }

}  // namespace httpapi
