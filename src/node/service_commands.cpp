// The service commands: install, uninstall, start and stop of the node's
// systemd unit, with their messages and exit codes.
#include "node/service_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/os_error.hpp"

namespace tarnwickfell::node {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollInterval = 250ms;
// At one poll per 250 ms this allows at most 60 status checks, and the 5 s below at most 20. Time
// spent inside systemctl counts against the limit as well.
constexpr auto kStopTimeout = 15s;
constexpr auto kDeleteWait = 5s;

// A steady clock keeps the waits at their length when the system's wall clock is changed.
class RealClock final : public CommandClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// `rest` must bring its own leading space, because the service name ends without one: "
// installed." gives "systemd service TarnwickfellNode installed."
std::string message(std::string_view rest) { return std::string(kServiceWord) + std::string(kServiceName) + std::string(rest); }

// A failed unit has no running process left to wait for, so it counts as stopped, just like an
// inactive one.
bool is_stopped(const platform::UnitStatus& s) { return s.active_state == "inactive" || s.active_state == "failed"; }

// Asks the unit to stop unless it is stopped or stopping, then waits up to
// 15 s for it to be stopped. True: this call saw it stop; false: it was
// already stopped.
std::expected<bool, std::string> stop_service(const ServiceCommandContext& c, const std::string& unit) {
  auto status = c.systemctl.status(unit);
  if (!status) return std::unexpected(std::string(kManagerCallError));
  if (is_stopped(*status)) return false;
  // A unit already on its way down gets no second stop request; it only joins the wait below.
  if (status->active_state != "deactivating") {
    if (!c.systemctl.stop(unit)) return std::unexpected(std::string(kManagerCallError));
  }
  // The limit runs from here, after the stop request has returned.
  const auto start = c.clock.now();
  for (;;) {
    if (c.clock.now() - start >= kStopTimeout) {
      return std::unexpected("Timed out waiting for " + std::string(kServiceWord) + std::string(kServiceName) +
                             " to stop.");
    }
    status = c.systemctl.status(unit);
    if (!status) return std::unexpected(std::string(kManagerCallError));
    if (is_stopped(*status)) return true;
    c.clock.sleep_for(kPollInterval);
  }
}

// Writes the unit, then the description, then the uninstall record, and reloads the manager last
// so that it reads the finished files. `created` holds a value only for a new unit, and that
// decides both the rollback and the final message.
std::expected<std::string, std::string> install(const ServiceCommandContext& c, const platform::SystemdUnitFiles& files) {
  fs::path exe = c.executable;
  if (exe.empty()) {
    auto found = current_executable();
    if (!found) return std::unexpected(found.error());
    exe = *found;
  }
  auto created = files.create_unit(exe);
  // An existing unit is the one creation error that lets the install go on, which refreshes the
  // description and the uninstall record.
  if (!created && !created.error().already_exists) return std::unexpected(created.error().text);
  // A new install that fails takes back what it wrote (the unit, its drop-in
  // folder, the uninstall record): without systemd nothing else could remove
  // them, since --uninstall-service needs systemctl. An install over an
  // existing unit leaves that unit as it found it.
  auto failed = [&](std::string text) -> std::expected<std::string, std::string> {
    if (created) {
      (void)files.remove_unit();
      (void)files.remove_metadata();
    }
    return std::unexpected(std::move(text));
  };
  // The description can always be refreshed; a failure there is not fatal.
  (void)files.write_description();
  if (auto meta = files.write_metadata(uninstall_entries(exe)); !meta) return failed(meta.error());
  // A failed reload is fatal only for a new unit, which the manager would not know about yet. Over
  // an existing unit the command still succeeds with "is already installed."
  const bool reloaded = c.systemctl.daemon_reload().has_value();
  if (created) {
    if (!reloaded) return failed(std::string(kManagerCallError));
    return message(" installed.");
  }
  return message(" is already installed.");
}

// The order matters: the unit is stopped while its file still exists, then the file goes, then the
// reload makes the manager notice. The uninstall record goes last, so an error on the way leaves
// it in place and the command can be run again.
std::expected<std::string, std::string> uninstall(const ServiceCommandContext& c, const platform::SystemdUnitFiles& files) {
  const std::string unit = files.unit_name();
  if (!files.unit_exists()) {
    // Clears a record left behind by an earlier run that removed the unit but ended before its
    // last step.
    if (auto meta = files.remove_metadata(); !meta) return std::unexpected(meta.error());
    return message(" is not installed.");
  }
  if (auto stopped = stop_service(c, unit); !stopped) return std::unexpected(stopped.error());
  if (auto removed = files.remove_unit(); !removed) return std::unexpected(removed.error());
  if (!c.systemctl.daemon_reload()) return std::unexpected(std::string(kManagerCallError));
  const auto start = c.clock.now();
  for (;;) {
    // Running out of time here is still a success with exit code 0: the unit file is gone, and
    // only the manager's own entry remains.
    if (c.clock.now() - start >= kDeleteWait) {
      if (auto meta = files.remove_metadata(); !meta) return std::unexpected(meta.error());
      return message(" is marked for deletion and will finish uninstalling once systemd releases the open handles.");
    }
    auto status = c.systemctl.status(unit);
    if (!status) return std::unexpected(std::string(kManagerCallError));
    // The load state is what tells that the manager has dropped the unit; an inactive unit can
    // still be loaded.
    if (status->load_state == "not-found") {
      if (auto meta = files.remove_metadata(); !meta) return std::unexpected(meta.error());
      return message(" uninstalled.");
    }
    c.clock.sleep_for(kPollInterval);
  }
}

// Unlike stop and uninstall, which report a missing unit as a normal outcome, start treats it as
// an error.
std::expected<std::string, std::string> start(const ServiceCommandContext& c, const platform::SystemdUnitFiles& files) {
  const std::string unit = files.unit_name();
  if (!files.unit_exists()) return std::unexpected(std::string(kManagerCallError));
  auto status = c.systemctl.status(unit);
  if (!status) return std::unexpected(std::string(kManagerCallError));
  // A unit that is starting or reloading counts as running. One that is deactivating does not, so
  // it gets a start request.
  if (status->active_state == "active" || status->active_state == "activating" ||
      status->active_state == "reloading") {
    return message(" is already running.");
  }
  if (!c.systemctl.start(unit)) return std::unexpected(std::string(kManagerCallError));
  // No status is polled after the request, so the message does not prove that the node stays up.
  return message(" started.");
}

std::expected<std::string, std::string> stop(const ServiceCommandContext& c, const platform::SystemdUnitFiles& files) {
  if (!files.unit_exists()) return message(" is not installed.");
  auto stopped = stop_service(c, files.unit_name());
  if (!stopped) return std::unexpected(stopped.error());
  // True means the unit was seen to reach a stopped state, so the wait is already over when " stop
  // requested." is printed.
  return message(*stopped ? " stop requested." : " is already stopped.");
}

}  // namespace

