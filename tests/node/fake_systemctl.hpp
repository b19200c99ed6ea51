// A stand-in for systemd in tests: a unit whose load and active states
// follow the unit file and the control calls, on a clock that only advances
// when something sleeps.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "node/service_commands.hpp"

namespace tarnwickfell::test {

class FakeClock final : public node::CommandClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds d) override { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

class FakeSystemctl final : public platform::Systemctl {
 public:
  enum class Stopping { AtOnce, AfterTwoPolls, Never };

  explicit FakeSystemctl(std::filesystem::path unit_file) : unit_file_(std::move(unit_file)) {}

  std::string active_state = "inactive";
  Stopping stopping = Stopping::AtOnce;
  bool keeps_handles = false;  // the manager still knows the unit after it was deleted
  bool fail_start = false;
  bool fail_reload = false;  // no systemd to reload (a machine or a container without it)
  std::vector<std::string> calls;

  std::expected<void, std::string> daemon_reload() override {
    calls.push_back("daemon-reload");
    if (fail_reload) return std::unexpected("System has not been booted with systemd as init system (PID 1).");
    return {};
  }
  std::expected<void, std::string> start(std::string_view unit) override {
    calls.push_back("start " + std::string(unit));
    if (fail_start || !std::filesystem::exists(unit_file_)) return std::unexpected("Unit not found.");
    active_state = "active";
    return {};
  }
  std::expected<void, std::string> stop(std::string_view unit) override {
    calls.push_back("stop " + std::string(unit));
    if (stopping == Stopping::AtOnce) {
      active_state = "inactive";
    } else {
      active_state = "deactivating";
      polls_left_ = 2;
    }
    return {};
  }
  std::expected<platform::UnitStatus, std::string> status(std::string_view) override {
    if (active_state == "deactivating" && stopping == Stopping::AfterTwoPolls && polls_left_-- <= 0) {
      active_state = "inactive";
    }
    const bool known = std::filesystem::exists(unit_file_) || keeps_handles;
    return platform::UnitStatus{known ? "loaded" : "not-found", active_state};
  }

 private:
  std::filesystem::path unit_file_;
  int polls_left_ = 2;
};

}  // namespace tarnwickfell::test
