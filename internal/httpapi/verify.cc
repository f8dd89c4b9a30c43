// The judgement of a received token against the peer directory, shared by
// the inbound endpoint and re-verification so that both always agree.

#include "frames/frame.h"
#include "httpapi/server.h"
#include "jws/jws.h"
#include "peers/peers.h"

namespace httpapi {

std::string Server::verify(std::string_view address, const jws::Token& token) const {
  const jws::PublicKey key = config_.peers->KeyFor(address);
  if (!key) return std::string(frames::kNoKey);
  return std::string(token.Verify(key).ok() ? frames::kValid : frames::kInvalid);
}

}  // namespace httpapi
