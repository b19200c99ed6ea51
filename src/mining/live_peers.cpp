// The registry's count of ready miner connections, as the miner asks it.
#include "mining/live_peers.hpp"

namespace tarnwickfell::mining {

std::uint64_t RegistryLivePeers::count_ready_miner_connections() const {
  return registry_.count_ready_miner_connections();
}

}  // namespace tarnwickfell::mining
