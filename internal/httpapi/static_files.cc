// SPDX-License-Identifier: Apache-2.0

#include "httpapi/static_files.h"

#include <string>
#include <utility>

#include "base/strings.h"
#include "httpapi/router.h"

namespace httpapi {

// Serves files from an embedded tree. ContentTypeFor picks a media type from the extension of the
// last path segment, ignoring case. treePath turns a request path into a tree path, mapping
// directories to index.html and refusing empty, "." and ".." segments. StaticFiles builds the
// handler: it reads that path from the tree, answers 404 when there is no file, and otherwise
// sends the data with its type and framing headers.
std::string_view ContentTypeFor(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      // Module scripts are refused by browsers under any other type.
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  };
  const size_t dot = name.rfind('.');
  // The dot must fall in the last segment: "a.b/c" has no extension and gets
  // application/octet-stream.
  if (dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const auto& [known, type] : kTypes) {
      // The comparison ignores case, so "APP.JS" gets the JavaScript type.
      if (base::EqualsIgnoringAsciiCase(extension, known)) return type;
    }
  }
  return "application/octet-stream";
}

namespace {

// The tree path for a request path, or nothing when the path cannot name a
// file of the tree.
std::optional<std::string> treePath(std::string_view path) {
  // Drops the leading slash that every accepted request target begins with.
  std::string file(path.substr(1));
  // "/" becomes "index.html" and "/docs/" becomes "docs/index.html". This also means the last
  // segment is never empty.
  if (file.empty() || file.back() == '/') file += "index.html";
  std::string_view rest = file;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // A path like "a//b" or "../x" is refused here, so it never reaches the tree.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) return file;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

httpserver::Handler StaticFiles(embed::Tree tree) {
  return [tree = std::move(tree)](Request& request) {
    Response reply;
    const std::optional<std::string> path = treePath(request.path());
    const std::optional<std::string_view> data = path ? tree.Read(*path) : std::nullopt;
    if (!data) {
      writeNotFound(reply);
      return reply;
    }
    // The type comes from the resolved path, so "/" is sent as text/html.
    reply.Header().Set("Content-Type", ContentTypeFor(*path));
    reply.Header().Set("X-Content-Type-Options", "nosniff");
    reply.Header().Set("Content-Security-Policy", "frame-ancestors 'none'");
    reply.Header().Set("X-Frame-Options", "DENY");
    reply.WriteHeader(200);
    reply.Write(*data);
    return reply;
  };
}

}  // namespace httpapi
