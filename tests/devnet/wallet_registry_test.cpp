// Nodes whose wallet registries hold 100,000 wallets each, made offline: a
// node killed and restarted is back and mining with a registry sync of a
// few kilobytes, a new node takes the whole registry, and no node's memory
// grows with the registry. The same run at 1,000,000 wallets is labelled
// long (tests/devnet/registry_million).
#include "devnet/registry_network.hpp"

namespace tarnwickfell {
namespace {

using RegistryNetwork = test::registry_network::RegistryNetwork;

TEST_F(RegistryNetwork, HundredThousandWalletsARestartedNodeSyncsLittleAndANewNodeTakesThemAll) {
  run_registry_network(100'000);
}

}  // namespace
}  // namespace tarnwickfell
