// SPDX-License-Identifier: Apache-2.0

// Names of the files in a node's data directory, in one place.

#ifndef QARV_BASE_DATA_FILES_H_
#define QARV_BASE_DATA_FILES_H_

#include <string_view>

namespace base {

inline constexpr std::string_view kKeyFile = "qarv-key.pem";
inline constexpr std::string_view kCertFile = "qarv-cert.pem";
inline constexpr std::string_view kNodeFile = "qarv-node.json";
inline constexpr std::string_view kFrameLogFile = "qarv-frames.jsonl";
inline constexpr std::string_view kPeerFile = "qarv-peers.json";
inline constexpr std::string_view kRecordsDir = "records";

}  // namespace base

#endif  // QARV_BASE_DATA_FILES_H_
