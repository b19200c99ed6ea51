// A registry upkeep for tests that run no upkeep tasks: it records nothing
// and starts nothing (the node's is peers::PeerUpkeep).
#pragma once
#include "peers/upkeep.hpp"

namespace tarnwickfell::test {

class NoUpkeep final : public peers::RegistryUpkeep {
 public:
  void spawn_monitor_update(std::string_view, std::uint8_t, std::string_view, std::uint16_t) override {}
  void liveness_check_task(std::string_view, std::uint16_t, peers::ConnectionDirection,
                           protocol::SharedStream) override {}
  void reconnect_dropped_peer(std::string_view, std::uint16_t) override {}
};

}  // namespace tarnwickfell::test
