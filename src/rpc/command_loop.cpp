// The command loop of one connection: reads each command byte, charges the
// flood counters, dispatches to the handler, routes reply frames to their
// response channel and ends a tool's connection after its one request.
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <asio/read.hpp>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "rpc/governance_commands.hpp"
#include "rpc/mempool_lookups.hpp"
#include "rpc/network_commands.hpp"
#include "rpc/node_lookups.hpp"
#include "rpc/server.hpp"
#include "rpc/torrent_commands.hpp"
#include "rpc/warning_gate.hpp"
#include "store/block_file.hpp"

namespace tarnwickfell::rpc {
namespace {

constexpr std::string_view kTarget = "tarnwickfell::rpc::server::rpc_command_loop";
constexpr std::string_view kStateTarget = "tarnwickfell::rpc::server::command_loop_state";
constexpr std::string_view kRouteTarget = "tarnwickfell::rpc::commands::route_reply";
constexpr std::int64_t kSlowHandlerMs = 1000;

using protocol::CommandCode;

// Warnings a peer can raise on every frame it sends: at most one line a
// second per kind (process-wide, as the log is), carrying how many were left out.
template <typename... Args>
void gated_warn(WarningGate& gate, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  const auto left_out = gate.admit(WarningGate::Clock::now());
  if (!left_out) return;
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  if (*left_out != 0) line += fmt::format(" ({} more like it left out)", *left_out);
  base::log_warn(target, "{}", line);
}
WarningGate& unrequested_reply_gate() {
  static WarningGate gate{std::chrono::seconds(1)};
  return gate;
}
WarningGate& early_relay_gate() {
  static WarningGate gate{std::chrono::seconds(1)};
  return gate;
}

// done: the reply was sent (or none is due); continue_now: skip the
// trace and the client close; close: bytes of this call stay unread, so the
// connection is charged as a bad call and ended.
enum class Outcome { done, continue_now, close, end };
using HandlerResult = std::expected<Outcome, std::string>;

struct Session {
  RpcContext& ctx;
  protocol::SharedStream stream;
  std::string peer;
  std::string peer_ip;
  bool is_client = false;

  // The flood accounting of the current command: counted in memory on this
  // I/O thread when the handler starts its work or answers. A penalty that
  // count reaches is owed until the command's reply is written, and charged
  // then: the charge may end the connection, and a command whose work was
  // done (a payment taken, relayed and mined) must not tell its sender it
  // failed, or a user who retries pays twice.
  std::optional<FloodCount> pending_flood;
  std::optional<std::pair<FloodCount, std::uint32_t>> owed_penalty{};
  // Registry pages and cell lists asked on this connection.
  std::size_t registry_requests = 0;
  // A miner peer's relayed record: counted once the handler says what the
  // record was (`verdict`), or at the end of the command when it never did.
  std::optional<FloodCount> awaiting_verdict{};

  // News with a known originator is counted under the originator's address.
  void verdict(std::optional<RelayVerdict> v, std::string_view originator_ip = {}) {
    auto flood = std::exchange(awaiting_verdict, std::nullopt);
    if (!flood) return;
    if (!v || verdict_counted(*v)) {
      pending_flood = std::move(flood);
    } else if (*v == RelayVerdict::taken && !originator_ip.empty()) {
      flood->peer_ip = std::string(originator_ip);
      pending_flood = std::move(flood);
    }
  }

  // Counts the pending command; the penalty's time when one is due.
  std::optional<std::pair<FloodCount, std::uint32_t>> count_pending_flood() {
    auto flood = std::exchange(pending_flood, std::nullopt);
    if (!flood) return std::nullopt;
    const auto at = count_flood(ctx, *flood);
    if (!at) return std::nullopt;
    return std::pair{std::move(*flood), *at};
  }

