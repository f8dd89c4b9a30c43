// SPDX-License-Identifier: Apache-2.0

// The console's files, served from a read-only file tree.

#ifndef QARV_HTTPAPI_STATIC_FILES_H_
#define QARV_HTTPAPI_STATIC_FILES_H_

#include <string_view>

#include "embed/tree.h"
#include "httpapi/http_types.h"

namespace httpapi {

// A handler that answers a request for "/a/b.css" with the tree's file
// "a/b.css" and a content type chosen by extension. "/" and any other path
// ending in "/" serve that directory's "index.html". Paths with no such file,
// and paths holding empty, "." or ".." segments, are answered 404. Static
// files carry no "Cache-Control: no-store". Every file says that no other
// site may show it in a frame ("Content-Security-Policy: frame-ancestors
// 'none'", "X-Frame-Options: DENY"): a page of another site could otherwise
// lay the console under its own and have the operator click Sign & Send.
httpserver::Handler StaticFiles(embed::Tree tree);

// The content type for a file name, by extension; "application/octet-stream"
// for extensions it does not know.
std::string_view ContentTypeFor(std::string_view name);

}  // namespace httpapi

#endif  // QARV_HTTPAPI_STATIC_FILES_H_
