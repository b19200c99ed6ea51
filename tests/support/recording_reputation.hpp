// A reputation sink that records the addresses it is told to charge.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "verify/torrent_validation.hpp"

namespace tarnwickfell::test {

// The addresses charged, in order.
struct RecordingReputation final : verify::ReputationSink {
  std::vector<std::string> charged;
  void score_ip(std::string_view ip, std::string_view, verify::IpPenaltyReason, std::uint32_t) override {
    charged.emplace_back(ip);
  }
};

}  // namespace tarnwickfell::test
