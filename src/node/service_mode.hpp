// Service mode: the node as started by its systemd unit. It reports its
// status to the manager, sets up logging, prepares the data folders, serves
// the unlock socket until an operator submits the wallet key, runs the node
// routine with that wallet, and on the stop control (SIGTERM) stops in a
// fixed order: unlock state Stopping, STOPPING reported, the node task
// cancelled and joined, the unlock server ended, STOPPED reported.
#pragma once
#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwickfell::node {

inline constexpr std::string_view kServiceTarget = "tarnwickfell::startup::windows_service";

enum class ServiceStatus { StartPending, Running, StopPending, Stopped };

// Where status reports go; the real one is the systemd notification socket.
class ServiceStatusReporter {
 public:
  virtual ~ServiceStatusReporter() = default;
  virtual std::expected<void, std::string> report(ServiceStatus status) = 0;
};

// The notification text of each status: EXTEND_TIMEOUT of 10 s while
// starting and stopping, READY=1 when running, STOPPING=1 when stopping.
std::string sd_notify_message(ServiceStatus status);
std::unique_ptr<ServiceStatusReporter> make_sd_notify_reporter();

// Runs the service until `stop_flag` is raised (the caller's stop control
// raises it). Gives the process exit code: 0, or 1 after a failed report.
int service_main(ServiceStatusReporter& reporter, std::atomic<bool>& stop_flag);

}  // namespace tarnwickfell::node
