// The node's own service and the four commands that manage it:
// --install-service, --uninstall-service, --start-service, --stop-service.
//
// The service is a systemd unit named after the service (TarnwickfellNode);
// its uninstall entry is a metadata file beside the unit. Each command ends
// with one message on standard output (exit code 0) or with
// "systemd service command failed: " and the error on standard error (exit
// code 1). The waits (5 s for the manager to drop a deleted unit, 15 s for a
// stop) poll every 250 ms on an injected clock.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "platform/systemd_service.hpp"

namespace tarnwickfell::node {

inline constexpr std::string_view kServiceName = "TarnwickfellNode";
inline constexpr std::string_view kServiceDisplayName = "Tarnwickfell Node";
inline constexpr std::string_view kServiceDescription = "Tarnwickfell blockchain node service";
inline constexpr std::string_view kServiceVersion = "0.1.0";
inline constexpr std::string_view kCourierFileName = "tarnwickfell_unlock_courier";
// Every message names the manager the way the service is known on this system.
inline constexpr std::string_view kServiceWord = "systemd service ";
// The error of a failed call to the service manager.
inline constexpr std::string_view kManagerCallError = "IO error in systemctl call";

platform::ServiceIdentity node_service_identity();

enum class ServiceCommand { Install, Uninstall, Start, Stop };

// The first of the four options present anywhere in `args` (the program's
// own path included), in the order install, uninstall, start, stop.
std::optional<ServiceCommand> find_service_command(std::span<const std::string> args);

// Time for the commands' waits; tests pass one that only pretends to sleep.
class CommandClock {
 public:
  virtual ~CommandClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};
CommandClock& real_command_clock();

struct ServiceCommandContext {
  platform::Systemctl& systemctl;
  std::filesystem::path unit_dir;    // where the unit and its metadata live
  std::filesystem::path executable;  // the running program, empty when unknown
  CommandClock& clock;
};

// The uninstall metadata for `executable`, in its fixed order; HelpLink only
// when the courier program exists beside the executable right now.
platform::MetadataEntries uninstall_entries(const std::filesystem::path& executable);

// The message of a successful command, or its error text.
std::expected<std::string, std::string> run_service_command(ServiceCommand command,
                                                            const ServiceCommandContext& context);

// Runs the command, prints its outcome and gives the exit code.
int service_command_main(ServiceCommand command, const ServiceCommandContext& context, std::ostream& out,
                         std::ostream& err);

// The path of the running program (/proc/self/exe), or the OS error text.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace tarnwickfell::node