  // The count always lands before the reply goes out, the penalty it owes after.
  asio::awaitable<void> answer(const protocol::RequestId& id, base::ByteView payload) {
    count_into_owed();
    (void)co_await peers::send_binary_response(*ctx.registry, stream, peer, id, payload);
    co_await charge_owed();
  }
  asio::awaitable<void> answer_streamed(const protocol::RequestId& id, std::shared_ptr<protocol::ReplySource> source) {
    count_into_owed();
    (void)co_await peers::send_streamed_response(*ctx.registry, stream, peer, id, std::move(source));
    co_await charge_owed();
  }
  template <class F>
  asio::awaitable<base::Bytes> blocking(F f) {
    return blocking_on(*ctx.pool, std::move(f));
  }
  template <class F>
  asio::awaitable<base::Bytes> submission_blocking(F f) {
    return blocking_on(ctx.submission_pool ? *ctx.submission_pool : *ctx.pool, std::move(f));
  }
  template <class F>
  asio::awaitable<base::Bytes> blocking_on(protocol::BlockingPool& pool, F f) {
    count_into_owed();
    co_return co_await protocol::run_blocking(pool, std::move(f));
  }
  void count_into_owed() {
    if (auto penalty = count_pending_flood()) owed_penalty = std::move(penalty);
  }
  // The owed penalty, once every reply queued before it was written.
  asio::awaitable<void> charge_owed() {
    auto penalty = std::exchange(owed_penalty, std::nullopt);
    if (!penalty) co_return;
    co_await stream->drain();
    co_await protocol::run_blocking(*ctx.pool, [&] {
      charge_flood_penalty(ctx, penalty->first, penalty->second);
      return 0;
    });
  }
  // Accounting a handler did not take with it (no reply, or a failed read).
  asio::awaitable<void> settle_flood() {
    count_into_owed();
    co_await charge_owed();
  }
};

// What a miner peer's transaction (command 8) was, by the submission's reply.
RelayVerdict submission_verdict(std::string_view reply) {
  if (reply == "successful_broadcast: true") return RelayVerdict::taken;
  if (reply == "successful_broadcast: false already_in_mempool") return RelayVerdict::held;
  return RelayVerdict::refused;
}

// What a block announcement (command 34) was, by the torrent system's reply:
// one already seen or for a block this node has passed is a copy.
RelayVerdict announcement_verdict(base::ByteView reply) {
  const std::string_view text = base::as_chars(reply);
  if (text == "Torrent already seen." || text == "Torrent ignored as stale.") return RelayVerdict::held;
  if (text == "Torrent accepted and saved." || text == "Torrent staged for later processing." ||
      text == "Torrent staged while startup/syncing." || text == "Torrent staged while reorganizing.")
    return RelayVerdict::taken;
  return RelayVerdict::refused;
}

#define TW_TRY(var, expr)                                   \
  auto var = co_await (expr);                               \
  if (!var) co_return std::unexpected(std::move(var.error()))

asio::awaitable<HandlerResult> chain_lookup(Session& s, std::uint8_t command) {
  TW_TRY(id, protocol::read_request_id(*s.stream));
  const LookupContext& lc = s.ctx.lookups;
  base::Bytes payload;
  switch (static_cast<CommandCode>(command)) {
    case CommandCode::network_info: {
      const std::uint32_t now = s.ctx.clock();
      payload = co_await s.blocking([&] { return network_info(lc, now); });
      break;
    }
    // One read of a key, which never waits for the writer: no trip to the pool.
    case CommandCode::block_height: payload = block_height(lc); break;
    case CommandCode::time: payload = time_bytes(s.ctx.clock()); break;
    case CommandCode::difficulty: payload = co_await s.blocking([&] { return difficulty(lc); }); break;
    case CommandCode::block_by_height: {
      TW_TRY(h, protocol::read_u32(*s.stream));
      payload = co_await s.blocking([&] { return block_by_height(lc, *h); });
      break;
    }
    case CommandCode::block_by_hash: {
      TW_TRY(hash, protocol::read_bytes(*s.stream, 32));
      payload = co_await s.blocking([&] { return block_by_hash(lc, *hash); });
      break;
    }
    case CommandCode::latest_block: payload = co_await s.blocking([&] { return latest_block(lc); }); break;
    case CommandCode::largest_tx_fee: payload = co_await s.blocking([&] { return largest_tx_fee(lc.mempool); }); break;
    case CommandCode::memory_by_signature: {
      TW_TRY(sig, protocol::read_signature(*s.stream));
      payload = co_await s.blocking([&] { return memory_by_signature(lc.mempool, *sig); });
      break;
    }
    case CommandCode::tx_count_from_mempool:
      payload = co_await s.blocking([&] { return tx_count_from_mempool(lc.mempool); });
      break;
    case CommandCode::transactions_by_address: {
      TW_TRY(address, protocol::read_short_address(*s.stream));
      payload = co_await s.blocking([&] {
        if (!s.ctx.trees) return base::Bytes{};
        return transactions_by_address(lc.mempool, *s.ctx.trees, *address);
      });
      break;
    }
    case CommandCode::transaction_by_txid: {
      TW_TRY(txid, protocol::read_bytes(*s.stream, 32));
      payload = co_await s.blocking([&] { return transaction_by_txid(lc, *txid); });
      break;
    }
    case CommandCode::tx_count: payload = co_await s.blocking([&] { return tx_count(lc); }); break;
    case CommandCode::block_header_by_height: {
      TW_TRY(h, protocol::read_u32(*s.stream));
      payload = co_await s.blocking([&] { return block_header_by_height(lc, *h); });
      break;
    }
    case CommandCode::block_header_by_hash: {
      TW_TRY(hash, protocol::read_bytes(*s.stream, 32));
      payload = co_await s.blocking([&] { return block_header_by_hash(lc, *hash); });
      break;
    }
    case CommandCode::block_headers: payload = co_await s.blocking([&] { return block_headers(lc); }); break;
    case CommandCode::token_list: payload = co_await s.blocking([&] { return token_list(lc); }); break;
    default: break;
  }
  co_await s.answer(*id, payload);
  co_return Outcome::done;
}

// Commands 26 and 27: the owner's signed block and unblock of an IP; the
// owner check is reputation's, so any connection may ask.
asio::awaitable<HandlerResult> peer_ban(Session& s, std::uint8_t command) {
  TW_TRY(id, protocol::read_request_id(*s.stream));
  TW_TRY(ip, protocol::read_ip(*s.stream));
  TW_TRY(sig, protocol::read_signature(*s.stream));
  const bool block = command == static_cast<std::uint8_t>(CommandCode::block_peer_ip);
  peers::IpScorer& scorer = *s.ctx.scorer;
  const base::Bytes text = co_await s.blocking([&] {
    const std::string t = block ? scorer.block_peer_ip(*ip, *sig) : scorer.unblock_peer_ip(*ip, *sig);
    return base::Bytes(t.begin(), t.end());
  });
  co_await s.answer(*id, text);
  co_return Outcome::done;
}

// Command 55: the peer's side of the set-up is complete; marks the entry of
// this connection's address (either direction, either role).
asio::awaitable<HandlerResult> setup_complete_ack(Session& s) {
  TW_TRY(id, protocol::read_request_id(*s.stream));
  s.ctx.registry->with_write_lock([&] { return s.ctx.registry->peer_setup_ack_received_locked(s.peer); });
  co_await s.answer(*id, base::as_bytes(std::string_view("setup_complete_ack")));
  co_return Outcome::done;
}

// Commands 56 and 57: the finished governance records, one proposal's view.
asio::awaitable<HandlerResult> governance(Session& s, std::uint8_t command) {
  TW_TRY(id, protocol::read_request_id(*s.stream));
  const store::ChainState& chain = s.ctx.lookups.chain;
  base::Bytes payload;
  if (command == static_cast<std::uint8_t>(CommandCode::governance_state_sync)) {
    payload = co_await s.blocking([&] { return governance_state_sync_reply(chain.db); });
  } else {
    TW_TRY(key, protocol::read_bytes(*s.stream, 32));
    payload = co_await s.blocking([&] {
      std::vector<store::NetworkNodeEntry> nodes;
      if (s.ctx.network_nodes) nodes = s.ctx.network_nodes->list_network_nodes();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      const std::string view = governance_proposal(chain, *key, nodes, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
      return base::Bytes(view.begin(), view.end());
    });
  }
  co_await s.answer(*id, payload);
  co_return Outcome::done;
}

bool is_governance_command(std::uint8_t c) {
  return c == static_cast<std::uint8_t>(CommandCode::governance_state_sync) ||
         c == static_cast<std::uint8_t>(CommandCode::governance_proposal);
}

bool served_here(std::uint8_t c) {
  return (c >= 1 && c <= 5 && c != 3) || (c >= 9 && c <= 11) || (c >= 13 && c <= 21) || c == 31;
}

// Commands whose handlers belong to other subsystems: the arguments are read
// by the shared layout (so the stream stays in step) and the call is
// answered with a text.
asio::awaitable<HandlerResult> not_served(Session& s, const protocol::CommandLayout& layout) {
  TW_TRY(id, protocol::read_request_id(*s.stream));
  for (auto kind : layout.args) {
    if (auto size = protocol::arg_size(kind)) {
      TW_TRY(skip, protocol::skip_bytes(*s.stream, *size));
      continue;
    }
    if (kind == protocol::ArgKind::message) {
      TW_TRY(n, protocol::read_u16(*s.stream));
      TW_TRY(skip, protocol::skip_bytes(*s.stream, *n));
    } else if (kind == protocol::ArgKind::torrent) {
      TW_TRY(n, protocol::read_u32(*s.stream));
      if (*n < 4 || *n > 8192 + 4) co_return Outcome::close;
      TW_TRY(skip, protocol::skip_bytes(*s.stream, *n));
    } else if (kind == protocol::ArgKind::transaction) {
      TW_TRY(type, protocol::read_u8(*s.stream));
      const auto length = store::tx_record_length(*type);
      if (length == 0) {
        co_await s.answer(*id, base::as_bytes(std::string_view("error: No such transaction type")));
        co_return Outcome::close;
      }
      TW_TRY(skip, protocol::skip_bytes(*s.stream, length - 1));
    }
  }
  const std::string text = "error: Command " + std::to_string(static_cast<int>(layout.code)) + " is not served by this node";
  co_await s.answer(*id, base::as_bytes(text));
  co_return Outcome::done;
}

// Command 8: the record read by its kind's length, handed to the submission
// handler off the I/O threads. An unknown kind leaves its body unread.
asio::awaitable<HandlerResult> submission(Session& s) {
  TW_TRY(id, protocol::read_request_id(*s.stream));
  TW_TRY(kind, protocol::read_u8(*s.stream));
  const auto length = store::tx_record_length(*kind);
  if (length == 0) {
    co_await s.answer(*id, base::as_bytes(std::string_view("error: No such transaction type")));
    co_return Outcome::close;
  }
  TW_TRY(body, protocol::read_bytes(*s.stream, length - 1));
  const std::uint8_t code = *kind;
  std::string reply;
  const base::Bytes payload = co_await s.submission_blocking([&] {
    reply = s.ctx.submit_transaction(code, *body);
    return base::Bytes(reply.begin(), reply.end());
  });
  // Between nodes a transaction is always a relay: a node's own wallet
  // submits through a tool.
  if (s.awaiting_verdict) s.verdict(submission_verdict(reply));
  co_await s.answer(*id, payload);
  co_return Outcome::done;
}

asio::awaitable<HandlerResult> serve_node_lookup(Session& s, std::uint8_t command) {
  // A paid storage lookup submits its payment.
  const bool pays = command == static_cast<std::uint8_t>(CommandCode::storage_lookup);
  const BlockingRunner run = [&s, pays](std::function<base::Bytes()> f) {
    return pays ? s.submission_blocking(std::move(f)) : s.blocking(std::move(f));
  };
  TW_TRY(answer, node_lookup(s.ctx, *s.stream, command, run));
  co_await s.answer(answer->id, answer->payload);
  co_return answer->close_after ? Outcome::close : Outcome::done;
}

asio::awaitable<HandlerResult> serve_network_command(Session& s, std::uint8_t command) {
  const BlockingRunner run = [&s](std::function<base::Bytes()> f) { return s.blocking(std::move(f)); };
  TW_TRY(answer, network_command(s.ctx, s.stream, s.peer, s.is_client, command, run));
  if (s.awaiting_verdict) s.verdict(answer->verdict, answer->originator_ip);
  if (answer->streamed)
    co_await s.answer_streamed(answer->id, std::move(answer->streamed));
  else
    co_await s.answer(answer->id, answer->payload);
  if (answer->end_after) {
    // The peer's own membership announcement was refused (a sponsor's hourly
    // quota spent, say): its link ends, and the reason it was given is logged
    // here too, as nothing else says why the link went.
    base::log_warn(kTarget, "[rpc] ending the link of a peer whose own membership announcement was refused: peer={} "
                   "reply={}", s.peer, std::string_view(reinterpret_cast<const char*>(answer->payload.data()),
                                                        answer->payload.size()));
    co_return Outcome::end;
  }
  co_return answer->continue_now ? Outcome::continue_now : Outcome::done;
}

asio::awaitable<HandlerResult> serve_torrent_command(Session& s, std::uint8_t command) {
  const BlockingRunner run = [&s](std::function<base::Bytes()> f) { return s.blocking(std::move(f)); };
  TW_TRY(answer, torrent_command(s.ctx, s.peer, s.stream, command, run));
  if (s.awaiting_verdict) s.verdict(announcement_verdict(answer->payload));
  co_await s.answer(answer->id, answer->payload);
  co_return answer->close_after ? Outcome::close : Outcome::done;
}

// A bad call charged to this connection's address and role (the reputation
// store is written: on the pool).
asio::awaitable<void> charge_bad_call(Session& s) {
  co_await protocol::run_blocking(*s.ctx.pool, [&] {
    s.ctx.scorer->score_ip(s.peer_ip, s.is_client ? "client" : "miner", peers::IpPenaltyReason::BadRpcCall,
                           s.ctx.clock());
    return 0;
  });
}

// A reply frame: delivered to the request of this connection waiting under
// its id, read as its bytes arrive. A reply nobody waits for is drained
// through a small buffer; one for an id never issued on this connection is
// a bad call, a late one is not, however late (an honest peer may be slow,
// and a stalled link delivers its backlog at once when it recovers).
asio::awaitable<HandlerResult> route_reply(Session& s) {
  TW_TRY(id, protocol::read_request_id(*s.stream));
  TW_TRY(length, protocol::read_u32(*s.stream));
  if (*length > protocol::kMaxReplyPayload)
    co_return std::unexpected("error: RPC reply payload too large: len=" + std::to_string(*length) +
                              " max=" + std::to_string(protocol::kMaxReplyPayload));
  // Only a request sent on this connection can be answered on it.
  const peers::ChannelKey key{s.stream->id(), *id};
  const std::string uid = protocol::request_id_text(*id);
  if (auto channel = s.ctx.channels->waiting_channel(key)) {
    auto trace = s.ctx.channels->response_channel_trace(key);
    TW_TRY(payload, protocol::read_bytes(*s.stream, *length));
    const auto size = payload->size();
    if (!channel->try_send(std::move(*payload)))
      base::log_warn(kRouteTarget, "[rpc] reply receiver dropped before payload delivery: {}", uid);
    if (trace && trace->age_ms >= 3000)
      base::log_warn(kRouteTarget, "[rpc_trace] slow reply routed: uid={} cmd={} peer={} age_ms={} payload_bytes={}",
                     uid, peers::command_trace_text(trace->cmd), trace->peer.value_or("unknown"), trace->age_ms, size);
    // A reply in several frames (a block piece) keeps its id until the requester is done.
    if (!s.ctx.channels->multi_frame(key)) s.ctx.channels->retire_response_channel(key);
    co_return Outcome::done;
  }
  if (s.ctx.channels->issued(key)) {
    if (auto trace = s.ctx.channels->response_channel_trace(key))
      gated_warn(unrequested_reply_gate(), kRouteTarget,
                 "[rpc] late reply arrived for retired uid: {} cmd={} peer={} age_ms={} payload_bytes={}",
                 uid, peers::command_trace_text(trace->cmd), trace->peer.value_or("unknown"), trace->age_ms, *length);
    else
      gated_warn(unrequested_reply_gate(), kRouteTarget, "[rpc] late reply arrived for retired uid: {}", uid);
    TW_TRY(drained, protocol::skip_bytes(*s.stream, *length));
    co_return Outcome::done;
  }
  gated_warn(unrequested_reply_gate(), kRouteTarget, "[rpc] reply arrived for unknown uid: {}", uid);
  TW_TRY(drained, protocol::skip_bytes(*s.stream, *length));
  co_await charge_bad_call(s);
  co_return Outcome::done;
}

// A block download asks pieces (7) one after another; a registry sync its
// cells (60) and pages (59), which are uncounted only up to what one sync
// needs (registry_requests_per_link).
bool uncounted_between_nodes(std::uint8_t c) { return c == 2 || c == 7 || c == 12; }
bool registry_request(std::uint8_t c) { return c == 59 || c == 60; }
bool relayed(std::uint8_t c) { return c == 8 || c == 34 || c == 50 || c == 51; }

// The replies already queued go out first (within their write deadlines),
// as they went out before the loop read on.
asio::awaitable<void> end_connection(Session& s) {
  co_await s.stream->drain();
  s.ctx.registry->remove_peer_connections(s.stream);
  s.stream->shutdown_both();
}

// The deadlines of the tools' waits for their command byte, one set per I/O
// context: each wait enters its deadline on the way in and leaves on the way
// out, and one timer, set for the earliest deadline still entered, shuts
// down the stream of every wait whose deadline has passed. A tool's one
// command thus costs no timer of its own (whose cancel would post a handler
// to the I/O threads for every command); the set lives and ends with its
// context, as the timers do.
class IdleDeadlines final : public asio::execution_context::service {
 public:
  using key_type = IdleDeadlines;
  static inline asio::execution_context::id id;

  // One wait; lives in the waiting coroutine, entered at most once.
  class Wait {
   public:
    Wait(IdleDeadlines& set, const protocol::SharedStream& stream, protocol::Duration idle)
        : set_(set), stream_(stream), deadline_(protocol::Clock::now() + idle) {
      set_.enter(*this, stream->executor());
    }
    ~Wait() { (void)set_.leave(*this); }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    // Ends the wait: true when its deadline came first (the stream was shut
    // down for it), false when this call was first (the deadline never acts).
    bool deadline_passed() { return set_.leave(*this); }

   private:
    friend class IdleDeadlines;
    IdleDeadlines& set_;
    std::weak_ptr<protocol::PeerStream> stream_;
    protocol::Clock::time_point deadline_;
    std::list<Wait*>::iterator place_{};
    bool entered_ = false;  // in waits_; under m_
    bool decided_ = false;  // under m_
    bool by_deadline_ = false;
  };

  explicit IdleDeadlines(asio::execution_context& context) : asio::execution_context::service(context) {}

 private:
  void shutdown() override {
    std::lock_guard g(m_);
    timer_.reset();
  }

  void enter(Wait& w, const asio::any_io_executor& executor) {
    std::lock_guard g(m_);
    // Nearly always the latest deadline: the waits share one idle time.
    auto at = waits_.end();
    while (at != waits_.begin() && (*std::prev(at))->deadline_ > w.deadline_) --at;
    w.place_ = waits_.insert(at, &w);
    w.entered_ = true;
    if (!timer_) timer_ = std::make_unique<asio::steady_timer>(executor);
    if (!armed_ || w.deadline_ < armed_for_) arm(w.deadline_);
  }

  bool leave(Wait& w) {
    std::lock_guard g(m_);
    if (w.decided_) return w.by_deadline_;
    w.decided_ = true;
    if (w.entered_) waits_.erase(w.place_);
    w.entered_ = false;
    return false;
  }

  // Caller holds m_.
  void arm(protocol::Clock::time_point at) {
    if (!timer_) return;
    armed_ = true;
    armed_for_ = at;
    timer_->expires_at(at);
    timer_->async_wait([this](const std::error_code& ec) {
      if (ec) return;  // set again for an earlier deadline, or the context is ending
      fire();
    });
  }

  void fire() {
    std::vector<std::shared_ptr<protocol::PeerStream>> due;
    {
      std::lock_guard g(m_);
      armed_ = false;
      const auto now = protocol::Clock::now();
      while (!waits_.empty() && waits_.front()->deadline_ <= now) {
        Wait& w = *waits_.front();
        waits_.pop_front();
        w.entered_ = false;
        w.decided_ = true;
        w.by_deadline_ = true;
        if (auto s = w.stream_.lock()) due.push_back(std::move(s));
      }
      if (!waits_.empty()) arm(waits_.front()->deadline_);
    }
    for (auto& s : due) s->shutdown_both();
  }

  std::mutex m_;
  std::list<Wait*> waits_;  // by deadline, earliest first
  std::unique_ptr<asio::steady_timer> timer_;
  bool armed_ = false;
  protocol::Clock::time_point armed_for_{};
};

// The wait for the next command byte: readability, not polling; only this
// task reads, so no lock is needed and writers are never held up. A tool's
// session has `idle` to send it (timed_out); a peer's wait has no limit.
//
// A tool's deadline shuts the stream down when it passes, which ends the
// pending read: every tool's command passes here, and racing the read
// against a timer would spawn a coroutine for each of the two. The first of
// the two to finish decides, once: a byte read after the deadline fired is
// not served, and a deadline that passes after the byte came does nothing.
struct CommandByte {
  std::error_code error;
  bool timed_out = false;
  std::uint8_t byte = 0;
};

asio::awaitable<CommandByte> await_command_byte(const protocol::SharedStream& stream,
                                                std::optional<protocol::Duration> idle) {
  constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
  CommandByte out;
  std::array<std::uint8_t, 1> byte{};
  if (!idle) {
    auto [ec, n] = co_await asio::async_read(stream->socket(), asio::buffer(byte), tuple);
    out.error = ec;
  } else {
    auto& deadlines = asio::use_service<IdleDeadlines>(asio::query(stream->executor(), asio::execution::context));
    IdleDeadlines::Wait wait(deadlines, stream, *idle);
    auto [ec, n] = co_await asio::async_read(stream->socket(), asio::buffer(byte), tuple);
    if (wait.deadline_passed())
      out.timed_out = true;
    else
      out.error = ec;
  }
  out.byte = byte[0];
  co_return out;
}

asio::awaitable<std::expected<void, std::string>> serve_commands(Session& s) {
  RpcContext& ctx = s.ctx;
  const protocol::SharedStream& stream = s.stream;
  for (;;) {
    // 1.
    const auto role = ctx.registry->connection_role(s.peer);
    const bool client_session = role == peers::PeerRole::Client;
    const auto next = co_await await_command_byte(
        stream, client_session ? std::optional<protocol::Duration>(ctx.limits.client_idle_timeout) : std::nullopt);
    if (next.error || next.timed_out || stream->closed()) {
      // The peer ended, a tool sat idle, or the connection was dropped or
      // banned meanwhile (bytes it sent after that are never served).
      if (next.error && next.error != asio::error::eof && next.error != asio::error::operation_aborted &&
          !stream->closed())
        base::log_warn(kStateTarget, "Dropped stream: {}", next.error.message());
      // A peer that only ended its sending side still gets its replies.
      co_await end_connection(s);
      co_return std::expected<void, std::string>{};
    }
    const std::uint8_t command = next.byte;
    // 2, 3.
    auto ip = protocol::read_peer_ip(*stream);
    s.peer_ip = ip ? *ip : "unknown";
    s.is_client = client_session;  // the role is the connection's, fixed at registration
    // 4.
    if (!s.is_client && relayed(command) && !ctx.registry->relay_operational(s.peer))
      gated_warn(early_relay_gate(), kStateTarget,
                 "[rpc] setup-time relay received before peer became operational: peer={} cmd={}", s.peer,
                 command);
    // 5.
    // A tool is never asked anything, so its reply frames are bad calls and counted.
    // A registry request between nodes within what one sync needs is free.
    const bool sync_request = !s.is_client && registry_request(command) &&
                              ++s.registry_requests <= ctx.limits.registry_requests_per_link;
    if ((command != protocol::kReplyCommand || s.is_client) && !(!s.is_client && uncounted_between_nodes(command)) &&
        !sync_request) {
      FloodCount flood{s.peer_ip, s.is_client, command};
      if (role == peers::PeerRole::Miner && flood_awaits_verdict(command))
        s.awaiting_verdict = std::move(flood);
      else
        s.pending_flood = std::move(flood);
    }
    // 6, 7.
    const auto start = protocol::Clock::now();
    HandlerResult result = Outcome::done;
    if (command == protocol::kReplyCommand && s.is_client) {
      result = Outcome::close;
    } else if (command == protocol::kReplyCommand) {
      result = co_await route_reply(s);
    } else if (protocol::is_bad_call(command)) {
      result = Outcome::close;
    } else if (command == static_cast<std::uint8_t>(CommandCode::block_peer_ip) ||
               command == static_cast<std::uint8_t>(CommandCode::unblock_peer_ip)) {
      result = co_await peer_ban(s, command);
    } else if (command == static_cast<std::uint8_t>(CommandCode::setup_complete_ack)) {
      result = co_await setup_complete_ack(s);
    } else if (ctx.network && is_network_command(command)) {
      result = co_await serve_network_command(s, command);
    } else if (served_here(command)) {
      result = co_await chain_lookup(s, command);
    } else if (command == static_cast<std::uint8_t>(CommandCode::tx_submit) && ctx.submit_transaction) {
      result = co_await submission(s);
    } else if (is_torrent_command(command) && ctx.torrents) {
      result = co_await serve_torrent_command(s, command);
    } else if (is_governance_command(command)) {
      result = co_await governance(s, command);
    } else if (is_node_lookup(command)) {
      result = co_await serve_node_lookup(s, command);
    } else {
      result = co_await not_served(s, *protocol::command_layout(command));
    }
    s.verdict(std::nullopt);
    co_await s.settle_flood();
    if (!result) {
      // The stream is out of step or dead: nothing may read it again.
      co_await end_connection(s);
      co_return std::unexpected(std::move(result.error()));
    }
    if (*result == Outcome::close) {
      co_await charge_bad_call(s);
      co_await end_connection(s);
      co_return std::expected<void, std::string>{};
    }
    if (*result == Outcome::end) {
      co_await end_connection(s);
      co_return std::expected<void, std::string>{};
    }
    if (*result == Outcome::continue_now) continue;
    // 8.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(protocol::Clock::now() - start).count();
    if (elapsed >= kSlowHandlerMs)
      base::log_warn(kTarget, "[rpc_trace] slow handler: cmd={} peer={} elapsed_ms={}", command, s.peer, elapsed);
    if (s.is_client && command != protocol::kReplyCommand) {
      // Out of the registry first (which shuts it down), so no other task
      // finds the stream; then the socket is closed at once, as a server that
      // closes after its reply does: the tool's own end then arrives at a
      // closed socket and is dealt with on the tool's side, not by this
      // thread in the middle of a close. Its reply is written first.
      co_await stream->drain();
      ctx.registry->remove_peer_connections(stream);
      if (auto guard = co_await stream->write_lock().lock(protocol::kWriteLockTimeout)) stream->close();
      co_return std::expected<void, std::string>{};
    }
  }
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> rpc_command_loop(RpcContext& ctx, std::string peer_text,
                                                                   protocol::SharedStream stream) {
  Session s{ctx, stream, std::move(peer_text), "unknown", false, {}};
  auto result = co_await serve_commands(s);
  // Every end leaves the stream shut; whatever was asked on it fails now
  // instead of at its time-out.
  stream->shutdown_both();
  if (ctx.channels) ctx.channels->fail_connection(stream->id());
  co_return result;
}

}  // namespace tarnwickfell::rpc
