// SPDX-License-Identifier: Apache-2.0

// The request a handler receives, and the header list shared by requests and
// answers.
//
// A Request is a plain value: the HTTPS server builds one when a request's
// header has arrived, routes it, then adds the body (up to its limit) for the
// handler; tests build them directly with Request::Make. Handlers never touch
// sockets, so every handler can be tested without one.

#ifndef QARV_HTTPSERVER_REQUEST_H_
#define QARV_HTTPSERVER_REQUEST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/status.h"

namespace httpserver {

// The text Go's HTTP server gives a body that exceeds its limit; handlers
// forward it in their "could not read the request: %v" answers.
inline const base::Sentinel kErrBodyTooLarge{"http: request body too large"};
// A request target that is not an origin-form path with valid percent escapes.
inline const base::Sentinel kErrBadTarget{"httpserver: malformed request target"};

// The most body the HTTPS server reads for a handler: the largest limit any
// handler reads with (frames, sends and records take 1 MiB).
inline constexpr size_t kMaxRequestBody = 1 << 20;

// Header fields in the order they were added; names compare without regard
// to case.
class Headers {
 public:
  // The first value of `name`, or empty text.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces all values of `name` with this one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

class Request {
 public:
  // Everything the server knows about one request.
  struct Parts {
    std::string method;  // "GET", "POST", ...
    std::string target;  // origin form: path, optionally "?" and query
    Headers headers;
    // The body as far as it was read; `body_truncated` says that the client
    // sent more than that.
    std::string body;
    bool body_truncated = false;
    std::string remote_addr;  // "ip:port", IPv6 in brackets
    // For a handler that the server runs on its work pool: done when the
    // client has gone away or the server closes the connection. Never done
    // for a handler that answers at once.
    base::Context context;
  };

  // Checks the target (it must start with "/" and hold only valid percent
  // escapes; a decoded NUL is refused too) and builds the request, or fails
  // with kErrBadTarget.
  static base::Result<Request> Make(Parts parts);

  const std::string& method() const { return parts_.method; }
  // The percent-decoded path ("/api/frames/a b").
  const std::string& path() const { return path_; }
  // The path as sent, with its escapes ("/api/frames/a%20b").
  const std::string& raw_path() const { return raw_path_; }
  // The text after "?", as sent; empty when there is none.
  const std::string& raw_query() const { return raw_query_; }
  const Headers& headers() const { return parts_.headers; }
  const std::string& remote_addr() const { return parts_.remote_addr; }

  // The first value of query parameter `name`, percent-decoded with "+" read
  // as a blank (or kept, when `plus_is_space` is false), or nothing when the
  // query does not name it.
  std::optional<std::string> Query(std::string_view name, bool plus_is_space = true) const;

  // The percent-decoded value of the path wildcard `{name}` that the router
  // matched; empty text when the route has no such wildcard.
  std::string PathValue(std::string_view name) const;
  // Used by the router; handlers read with PathValue.
  void SetPathValue(std::string name, std::string value);

  // Up to `limit` bytes of the body; anything beyond is left unread. Fails
  // with kErrBodyTooLarge only when `limit` is above kMaxRequestBody and the
  // body is longer than what the server read.
  base::Result<std::string> ReadBody(size_t limit) const;
  // The whole body, or kErrBodyTooLarge when it is longer than `limit`.
  base::Result<std::string> ReadBodyMax(size_t limit) const;

  // Done when the client has gone away or the server is closing the
  // connection, for a handler run on the work pool; such handlers (a
  // delivery to a peer) watch it and stop, and outbound exchanges take it as
  // their context. Never done for a handler that answers at once.
  const base::Context& context() const { return parts_.context; }

  // Used by the server: the body once it has been read, and the context of a
  // handler run on the work pool.
  void SetBody(std::string body, bool truncated);
  void SetContext(base::Context context) { parts_.context = std::move(context); }

 private:
  explicit Request(Parts parts) : parts_(std::move(parts)) {}

  Parts parts_;
  std::string raw_path_;
  std::string path_;
  std::string raw_query_;
  std::vector<std::pair<std::string, std::string>> path_values_;
};

// Percent-decodes `text`; "+" becomes a blank only when `plus_is_space`.
// Nothing when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

}  // namespace httpserver

#endif  // QARV_HTTPSERVER_REQUEST_H_
