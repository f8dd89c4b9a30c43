// SPDX-License-Identifier: Apache-2.0

// The judgement of a received token against the peer directory, shared by
// the inbound endpoint, re-verification and the verify endpoint so that all
// three always agree, with the reason behind each "invalid" and "no-key".

#include "frames/frame.h"
#include "httpapi/server.h"
#include "jws/jws.h"
#include "peers/peers.h"

namespace httpapi {

// Order of judgement: no peer or no current key gives no-key, split by whether the peer ever had
// one; a current key that verifies gives valid with empty reason and detail; anything else goes to
// explainInvalid.
Server::SignatureVerdict Server::verify(std::string_view address, const jws::Token& token) const {
  const std::optional<peers::Peer> peer = config_.peers->ByAddress(address);
  if (!peer || !peer->HasKey()) {
    // A key history with no current key means the key was removed; with two earlier keys the
    // detail reads "it had 2 key(s) before, the last" and the second record's kid.
    if (peer && !peer->key_history.empty()) {
      return {std::string(frames::kNoKey), std::string(frames::kReasonKeyRemoved),
              "the key of " + peer->name + " was removed; it had " +
                  std::to_string(peer->key_history.size()) + " key(s) before, the last " +
                  peer->key_history.back().kid};
    }
    return {std::string(frames::kNoKey), std::string(frames::kReasonNeverHadKey),
            "no key was ever known for " + std::string(address)};
  }
  if (token.Verify(peer->key).ok()) return {std::string(frames::kValid), "", ""};
  return explainInvalid(*peer, token);
}

// Earlier keys are tried first, skipping the current kid and any PEM that does not parse, so a
// token signed before a key change is named as such rather than as a kid mismatch.
Server::SignatureVerdict Server::explainInvalid(const peers::Peer& peer, const jws::Token& token) {
  SignatureVerdict verdict{std::string(frames::kInvalid), "", ""};
  for (const peers::KeyRecord& record : peer.key_history) {
    if (record.kid == peer.kid) continue;
    base::Result<jws::PublicKey> old = jws::ParsePublicKeyPEM(record.public_key_pem);
    if (old.ok() && token.Verify(*old).ok()) {
      verdict.reason = frames::kReasonPreviousKey;
      verdict.detail = "signed with " + record.kid + ", a key " + peer.name + " had before " + peer.kid;
      return verdict;
    }
  }
  // A header with no kid cannot mismatch, so such a token falls to signature-mismatch.
  if (!token.header.kid.empty() && token.header.kid != peer.kid) {
    verdict.reason = frames::kReasonKidMismatch;
    verdict.detail = "the token names key " + token.header.kid + ", the stored key of " + peer.name +
             " is " + peer.kid;
  } else {
    verdict.reason = frames::kReasonSignatureMismatch;
    verdict.detail = "the token is well-formed but its signature does not match the stored key " +
             peer.kid + " of " + peer.name + ": header or payload altered, or another key";
  }
  return verdict;
}

// For tokens that did not parse: the DER test comes first, so a DER signature is named as such
// rather than by its length.
Server::SignatureVerdict Server::unparsed(std::string_view jwt, const base::Status& error) {
  if (jws::HasDerSignature(jwt)) {
    return {std::string(frames::kInvalid), std::string(frames::kReasonDerSignature),
            "the signature is DER-encoded; ES384 tokens carry the 96-byte r||s form"};
  }
  // A wrong length is recognised only by the text "signature is " in a malformed-token error; any
  // other parse error is malformed-token, with the parser's message as its detail.
  if (error.Is(jws::kErrMalformedToken) &&
      error.message().find("signature is ") != std::string::npos) {
    return {std::string(frames::kInvalid), std::string(frames::kReasonSignatureLength),
            error.message()};
  }
  return {std::string(frames::kInvalid), std::string(frames::kReasonMalformedToken),
          error.message()};
}

}  // namespace httpapi
