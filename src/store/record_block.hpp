// Recording the transactions of a block being saved: each transaction's
// stored record appended to the block bytes, and every change it makes to the
// chain state staged as PendingEffect values, in a fixed order per kind.
//
// Abstraction. Nothing is written here: the caller writes the block file from
// the returned bytes and commits the effects list as one unit. Every fee and
// tip of the block is credited to the miner; fees are in the base coin. A
// balance debit is staged after the credits of the same transaction, so the
// commit's failure text names the first payer that cannot pay.
//
// Contract. Transactions are recorded in block order; before each one the
// record counter is raised, so the first has index 1 (its txid location is
// "height:1"). The first failure ends the call with its text; effects staged
// before it stay in the list and the caller abandons block and list.
#pragma once
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/block_transaction.hpp"
#include "store/block_file.hpp"
#include "store/governance_voters.hpp"
#include "store/pending_effects.hpp"

namespace tarnwickfell::store {

// The work of one block, bounded before it is saved: every transaction has an
// effect weight, and a block's weights sum to at most kBlockEffectBudget. A
// weight counts the balance files and tree entries its recording stages (a
// transfer weighs 8), except that an NFT item weighs 24: each one creates a
// balance file and five index entries that an undo must delete again, about
// three transfers' worth of save and undo. The budget lets a block carry
// 15,000 transfers or five series; the series bound keeps one transaction a
// fifth of a block. A block over the budget is refused by verification; the
// rows selected for a block mined here stop at it (the rest wait for the
// next block).
inline constexpr std::uint32_t kMaxSeriesItems = 1'000;
inline constexpr std::uint64_t kNftItemWeight = 24;
inline constexpr std::uint64_t kBlockEffectBudget = 120'000;

// The effect weight of one transaction (at least 1), a pure function of its fields.
std::uint64_t staged_effect_weight(const chain::BlockTransaction& tx);
// The sum over a block's transactions.
std::uint64_t block_effect_weight(std::span<const chain::BlockTransaction> transactions);
// The refusal of a block whose transactions weigh `weight`, over the budget.
std::string block_over_budget_text(std::uint64_t weight);

// The network map as the recording of governance votes consults it.
class NetworkNodeSource {
 public:
  virtual ~NetworkNodeSource() = default;
  // The network map's nodes, sorted by address text in byte order.
  virtual std::vector<NetworkNodeEntry> list_network_nodes() = 0;
};

// The number of records of the block so far, shared by every stage of a save.
struct RecordCounter {
  std::mutex mutex;
  std::uint64_t value = 0;
};

struct RecordContext {
  Store db;
  BlockFolder blocks;          // stored contracts and string chunks are read from here
  std::string miner;           // credited with every fee and tip
  std::uint32_t height = 0;
  std::uint32_t block_time = 0;  // header timestamp, seconds
  NetworkNodeSource* nodes = nullptr;  // needed by the two governance vote kinds
};

Result<Bytes> record_block_transactions(Bytes block_bytes, const RecordContext& context,
                                        std::span<const chain::BlockTransaction> transactions,
                                        RecordCounter& counter, PendingEffects& effects);

// One transaction with its 1-based index: the record appended to `out`.
Result<void> record_transaction(const RecordContext& context, const chain::BlockTransaction& tx, std::uint64_t index,
                                Bytes& out, PendingEffects& effects);

// The eligible voters of a proposal (vote keys looked up in proposal_votes),
// and of a development document's activation (activation_votes).
Result<std::vector<NetworkNodeEntry>> proposal_vote_node_check(const Store& db,
                                                               const std::vector<NetworkNodeEntry>& nodes,
                                                               std::string_view proposal_key_hex,
                                                               std::uint64_t time_ms, std::uint32_t height);
Result<std::vector<NetworkNodeEntry>> activation_vote_node_check(const Store& db,
                                                                 const std::vector<NetworkNodeEntry>& nodes,
                                                                 std::string_view proposal_key_hex,
                                                                 std::string_view development_hash_hex,
                                                                 std::uint64_t time_ms, std::uint32_t height);

}  // namespace tarnwickfell::store
