// qarvnode: a node for the QARV protocol.

#include "nodeapp/nodeapp.h"

int main() {
  nodeapp::Main("qarvnode", "QARV node", 8443, "", "", "qarv-node-data", true, nullptr, nullptr);
  return 0;
}
