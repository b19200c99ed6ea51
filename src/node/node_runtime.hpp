// The node's main routine: the start-up sequence that turns a process with a
// loaded wallet into a running node, then genesis and the mining loop.
//
// The steps, each finished before the next: the mempool (connection,
// tables, emptying), the chain database with the recovery of an interrupted
// save, the in-memory state the chain implies (chain-state cache, reward
// window), the peer scores forgotten, the network map restored, the node
// context (composition.hpp), verification, the request server, the
// bootstrap, the reconnect task, genesis, mining. Console and service mode
// both run it through the node-routine slot (node_routine.hpp); it returns
// an error text only for a start-up step that reports one, and otherwise
// only once the stop is requested.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "config/network_paths.hpp"
#include "config/settings.hpp"
#include "mempool/slot.hpp"
#include "node/node_routine.hpp"
#include "store/chain_state.hpp"
#include "store/node_flags.hpp"

namespace tarnwickfell::node {

inline constexpr std::string_view kConnectionsTarget = "tarnwickfell::startup::connections";
inline constexpr std::string_view kSkipBootstrapText = "OUTGOING_CONNECTIONS is 0; skipping startup bootstrap.";

// What the routine reads from outside; the defaults are the process's own.
struct RuntimeSources {
  // The settings file read anew (steps 1, 15, 16 and the checks that re-read it).
  std::function<std::expected<config::NodeSettings, std::string>()> load_settings;
  // The network's folders (a failure to compute them is a panic).
  std::function<config::NetworkPaths()> network_paths;
  // The node-wide flags; none: the process's start-up state.
  store::NodeFlags* flags = nullptr;
  unsigned io_threads = 2;
  unsigned verification_workers = 0;  // 0: the available processors
};
RuntimeSources process_runtime_sources();

class NodeContext;

// Step 6: the chain database, and the recovery of a save that a crash
// interrupted, before anything reads the chain (a database that does not
// open is a panic).
std::expected<store::ChainState, std::string> open_chain_step(const config::NetworkPaths& paths,
                                                              mempool::MempoolClientSlot& slot);
// Steps 7 to 10: the state the stored chain implies (chain-state cache,
// reward window, peer scores and bans, the network map and mined counts).
void rebuild_state_step(NodeContext& node);

// The routine over `sources`.
std::expected<void, std::string> run_node_runtime(const NodeRunContext& context, const RuntimeSources& sources);

}  // namespace tarnwickfell::node
