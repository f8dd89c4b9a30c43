// SPDX-License-Identifier: Apache-2.0

// The HTTP server's types under the names the API's handlers use: a handler
// of the API fills a Response for a Request and touches no socket.

#ifndef QARV_HTTPAPI_HTTP_TYPES_H_
#define QARV_HTTPAPI_HTTP_TYPES_H_

#include "httpserver/request.h"
#include "httpserver/response.h"

namespace httpapi {

using httpserver::Headers;
using httpserver::kErrBodyTooLarge;
using httpserver::PercentDecode;
using httpserver::Request;
using httpserver::Response;

}  // namespace httpapi

#endif  // QARV_HTTPAPI_HTTP_TYPES_H_
