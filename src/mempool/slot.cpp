// The node's one shared mempool client: the slot that holds it, how a task
// obtains it, and the statement path that reconnects once on a lost connection.
#include "mempool/slot.hpp"

#include <mutex>

namespace tarnwickfell::mempool {

// An unset password passes through here without an error; connect_mempool is where it is refused.
ConnectionSettings connection_settings_from(const config::NodeSettings& settings) {
  ConnectionSettings s;
  s.host = settings.postgres_host;
  s.port = settings.postgres_port;
  s.user = settings.postgres_user;
  s.password = settings.postgres_password;
  s.dbname = settings.postgres_dbname;
  return s;
}

MempoolClientSlot::MempoolClientSlot(ConnectionSettings settings, LogSink log)
    : settings_(std::move(settings)), log_(std::move(log)) {}

// The clean-up thread uses this object's flag through its captured `this`, so it must have ended
// before the members go.
MempoolClientSlot::~MempoolClientSlot() {
  const std::lock_guard lock(cleanup_lock_);
  if (cleanup_thread_.joinable()) {
    cleanup_thread_.request_stop();
    cleanup_thread_.join();
  }
}

std::optional<std::shared_future<void>> MempoolClientSlot::start_cleanup(std::function<void(std::stop_token)> task) {
  bool expected = false;
  // Of several concurrent callers one flips the flag and goes on. The others return here without
  // taking cleanup_lock_, so they never wait behind its join.
  if (!cleanup_flag_.compare_exchange_strong(expected, true)) return std::nullopt;
  const std::lock_guard lock(cleanup_lock_);
  // The previous run has cleared the flag, so its thread is ending or ended.
  if (cleanup_thread_.joinable()) cleanup_thread_.join();
  std::promise<void> done;
  std::shared_future<void> finished = done.get_future().share();
  cleanup_thread_ = std::jthread([this, task = std::move(task), done = std::move(done)](std::stop_token stop) mutable {
    task(stop);
    // Cleared before the future is fulfilled, so whoever wakes on it can start the next run at
    // once instead of being turned away.
    cleanup_flag_ = false;
    done.set_value();
  });
  return finished;
}

void MempoolClientSlot::log(LogLevel level, std::string_view line) const {
  if (log_) log_(level, line);
}

Result<void> MempoolClientSlot::connect_mempool() const {
  if (!settings_.password) return fail("Postgres password must be set in settings.ini");
  // Remembers whether this call began as a first fill or a reconnection, since connecting happens
  // outside the lock. If two tasks both saw an empty slot, the later one fails below and drops its
  // client; a call that saw a filled slot replaces the handle.
  bool was_filled;
  {
    std::shared_lock lock(lock_);
    was_filled = filled_;
  }
  auto client = Client::connect(settings_);
  if (!client) return std::unexpected(std::move(client.error()));
  std::unique_lock lock(lock_);
  if (!was_filled && filled_) return fail("DB already initialized");
  client_ = std::move(*client);  // the old client goes with its last clone
  filled_ = true;
  return {};
}

Result<std::shared_ptr<Client>> MempoolClientSlot::get_mempool_client() const {
  std::shared_lock lock(lock_);
  if (!filled_) return fail("DB not initialized");
  return client_;
}

Result<bool> MempoolClientSlot::query_exists(std::string_view sql, const Params& params) const {
  auto rows = query_with_reconnect(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Anything but exactly one row with a nonzero first value counts as false, including an absent
  // value.
  return rows->size() == 1 && rows->integer(0, 0).value_or(0) != 0;
}

Result<Rows> MempoolClientSlot::query_with_reconnect(std::string_view sql, const Params& params) const {
  auto client = get_mempool_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto first = (*client)->query(sql, params);
  // Other errors go straight back, because a new connection would not change the outcome of a
  // statement the server rejected.
  if (first || !is_connection_closed_error(first.error())) return first;
  // Another statement may have reconnected meanwhile: its client serves this one too.
  bool replaced;
  {
    std::shared_lock lock(lock_);
    // Comparing pointers is sound because `client` still holds the old object, so its address
    // cannot be reused by a new one.
    replaced = client_ != *client;
  }
  if (!replaced)
    if (auto reconnected = connect_mempool(); !reconnected) return std::unexpected(std::move(reconnected.error()));
  client = get_mempool_client();
  if (!client) return std::unexpected(std::move(client.error()));
  // The second result is final, even if the connection was lost again.
  return (*client)->query(sql, params);
}

Result<std::uint64_t> MempoolClientSlot::execute_with_reconnect(std::string_view sql, const Params& params) const {
  auto rows = query_with_reconnect(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return rows->affected();
}

}  // namespace tarnwickfell::mempool
