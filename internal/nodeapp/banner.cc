// SPDX-License-Identifier: Apache-2.0

// The two texts that tell a person what a node is: the start-up banner and
// the identity printout.

#include "nodeapp/internal.h"

namespace nodeapp {

// Writes one labelled line per field, with values aligned in one column, then a blank line and the
// public key PEM as stored. The certificate's end of validity is shown in RFC 3339 UTC.
void printIdentity(const identity::Identity& id, std::ostream& out) {
  out << "node        " << id.Label() << "\n"
      << "alg         ES384\n"
      << "kid         " << id.kid << "\n"
      << "fingerprint " << id.fingerprint << "\n"
      << "key         " << id.key_path << "\n"
      << "cert        " << id.cert_path << " (valid to " << id.cert_not_after.Rfc3339Utc() << ")\n"
      << "\n"
      << id.public_key_pem;
}

void banner(base::Logger& logger, const BannerValues& values) {
  // Only the last path component of the frame log is shown. For example, "/var/q/frames.log" gives
  // "frames.log", and a path with no slash is used whole.
  const size_t slash = values.frame_log_path.find_last_of('/');
  const std::string frame_log_name =
      slash == std::string::npos ? values.frame_log_path : values.frame_log_path.substr(slash + 1);
  logger.Print(values.title + " " + values.label);
  logger.Print("  listening   https://localhost:" + std::to_string(values.port) + "/");
  logger.Print("  advertising " + values.advertise);
  logger.Print("  signing     ES384, kid " + values.short_kid);
  logger.Print("  identity    " + values.identity_dir);
  logger.Print("  frames      " + std::to_string(values.frames) + " replayed from " + frame_log_name);
  logger.Print("  schemas     " + std::to_string(values.endpoints) + " endpoints");
  logger.Print("  records     " + std::to_string(values.records) + " in " + values.records_dir);
  logger.Print("  target      " + values.target);
  // The value "any" opens the console to every client, and any other non-empty value is listed
  // after loopback. An empty value prints no console line.
  if (values.console_beyond == "any") {
    logger.Print("  console     open to any client");
  } else if (!values.console_beyond.empty()) {
    logger.Print("  console     open to loopback and " + values.console_beyond);
  }
  for (const std::string& line : values.extra_lines) logger.Print("  " + line);
  logger.Print("The certificate is self-signed, so the browser will warn once.");
}

}  // namespace nodeapp
