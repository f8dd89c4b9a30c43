// The reply side of a handler: an abstract ResponseWriter, the Handler type,
// and ResponseRecorder, the in-memory writer that tests hand to handlers.

#ifndef QARV_HTTPAPI_RESPONSE_H_
#define QARV_HTTPAPI_RESPONSE_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "httpapi/request.h"

namespace httpapi {

// The connection broke or the client went away while a reply was written.
inline const base::Sentinel kErrClientGone{"httpapi: client went away"};

// How a handler answers. Used from the handler's own thread only.
//
// Headers set before the status is sent go out with it; later changes are
// ignored. The status goes out on WriteHeader, or as 200 on the first Write
// or Flush. Body pieces may be held back and sent together until Flush; an
// answer that is never flushed goes out with a Content-Length, a flushed one
// in pieces as they come.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual Headers& Header() = 0;
  // Sends the status (once; later calls are ignored).
  virtual void WriteHeader(int status) = 0;
  // Appends to the body. Fails with kErrClientGone once the connection is
  // broken; what was written before may or may not have arrived.
  virtual base::Status Write(std::string_view data) = 0;
  // Sends the status, headers and everything written so far at once.
  // Fails with kErrClientGone once the connection is broken.
  virtual base::Status Flush() = 0;
};

// A handler answers one request. It runs on a thread of its own and may block
// (a delivery waits for its peer) or stream for hours (the event stream); it
// returns when its answer is complete or request.context() is done.
using Handler = std::function<void(ResponseWriter&, Request&)>;

// Records what a handler answered, for tests.
class ResponseRecorder : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  base::Status Write(std::string_view data) override;
  base::Status Flush() override;

  // From now on Write and Flush fail as they do on a broken connection.
  void Break() { broken_ = true; }

  // 200 when the handler wrote without a status, 0 when it wrote nothing.
  int status() const { return status_; }
  // The headers as they were when the status went out (as they are now, when
  // it has not).
  const Headers& headers() const { return sent_ ? sent_header_ : header_; }
  const std::string& body() const { return body_; }
  int flushes() const { return flushes_; }

 private:
  Headers header_;
  Headers sent_header_;
  bool sent_ = false;
  int status_ = 0;
  std::string body_;
  int flushes_ = 0;
  bool broken_ = false;
};

// The reason phrase of an HTTP status ("Bad Request" for 400); empty for
// codes it does not know.
std::string_view StatusText(int status);

}  // namespace httpapi

#endif  // QARV_HTTPAPI_RESPONSE_H_