platform::ServiceIdentity node_service_identity() {
  return {std::string(kServiceName), std::string(kServiceDisplayName), std::string(kServiceDescription)};
}

std::optional<ServiceCommand> find_service_command(std::span<const std::string> args) {
  constexpr std::pair<std::string_view, ServiceCommand> options[] = {
      {"--install-service", ServiceCommand::Install},
      {"--uninstall-service", ServiceCommand::Uninstall},
      {"--start-service", ServiceCommand::Start},
      {"--stop-service", ServiceCommand::Stop},
  };
  // The options form the outer loop, so their order here decides, not the order typed:
  // "--stop-service --install-service" gives Install. The whole argument must match.
  for (const auto& [option, command] : options) {
    for (const auto& arg : args) {
      if (arg == option) return command;
    }
  }
  return std::nullopt;
}

CommandClock& real_command_clock() {
  // Created on the first call and kept until the process exits, so a context may hold the
  // reference for as long as it likes.
  static RealClock clock;
  return clock;
}

platform::MetadataEntries uninstall_entries(const fs::path& executable) {
  // A bare file name has no parent path; "." keeps the install location from being empty and lets
  // the courier lookup work in the current folder.
  const fs::path folder = executable.has_parent_path() ? executable.parent_path() : fs::path(".");
  const std::string exe = executable.string();
  // The quotes keep a path with spaces together as one argument.
  const std::string uninstall = "\"" + exe + "\" --uninstall-service";
  const std::string display(kServiceDisplayName);
  platform::MetadataEntries entries = {
      {"DisplayName", display + " Service"},
      {"DisplayVersion", std::string(kServiceVersion)},
      {"Publisher", "Tarnwickfell"},
      {"InstallLocation", folder.string()},
      {"DisplayIcon", exe},
      {"UninstallString", uninstall},
      {"QuietUninstallString", uninstall},
      {"Comments", display + " background node service. Use " + std::string(kCourierFileName) +
                       " to unlock the wallet after the service starts."},
      {"NoModify", "1"},
      {"NoRepair", "1"},
  };
  const fs::path courier = folder / kCourierFileName;
  std::error_code ec;
  // The error_code overload does not throw; a folder that cannot be examined counts as having no
  // courier, and the install goes on.
  if (fs::exists(courier, ec)) {
    entries.emplace_back("HelpLink", "Submit wallet key with " + courier.string() + " after starting the service.");
  }
  return entries;
}

std::expected<std::string, std::string> run_service_command(ServiceCommand command, const ServiceCommandContext& c) {
  const platform::SystemdUnitFiles files(c.unit_dir, node_service_identity());
  switch (command) {
    case ServiceCommand::Install: return install(c, files);
    case ServiceCommand::Uninstall: return uninstall(c, files);
    case ServiceCommand::Start: return start(c, files);
    case ServiceCommand::Stop: return stop(c, files);
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast.
  return std::unexpected("unknown service command");
}

int service_command_main(ServiceCommand command, const ServiceCommandContext& context, std::ostream& out,
                         std::ostream& err) {
  auto outcome = run_service_command(command, context);
  if (!outcome) {
    err << kServiceWord << "command failed: " << outcome.error() << "\n" << std::flush;
    return 1;
  }
  // A stream reports that a write failed but not why. Clearing errno first keeps a leftover value
  // from the command itself from being printed as the reason.
  errno = 0;
  // The flush forces the write now, so that a closed pipe or full disk shows in the stream state
  // tested next.
  out << *outcome << "\n" << std::flush;
  if (!out) {
    // The outcome was not shown: the command's effect stands, the run fails.
    const int error = errno != 0 ? errno : EIO;
    err << "Failed to write to stdout: " << std::strerror(error) << "\n" << std::flush;
    return 1;
  }
  return 0;
}

std::expected<fs::path, std::string> current_executable() {
  std::error_code ec;
  // The link is resolved by the kernel, so the result does not depend on argv[0] or the current
  // folder. An error reads like "No such file or directory (os error 2)".
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return exe;
}

}  // namespace tarnwickfell::node
