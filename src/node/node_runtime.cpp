// The node's main routine in its order, over the composition root.
#include "node/node_runtime.hpp"

#include <cstdio>
#include <memory>

#include "base/log.hpp"
#include "base/user_exit.hpp"
#include "config/endpoints.hpp"
#include "mempool/schema.hpp"
#include "mempool/slot.hpp"
#include "mining/mining.hpp"
#include "node/composition.hpp"
#include "node/logging.hpp"
#include "node/startup.hpp"
#include "peers/reputation.hpp"
#include "rpc/server.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "store/chain_trees.hpp"
#include "store/reward_window.hpp"
#include "store/save_journal.hpp"
#include "verify/mempool_rejudge.hpp"

namespace tarnwickfell::node {

namespace {

constexpr std::string_view kMempoolTarget = "tarnwickfell::mempool";

// The mempool's own lines: its start-up lines belong to the main routine's
// target, the rest (row removals after a failed block) to the mempool's.
mempool::LogSink mempool_log_sink() {
  return [](mempool::LogLevel level, std::string_view line) {
    const std::string_view target = line.starts_with("[mempool]") ? "tarnwickfell::mempool" : kNodeRuntimeTarget;
    if (level == mempool::LogLevel::error)
      base::log_error(target, "{}", line);
    else
      base::log_info(target, "{}", line);
  };
}

// A start-up that a refused setting or an unusable folder stops: the text in
// the log and on standard error, status 1; the user's to mend, so no panic
// line.
[[noreturn]] void refuse_to_start(const std::string& text) {
  base::log_error(kNodeRuntimeTarget, "{}", text);
  base::log_flush();
  base::exit_with_message(text, 1);
}

// Steps 1 to 5: the connection (made when no client is stored, or the stored
// one fails "SELECT 1"), the tables, the purge, the emptying, the indexes,
// each with its line.
std::expected<void, std::string> prepare_mempool_step(mempool::MempoolClientSlot& slot) {
  if (!slot.settings().password) refuse_to_start("Postgres password must be set in settings.ini");
  if (auto prepared = mempool::prepare_mempool(slot); !prepared) return std::unexpected(prepared.error().text);
  return {};
}

}  // namespace

std::expected<store::ChainState, std::string> open_chain_step(const config::NetworkPaths& paths,
                                                              mempool::MempoolClientSlot& slot) {
  auto chain = store::ChainState::open(paths);
  if (!chain) refuse_to_start("Failed to open the database: " + chain.error());
  store::StoreChainTrees trees(chain->db);
  mempool::SaveMempoolAdapter adapter(slot, trees);
  auto recovered = store::recover_interrupted_save(chain->db, chain->balance_root, adapter.recovery());
  if (!recovered) return std::unexpected("Failed to recover the interrupted block save: " + recovered.error());
  using Kind = store::RecoveryOutcome::Kind;
  if (recovered->kind != Kind::Clean) {
    base::log_info(kNodeRuntimeTarget, "Recovered the interrupted {} of block {}: {}",
                   recovered->undo ? "undo" : "save", recovered->height,
                   recovered->kind == Kind::Completed ? "completed" : "taken back");
  }
  return std::move(*chain);
}

void rebuild_state_step(NodeContext& node) {
  node.chain_cache.rebuild_chain_state_cache(node.chain);
  if (auto r = store::rebuild_immature_reward_window(node.chain, node.rewards); !r)
    base::log_error(kNodeRuntimeTarget, "[rewards] failed to rebuild immature reward window: {}", r.error());
  if (auto r = peers::clear_ip_scores(node.chain.db); !r) {
    std::fprintf(stderr, "Failed to clear IP scores: %s\n", r.error().c_str());
    base::log_error(kNodeRuntimeTarget, "Failed to clear IP scores: {}", r.error());
  }
  if (auto r = node.reputation.restore_timed_bans(rpc::unix_now()); !r)
    base::log_error(kNodeRuntimeTarget, "Failed to restore timed peer bans: {}", r.error());
  const std::size_t restored = node.load_network_map_snapshot();
  if (restored > 0)
    base::log_info(kNodeRuntimeTarget, "[network_map] loaded {} recovered node records with monitors cleared", restored);
  if (auto r = node.rebuild_mined_counts(); !r)
    base::log_error(kNodeRuntimeTarget, "[network_map] failed to rebuild recovered mined counts: {}", r.error());
  // Staged records of an earlier run are served and replayed only once they
  // validate against this chain.
  if (const std::size_t removed = node.torrents->sweep_staged_torrents(); removed > 0)
    base::log_info(kNodeRuntimeTarget, "[torrent] removed {} staged torrents that fail validation", removed);
}

namespace {

// Blocks a fork repair undid and kept while their replacement was fetched go
// back when the node was killed before the replacement came.
void recover_kept_blocks_step(NodeContext& node) {
  sync::RollbackChainUndo kept(node.node_sync->parts().undo, &node.save);
  const std::uint32_t before = store::get_block_height(node.chain.db).value_or(0);
  if (auto r = kept.recover_kept_blocks(); !r) {
    base::log_error(kNodeRuntimeTarget, "[orphan] kept blocks could not be put back: {}", r.error());
    return;
  }
  const std::uint32_t after = store::get_block_height(node.chain.db).value_or(0);
  if (after == before) return;
  base::log_warn(kNodeRuntimeTarget, "[orphan] kept blocks put back at start-up: height {} -> {}", before, after);
  node.chain_cache.rebuild_chain_state_cache(node.chain);
}

// The pending rows of the last run, judged against the chain before anything
// reads them: the valid ones stay pending (the relay offers them to every
// miner link once it is ready), the others are dropped with a line each.
void rejudge_mempool_step(NodeContext& node) {
  const std::uint32_t height = store::get_block_height(node.chain.db).value_or(0);
  // Judged for the block on the stored tip, as the sweep after a block judges
  // them; a node with no block yet judges them at the clock alone.
  const auto tip = store::load_by_block_number(node.chain.blocks, height);
  auto outcome = verify::rejudge_pending_rows(node.verify_context, node.save_mempool, tip ? &tip->header : nullptr,
                                              height + 1, rpc::unix_now(),
                                              [](std::string_view line) {
                                                base::log_warn(kMempoolTarget, "{}", line);
                                              });
  if (!outcome) {
    base::log_error(kMempoolTarget, "[mempool] the pending rows of the last run were not judged: {}",
                    outcome.error());
    return;
  }
  if (outcome->kept + outcome->dropped > 0)
    base::log_info(kMempoolTarget, "[mempool] pending rows of the last run: {} kept, {} dropped", outcome->kept,
                   outcome->dropped);
}

// Step 14: the request server on LISTEN_IP:TESTNET_RPC_PORT; a bind failure
// is the server's to report, and start-up goes on.
void start_request_server_step(NodeContext& node) {
  const std::string text = config::listen_endpoint_from(node.settings);
  auto listen = rpc::parse_listen_address(text);
  if (!listen) refuse_to_start(listen.error());
  node.start_io();
  (void)node.start_request_server(*listen);
}

std::uint8_t outgoing_connections(const RuntimeSources& sources) {
  auto loaded = sources.load_settings();
  return loaded ? loaded->outgoing_connections : 0;
}

// Step 15: the bootstrap, and the mining flags when no peer took over.
void bootstrap_step(NodeContext& node, const RuntimeSources& sources) {
  auto release_mining = [&] {
    node.flags.mining_state.exchange(static_cast<std::uint8_t>(store::NodeMode::Normal));
    node.flags.mining_paused.exchange(false);
    node.flags.mining_attempt_active.exchange(false);
  };
  if (outgoing_connections(sources) == 0) {
    base::log_info(kConnectionsTarget, "{}", kSkipBootstrapText);
    release_mining();
    return;
  }
  if (!node.bootstrap.startup_connections("startup")) release_mining();
}

// Step 16: the reconnect task, only when OUTGOING_CONNECTIONS > 0.
void spawn_startup_connections(NodeContext& node, const RuntimeSources& sources) {
  const std::uint8_t outgoing = outgoing_connections(sources);
  if (outgoing == 0) return;
  node.bootstrap.spawn_reconnect_task(outgoing);
}

}  // namespace

RuntimeSources process_runtime_sources() {
  return RuntimeSources{.load_settings = [] { return config::load_settings(); },
                        .network_paths = [] { return config::network_paths_and_settings(); },
                        .flags = nullptr,
                        .io_threads = 2,
                        .verification_workers = 0};
}

std::expected<void, std::string> run_node_runtime(const NodeRunContext& context, const RuntimeSources& sources) {
  store::NodeFlags& flags = sources.flags ? *sources.flags : process_startup_state();

  // The settings of this run, read once: the start-up record the later
  // steps share (those that must see the file anew read it again). A file
  // that cannot be read ends the routine with its text; with the Info level
  // off, the folders below stop the process on it ("Failed to load settings").
  auto settings = sources.load_settings();
  if (!settings && base::log_enabled(base::LogLevel::info, kNodeRuntimeTarget)) return std::unexpected(settings.error());
  if (!settings) refuse_to_start("Failed to load settings: " + settings.error());

  mempool::MempoolClientSlot slot(mempool::connection_settings_from(*settings), mempool_log_sink());
  if (auto r = prepare_mempool_step(slot); !r) return r;

  const config::NetworkPaths paths = sources.network_paths();
  auto chain = open_chain_step(paths, slot);
  if (!chain) return std::unexpected(chain.error());

  // Steps 11 and 12: the node's shared state, one context for every task.
  NodeContext node(NodeInputs{.wallet = context.wallet,
                              .settings = *settings,
                              .paths = paths,
                              .flags = flags,
                              .mempool = slot,
                              .chain = std::move(*chain),
                              .reload_settings = sources.load_settings,
                              .io_threads = sources.io_threads,
                              .verification_workers = sources.verification_workers});
  rebuild_state_step(node);
  recover_kept_blocks_step(node);
  rejudge_mempool_step(node);

  node.start_verification();           // step 13
  start_request_server_step(node);     // step 14
  node.tasks.spawn([&node] { return node.pending_relay.run(); });
  bootstrap_step(node, sources);       // step 15
  spawn_startup_connections(node, sources);  // step 16

  const mining::MiningEnv env = node.mining_env();
  mining::mine_genesis(env, context.stop);  // step 17
  mining::mining_loop(env, context.stop);   // step 18: returns only at the stop
  return {};
}

}  // namespace tarnwickfell::node
