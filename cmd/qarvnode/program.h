// What this program hands the node's start-up: its name and defaults. The
// manual page is made from the same values, so that its option list says
// what the program does.

#ifndef QARV_CMD_QARVNODE_PROGRAM_H_
#define QARV_CMD_QARVNODE_PROGRAM_H_

namespace qarvnode {

inline constexpr char kName[] = "qarvnode";
inline constexpr char kTitle[] = "QARV node";
inline constexpr int kDefaultPort = 8443;
// Empty: the node itself, at localhost and its port.
inline constexpr char kDefaultPeer[] = "";
// Empty: CSU, unless the node file holds another.
inline constexpr char kDefaultNodeType[] = "";
inline constexpr char kDataDirName[] = "qarv-node-data";
// An older layout's files beside the binary move into the data directory.
inline constexpr bool kAdoptFlat = true;

}  // namespace qarvnode

#endif  // QARV_CMD_QARVNODE_PROGRAM_H_
