// The registry network of tests/devnet/wallet_registry_test.cpp at 1,000,000
// wallets in every node's registry: minutes of seeding and of a new node's
// sync, so labelled long.
#include "devnet/registry_network.hpp"

namespace tarnwickfell {
namespace {

using RegistryNetwork = test::registry_network::RegistryNetwork;

TEST_F(RegistryNetwork, AMillionWalletsARestartedNodeSyncsLittleAndANewNodeTakesThemAll) {
  run_registry_network(1'000'000);
}

}  // namespace
}  // namespace tarnwickfell
