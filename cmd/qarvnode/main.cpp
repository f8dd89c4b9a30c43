// qarvnode: a node for the QARV protocol.

#include "nodeapp/nodeapp.h"
#include "program.h"

int main() {
  nodeapp::Main(qarvnode::kName, qarvnode::kTitle, qarvnode::kDefaultPort, qarvnode::kDefaultPeer,
                qarvnode::kDefaultNodeType, qarvnode::kDataDirName, qarvnode::kAdoptFlat,
                nullptr, nullptr);
  return 0;
}
