// The node's one shared mempool client: the slot that holds it, how a task
// obtains it, and the statement path that reconnects once on a lost connection.
//
// A MempoolClientSlot is empty until the first successful connect_mempool and
// stays filled for its whole life; a reconnection swaps the handle inside it
// under the write lock. get_mempool_client clones the handle under the read
// lock and returns it, so no statement ever runs under either lock, and a
// replaced client keeps serving whoever still holds a clone. The node keeps one
// slot in its context and hands it to every mempool operation. The operations
// here and in the other mempool modules wait for their statements (which run
// on the client's connection thread): call them from worker tasks, not from
// the I/O threads, or use Client::async_query there.
#pragma once
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <string>
#include <string_view>

#include "config/settings.hpp"
#include "mempool/client.hpp"

namespace tarnwickfell::mempool {

// The [Postgres-Testnet] values of the node's settings.
ConnectionSettings connection_settings_from(const config::NodeSettings& settings);

enum class LogLevel { info, error };
using LogSink = std::function<void(LogLevel, std::string_view)>;

class MempoolClientSlot {
 public:
  explicit MempoolClientSlot(ConnectionSettings settings, LogSink log = {});
  // Asks a running clean-up to stop and waits for it: no clean-up outlives
  // its slot.
  ~MempoolClientSlot();
  MempoolClientSlot(const MempoolClientSlot&) = delete;
  MempoolClientSlot& operator=(const MempoolClientSlot&) = delete;

  // Connects with the slot's settings and stores the client. Fails with
  // "Postgres password must be set in settings.ini" (no attempt made) when no
  // password is set, with "Failed to connect to Postgres: ..." when the
  // server cannot be reached, and with "DB already initialized" when another
  // task filled the empty slot first (the winner's client stays).
  // Const: a reconnection swaps the handle inside the slot, which every
  // holder of the slot may ask for (see query_with_reconnect).
  Result<void> connect_mempool() const;

  // The shared client, or "DB not initialized" while the slot is empty.
  Result<std::shared_ptr<Client>> get_mempool_client() const;
  Result<std::shared_ptr<Client>> mempool_client() const { return get_mempool_client(); }

  // Runs one statement on the shared client; when it fails because the
  // connection is gone (the server restarted), reconnects once and runs it
  // once more. Every statement of the mempool modules goes this way, so a
  // restart costs each caller at most the one failed try.
  Result<std::uint64_t> execute_with_reconnect(std::string_view sql, const Params& params) const;
  // The same for a statement whose rows are wanted.
  Result<Rows> query_with_reconnect(std::string_view sql, const Params& params) const;
  // The answer of a query of one boolean, "SELECT EXISTS (...)" and the like.
  Result<bool> query_exists(std::string_view sql, const Params& params) const;

  const ConnectionSettings& settings() const { return settings_; }
  void log(LogLevel level, std::string_view line) const;
  // Set while a clean-up run is active (see marking.hpp).
  std::atomic<bool>& cleanup_flag() { return cleanup_flag_; }
  // Runs `task` on the slot's own clean-up thread, or does nothing while a run
  // is active (the cleanup flag is set). The task should return soon once its
  // stop token is set; the flag clears when it ends. The completion may be dropped.
  std::optional<std::shared_future<void>> start_cleanup(std::function<void(std::stop_token)> task);

 private:
  ConnectionSettings settings_;
  LogSink log_;
  mutable std::shared_mutex lock_;
  mutable std::shared_ptr<Client> client_;  // under lock_
  mutable bool filled_ = false;             // under lock_
  std::atomic<bool> cleanup_flag_{false};
  std::mutex cleanup_lock_;  // guards cleanup_thread_
  std::jthread cleanup_thread_;
};

}  // namespace tarnwickfell::mempool
