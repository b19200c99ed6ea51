// A reputation sink that records the addresses it is told to charge.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "verify/torrent_validation.hpp"

namespace tarnwickfell::test {

// The addresses charged, in order. A test whose charges come from other
// threads while it looks reads them with taken().
struct RecordingReputation final : verify::ReputationSink {
  std::vector<std::string> charged;
  void score_ip(std::string_view ip, std::string_view, verify::IpPenaltyReason, std::uint32_t) override {
    std::lock_guard g(m_);
    charged.emplace_back(ip);
  }
  std::vector<std::string> taken() const {
    std::lock_guard g(m_);
    return charged;
  }

 private:
  mutable std::mutex m_;
};

}  // namespace tarnwickfell::test
