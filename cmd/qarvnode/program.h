// SPDX-License-Identifier: Apache-2.0

// What this program hands the node's start-up: its name and defaults. The
// manual page is made from the same values, so that its option list says
// what the program does.

#ifndef QARV_CMD_QARVNODE_PROGRAM_H_
#define QARV_CMD_QARVNODE_PROGRAM_H_

#include "nodeapp/nodeapp.h"

namespace qarvnode {

// No hooks: the program serves the node as the start-up builds it.
inline const nodeapp::Program kProgram{
    .name = "qarvnode",
    .title = "QARV node",
    .default_port = 8443,
    // Empty: the node itself, at localhost and its port.
    .default_peer = "",
    // Empty: CSU, unless the node file holds another.
    .default_node_type = "",
    .data_dir_name = "qarv-node-data",
    // An older layout's files beside the binary move into the data directory.
    .adopt_flat = true,
};

}  // namespace qarvnode

#endif  // QARV_CMD_QARVNODE_PROGRAM_H_
