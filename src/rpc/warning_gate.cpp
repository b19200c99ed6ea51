// The interval gate of repeated warnings.
#include "rpc/warning_gate.hpp"

#include <utility>

namespace tarnwickfell::rpc {

std::optional<std::uint64_t> WarningGate::admit(Clock::time_point now) {
  std::lock_guard g(m_);
  if (last_ && now - *last_ < interval_) {
    ++left_out_;
    return std::nullopt;
  }
  last_ = now;
  return std::exchange(left_out_, 0);
}

}  // namespace tarnwickfell::rpc
