// SPDX-License-Identifier: Apache-2.0

// The scenario runner's view of this node's exchange: the one place that
// couples the runner to the HTTP API's send path.

#ifndef QARV_NODEAPP_SCENARIO_NODE_H_
#define QARV_NODEAPP_SCENARIO_NODE_H_

#include "client/client.h"
#include "httpapi/server.h"
#include "peers/peers.h"
#include "scenario/scenario.h"

namespace nodeapp {

class ScenarioNode : public scenario::Node {
 public:
  ScenarioNode(httpapi::Server& api, const peers::Store& peers, const client::Client& client)
      : api_(api), peers_(peers), client_(client) {}

  // An address that is no host and port is none: the node connects to
  // nothing but what it shows.
  std::string Address(std::string_view peer) const override {
    std::string address = api_.withPort(peer);
    return peers::CheckAddress(address).ok() ? address : std::string();
  }

  Sent Send(const base::Context& context, const std::string& address,
            std::string_view in_reply_to, std::string_view message) override {
    httpapi::Server::Delivery delivery = api_.Send(context, address, in_reply_to, message);
    // A frame the log could not take is no success, whatever the peer said.
    if (!delivery.logged.ok()) delivery.error = delivery.logged.Wrap("frame log");
    return {std::move(delivery.frame), std::move(delivery.error)};
  }

  base::Result<std::string> PeerLabel(const base::Context& context,
                                      const std::string& address) override {
    if (std::optional<peers::Peer> peer = peers_.ByAddress(address); peer && !peer->node_id.empty()) {
      return peer->node_id;
    }
    // A peer not talked to yet: its identity endpoint answers any node.
    auto [identity, fetched] = client_.FetchIdentity(context, address);
    if (!identity.label.empty()) return identity.label;
    if (!fetched.ok()) return fetched;
    return base::Status::Error("the peer at " + address + " publishes no node label");
  }

 private:
  httpapi::Server& api_;
  const peers::Store& peers_;
  const client::Client& client_;
};

}  // namespace nodeapp

#endif  // QARV_NODEAPP_SCENARIO_NODE_H_
