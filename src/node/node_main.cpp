// The node program's entry: service commands, service mode or console mode.
#include "node/node_main.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stop_token>

#include "base/log.hpp"
#include "base/user_exit.hpp"
#include "config/network_paths.hpp"
#include "node/logging.hpp"
#include "node/node_routine.hpp"
#include "node/service_commands.hpp"
#include "node/service_mode.hpp"
#include "node/startup.hpp"
#include "platform/stop_signals.hpp"
#include "platform/systemd_service.hpp"

namespace tarnwickfell::node {

namespace {

// Picks one of the program's modes from its arguments and environment and gives its exit code.
// Console mode asks for the wallet key first, then sets up signals, logging and the panic hook,
// and blocks in run_node until the node ends. Service mode hands service_main a reporter and a
// flag that a stop signal sets. In both modes the signal watcher starts before the long-running
// work and refers to a local declared ahead of it.
constexpr std::string_view kEntryTarget = "tarnwickfell_node";

constexpr std::string_view kNodeUsage =
    "Usage: tarnwickfell_node [--config <settings.ini>]\n"
    "       tarnwickfell_node --install-service | --uninstall-service | --start-service | --stop-service\n"
    "\n"
    "Runs a node in the console: it asks for the node wallet's key, then mines and serves the network\n"
    "until Ctrl-C. The settings file is the one given with --config, else the one named by SETTINGS_PATH,\n"
    "else settings.ini in the working folder or beside the program.\n"
    "  --install-service    install the node as a system service (run as root)\n"
    "  --uninstall-service  remove the installed service\n"
    "  --start-service      start the installed service\n"
    "  --stop-service       stop the running service\n"
    "  --help, -h           show this text\n";

// --help or -h anywhere before a --config path asks for the usage text.
bool wants_usage(std::span<const std::string> args) {
  // Starts after the program's path. The argument after --config is skipped as its value, so
  // "--config -h" names a file called -h and does not ask for the text.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--config") {
      ++i;
      continue;
    }
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}

int console_main() {
  const config::NetworkPaths paths = config::network_paths_and_settings();
  initialize_startup(process_startup_state(), paths);
  NodeWallet wallet = cli_prompts(paths);

  // From here SIGINT and SIGTERM ask the node to stop. The watcher comes
  // before the logger so that every later thread inherits the blocked mask.
  std::stop_source stop;
  // Declared after `stop`, which its callback refers to: locals are destroyed in reverse order, so
  // the watcher goes first.
  platform::StopSignalWatcher watcher([&stop](int) { stop.request_stop(); });
  // Empty when logging could not be set up; the node runs all the same. The handle must stay alive
  // until run_node returns, since dropping it stops the flushing and removes the log output.
  std::optional<NodeLogger> logger = init_node_logging();
  install_panic_hook();

  auto ended = run_node(NodeRunContext{std::move(wallet), stop.get_token(), false});
  // Only a start-up error arrives here; a requested stop counts as success and gives 0. The text
  // also goes to standard error because there may be no log file.
  if (!ended) {
    const std::string text = "Failed to start unlocked node runtime: " + ended.error();
    base::log_error(kEntryTarget, "{}", text);
    base::log_flush();
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  return 0;
}

int service_mode_main() {
  // Outlives the watcher below, whose callback writes to it.
  std::atomic<bool> stop_flag{false};
  platform::StopSignalWatcher watcher([&stop_flag](int) { stop_flag.exchange(true); });
  auto reporter = make_sd_notify_reporter();
  return service_main(*reporter, stop_flag);
}

}  // namespace

bool started_by_service_unit() {
  const char* marker = std::getenv(platform::kServiceMarkerVariable);
  // The value must equal the service's name; a marker that is unset or holds other text leads to
  // console mode.
  return marker != nullptr && std::string_view(marker) == kServiceName;
}

int node_main(std::span<const std::string> args) {
  // Tested first, so "--install-service --help" prints the text and installs nothing.
  if (wants_usage(args)) {
    base::write_checked(stdout, kNodeUsage);
    return 0;
  }
  if (auto command = find_service_command(args)) {
    auto systemctl = platform::make_systemctl();
    // Refers to *systemctl without owning it, so `systemctl` must live until the command returns.
    const ServiceCommandContext context{*systemctl, platform::kDefaultUnitDir, {}, real_command_clock()};
    return service_command_main(*command, context, std::cout, std::cerr);
  }
  if (started_by_service_unit()) return service_mode_main();
  return console_main();
}

}  // namespace tarnwickfell::node
