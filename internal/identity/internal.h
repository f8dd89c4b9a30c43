// SPDX-License-Identifier: Apache-2.0

// Steps of LoadOrCreate that its tests reach; not for other packages.

#ifndef QARV_IDENTITY_INTERNAL_H_
#define QARV_IDENTITY_INTERNAL_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/status.h"
#include "identity/identity.h"

namespace identity {

// Whether `dir` is the system's temporary directory or lies below it, after
// resolving symbolic links in both.
bool isUnderTemp(const std::string& dir);

// Settles node_type and node_id of `id` (whose kid and node_path are set)
// from the command-line values, the node file and the defaults, and rewrites
// the node file when the settled values differ from the stored ones.
base::Status resolveNodeName(Identity& id, const std::string& node_type,
                             const std::string& node_id, const std::string& default_node_type);

// "localhost", "127.0.0.1", "::1", the host name, then `extra`; trimmed,
// without empty entries and without repeats, in order of first occurrence.
std::vector<std::string> certHosts(const std::vector<std::string>& extra);

// Creates, writes and sets the certificate of `id` (key, node_type, node_id
// and cert_path set).
base::Status createCert(Identity& id, const std::vector<std::string>& hosts);

// Reads and checks the certificate file of `id` (key and cert_path set);
// sets the certificate and may add warnings.
base::Status loadCert(Identity& id);

// Whether `path` exists; "identity: stat <path>: <cause>" when that cannot
// be told.
base::Result<bool> fileExists(const std::string& path);

// Replaces `path` with `data` atomically, ending with `mode`; failures read
// "identity: write <path>: <cause>".
base::Status writeFile(const std::string& path, std::string_view data, mode_t mode);

// The first of `values` that is not empty, or "".
std::string firstNonEmpty(const std::vector<std::string>& values);

}  // namespace identity

#endif  // QARV_IDENTITY_INTERNAL_H_
