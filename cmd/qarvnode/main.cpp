// SPDX-License-Identifier: Apache-2.0

// qarvnode: a node for the QARV protocol.

#include "nodeapp/nodeapp.h"
#include "program.h"

int main(int argc, char** argv) { return nodeapp::Main(argc, argv, qarvnode::kProgram); }
