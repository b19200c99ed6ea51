// The miner's view of the live peers over the peer network's connection
// registry: the count of miner connections that finished their set-up.
#pragma once
#include "mining/mining.hpp"
#include "peers/registry.hpp"

namespace tarnwickfell::mining {

class RegistryLivePeers final : public LivePeers {
 public:
  explicit RegistryLivePeers(const peers::ConnectionRegistry& registry) : registry_(registry) {}
  std::uint64_t count_ready_miner_connections() const override;

 private:
  const peers::ConnectionRegistry& registry_;
};

}  // namespace tarnwickfell::mining
