// SPDX-License-Identifier: Apache-2.0

// The node's lasting identity: one P-384 key, a self-signed certificate for
// it and a node file naming the node's module type and id, all in the data
// directory. LoadOrCreate finds them, creates what is missing, checks that
// they belong together and returns one Identity that the whole node shares.

#ifndef QARV_IDENTITY_IDENTITY_H_
#define QARV_IDENTITY_IDENTITY_H_

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/timestamp.h"
#include "jws/jws.h"

namespace identity {

// What the HTTPS server presents: the one certificate and its private key.
struct TlsPair {
  std::string cert_pem;  // one "CERTIFICATE" block
  std::string key_pem;   // one "PRIVATE KEY" block
};

// Filled once by LoadOrCreate and never changed afterwards, so every request
// handler reads it without a lock. `cert` is for reading only: give the
// HTTPS server `tls`, not the X509 object.
class Identity {
 public:
  std::string dir;        // the data directory, absolute and cleaned
  std::string key_path;   // dir/qarv-key.pem
  std::string cert_path;  // dir/qarv-cert.pem
  std::string node_path;  // dir/qarv-node.json
  jws::PrivateKey key;
  std::shared_ptr<X509> cert;
  base::Timestamp cert_not_after;  // end of the certificate's validity, UTC
  TlsPair tls;
  std::string public_key_pem;  // one "PUBLIC KEY" block
  std::string kid;             // 16 lower-case hexadecimal digits
  std::string fingerprint;     // see jws::Fingerprint()
  std::string node_type;       // three upper-case letters
  std::string node_id;         // 3 to 120 bytes
  std::vector<std::string> created;   // paths created by this load: key, then certificate
  std::vector<std::string> warnings;  // conditions that did not stop the load

  // "<node_type> / <node_id>".
  std::string Label() const;
  // The first 8 characters of kid.
  std::string ShortKid() const;
  // A compact ES384 token over `payload` (a JSON object) with the node key
  // and kid.
  base::Result<std::string> Sign(std::string_view payload) const;
};

// The directory beside the running executable, or the working directory
// when the executable lies inside the system's temporary directory (as
// programs run by build tools do). Never fails.
std::string DefaultDir();

// What LoadOrCreate is given besides the files it finds. Every member has
// an initializer, so that a caller names only what it sets.
struct LoadOptions {
  // The data directory; DefaultDir() when empty.
  std::string dir{};
  // From the command line: they override the node file (and are then
  // stored); empty when not given.
  std::string node_type{};
  std::string node_id{};
  // Extra certificate names, used only when a certificate is created.
  std::vector<std::string> hosts{};
  // The module type when neither `node_type` nor the node file gives one;
  // "CSU" when empty.
  std::string default_node_type{};
};

// Loads the identity from `options.dir`, creating the directory, the key,
// the certificate and the node file as needed. Every error begins with
// "identity: " or is the unchanged error of jws.
base::Result<Identity> LoadOrCreate(const LoadOptions& options);

}  // namespace identity

#endif  // QARV_IDENTITY_IDENTITY_H_
