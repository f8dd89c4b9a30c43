// SPDX-License-Identifier: Apache-2.0

// Responder: the hook for automatic replies to received frames. The node
// itself installs none; a set-up hook may put one into Config::responder.
//
// The Server asks the Responder about every received frame, including bodies
// that were no token at all (their verification is "invalid"), each on a
// task of its own, so the calls come concurrently and a Responder must be
// safe for that. A reply it asks for is signed and delivered like a send
// from the console, to the frame's sender, with a limit of 15 seconds of its
// own, and is recorded as a sent frame that answers the received one.

#ifndef QARV_HTTPAPI_AUTO_RESPONDER_H_
#define QARV_HTTPAPI_AUTO_RESPONDER_H_

#include <optional>
#include <string>

#include "base/status.h"
#include "frames/frame.h"

namespace httpapi {

class Responder {
 public:
  virtual ~Responder() = default;

  // The outcome of one automatic reply to `request`: `reply` is the sent
  // frame as recorded (null when signing failed), `error` the signing or
  // delivery error (ok when the peer accepted the reply).
  virtual void Replied(const frames::Frame& request, const frames::Frame* reply,
                       const base::Status& error) = 0;

  // The payload (the bytes of a JSON object) to send in reply to `frame`, or
  // nothing to leave it unanswered.
  virtual std::optional<std::string> Respond(const frames::Frame& frame) = 0;
};

}  // namespace httpapi

#endif  // QARV_HTTPAPI_AUTO_RESPONDER_H_
