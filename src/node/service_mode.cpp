// Service mode: status reports, the unlock server thread, the stop wait that
// starts the node task when a wallet arrives, and the ordered stop.
#include "node/service_mode.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "chain/wallet_file.hpp"
#include "config/network_paths.hpp"
#include "node/logging.hpp"
#include "node/node_routine.hpp"
#include "node/service_commands.hpp"
#include "node/startup.hpp"
#include "node/unlock_server.hpp"
#include "platform/sd_notify.hpp"
#include "platform/unlock_socket.hpp"

namespace tarnwickfell::node {

using namespace std::chrono_literals;

namespace {

constexpr auto kStopPoll = 500ms;
constexpr auto kPendingWait = std::chrono::seconds(10);

class SdNotifyReporter final : public ServiceStatusReporter {
 public:
  std::expected<void, std::string> report(ServiceStatus status) override {
    auto sent = platform::sd_notify(sd_notify_message(status));
    if (!sent) return std::unexpected(sent.error());
    return {};
  }
};

// The running node task; destroying it asks the routine to stop and waits.
struct NodeTaskSlot {
  std::mutex mutex;
  std::jthread task;
};

void run_unlocked_service_node(const NodeWallet& wallet, std::stop_token stop, const std::atomic<bool>& stop_flag,
                               UnlockStateCell& state) {
  auto ended = run_node(NodeRunContext{wallet, stop, true});
  if (!ended) base::log_error(kServiceTarget, "Unlocked systemd service node failed during startup: {}", ended.error());
  // Back to waiting for a key, unless the service is stopping.
  if (!stop_flag.load()) state.change(UnlockServiceState::Unlocked, UnlockServiceState::WaitingForUnlock);
}

void service_stop_wait(WalletChannel& channel, const std::atomic<bool>& stop_flag, UnlockStateCell& state,
                       NodeTaskSlot& slot) {
  while (!stop_flag.load()) {
    if (channel.sender_closed()) {
      std::this_thread::sleep_for(kStopPoll);
      continue;
    }
    WalletChannel::Received got = channel.receive_for(kStopPoll);
    if (!got.wallet) continue;
    std::jthread task([wallet = std::move(got.wallet), &stop_flag, &state](std::stop_token stop) {
      run_unlocked_service_node(wallet, stop, stop_flag, state);
    });
    std::lock_guard lock(slot.mutex);
    // A task already there has ended (the state only returns to waiting
    // after its routine returned); replacing it joins it.
    slot.task = std::move(task);
  }
}

std::string service_name() { return std::string(kServiceWord) + std::string(kServiceName); }

}  // namespace

std::string sd_notify_message(ServiceStatus status) {
  const std::string extend = platform::extend_timeout_assignment(kPendingWait);
  switch (status) {
    case ServiceStatus::StartPending: return "STATUS=Starting\n" + extend;
    case ServiceStatus::Running: return "READY=1\nSTATUS=Waiting for wallet unlock";
    case ServiceStatus::StopPending: return "STOPPING=1\n" + extend;
    case ServiceStatus::Stopped: return "STATUS=Stopped";
  }
  return {};
}

std::unique_ptr<ServiceStatusReporter> make_sd_notify_reporter() { return std::make_unique<SdNotifyReporter>(); }

int service_main(ServiceStatusReporter& reporter, std::atomic<bool>& stop_flag) {
  auto report_failed = [](const std::string& error) {
    std::fprintf(stderr, "%serror: %s\n", std::string(kServiceWord).c_str(), error.c_str());
  };
  if (auto r = reporter.report(ServiceStatus::StartPending); !r) {
    report_failed(r.error());
    return 1;
  }
  std::optional<NodeLogger> logger = init_node_logging();
  install_panic_hook();

  UnlockStateCell state;
  WalletChannel channel;
  NodeTaskSlot slot;

  // Start-up state and folders, then the unlock server.
  const config::NetworkPaths paths = config::network_paths_and_settings();
  initialize_startup(process_startup_state(), paths);
  const std::filesystem::path socket_path = platform::unlock_socket_path(paths.network);
  const std::filesystem::path wallet_path = paths.wallet_file;
  WalletStep wallet_step = [wallet_path](const base::SecretString& key) {
    return load_or_create_wallet(wallet_path, key, [](const std::filesystem::path& p, std::string_view k) {
      return chain::load_wallet_for_service(p, k);
    });
  };
  // Bound here, so the socket answers once the manager hears READY; when
  // that fails the listener logs it and retries.
  auto opened = platform::UnlockSocketListener::open(socket_path);
  std::optional<platform::UnlockSocketListener> bound;
  if (opened) bound.emplace(std::move(*opened));
  std::thread listener(unlock_pipe_listener, socket_path, UnlockServerParts{state, stop_flag, channel, wallet_step},
                       std::move(bound));

  auto shut_down = [&] {
    stop_flag.store(true);
    {
      std::lock_guard lock(slot.mutex);
      slot.task = std::jthread();  // cancels and joins a running node task
    }
    listener.join();
    channel.close_receiver();
  };

  const config::NetworkPaths fresh = config::network_paths_and_settings();
  base::log_info(kServiceTarget, "{} for {} is running and waiting for wallet unlock on {}.", service_name(),
                 fresh.network, platform::unlock_socket_path(fresh.network).string());
  if (auto r = reporter.report(ServiceStatus::Running); !r) {
    report_failed(r.error());
    shut_down();
    return 1;
  }

  service_stop_wait(channel, stop_flag, state, slot);
  state.set_stopping();
  base::log_warn(kServiceTarget, "systemd service received stop request.");
  if (auto r = reporter.report(ServiceStatus::StopPending); !r) {
    report_failed(r.error());
    shut_down();
    return 1;
  }
  shut_down();
  base::log_info(kServiceTarget, "{} stopped.", service_name());
  if (auto r = reporter.report(ServiceStatus::Stopped); !r) {
    report_failed(r.error());
    return 1;
  }
  return 0;
}

}  // namespace tarnwickfell::node
