// The block undo: one atomic unit per block under the save journal, then the
// cache rebuild, the mempool restore, the torrent statuses and the fetch.
#include "rollback/undo_block.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.hpp"
#include "store/balance_sheet.hpp"
#include "store/block_loading.hpp"
#include "store/block_undo_record.hpp"
#include "store/chain_height.hpp"
#include "store/chain_state.hpp"
#include "store/header_index.hpp"
#include "store/save_journal.hpp"
#include "store/undo_journal.hpp"

namespace tarnwickfell::rollback {

namespace {

using store::AppliedEffect;
using store::Bytes;
using store::UndoJournal;

// The text is moved into the error, so callers pass a temporary or a copy they no longer need.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// With no hook set, no step fails. A returned text is the failure to report, and the caller picks
// how to unwind from that step.
std::optional<std::string> ask(const UndoContext& ctx, int step) {
  return ctx.step_hook ? ctx.step_hook(step) : std::nullopt;
}

// Walks groups recursively, so a balance entry nested at any depth adds its file to the list. An
// entry whose target does not resolve is passed over. Paths are resolved against the state as it
// stands now, before any entry is undone, which is why undo_entries resolves and journals each one
// again.
void collect_balance_files(const UndoJournal& journal, const store::ChainState& state,
                           std::vector<std::filesystem::path>& out) {
  for (const AppliedEffect& e : journal) {
    if (const auto* b = std::get_if<store::applied::BalanceApplied>(&e.value)) {
      if (auto file = store::balance_target(state, b->address, b->coin)) out.push_back(std::move(*file));
    } else if (const auto* g = std::get_if<store::applied::Group>(&e.value)) {
      collect_balance_files(g->entries, state, out);
    }
  }
}

// Undoes the entries last first and stops at the first failure (the caller
// then aborts the whole unit). Each balance file is journaled before its
// write, as it resolves at that moment (an undone vanity name changes it).
Result<void> undo_entries(const UndoJournal& journal, const UndoContext& ctx, const store::ChainState& state,
                          store::SaveJournal& save_journal) {
  // Reverse order matters because a later entry may rest on what an earlier one set up. A journal
  // of A, Group(B, C), D is undone as D, C, B, A.
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    if (const auto* g = std::get_if<store::applied::Group>(&it->value)) {
      // The group has no effect of its own: its members are undone by the recursion, each with its
      // own hook call, and the step below is skipped for the group.
      if (auto r = undo_entries(g->entries, ctx, state, save_journal); !r) return r;
      continue;
    }
    if (const auto* b = std::get_if<store::applied::BalanceApplied>(&it->value))
      if (auto file = store::balance_target(state, b->address, b->coin))
        if (auto j = save_journal.record_balance_file(*file); !j) return j;
    // The hook is asked only after the entry has been undone, so a fault there leaves the unit
    // partly reversed and exercises the caller's abort path.
    if (auto r = store::undo_applied_effect(state, *it); !r) return r;
    if (auto fault = ask(ctx, kUndoStepEntry)) return fail(*fault);
  }
  return {};
}

void remove_logged(const std::filesystem::path& file, std::string_view what) {
  if (::unlink(file.c_str()) == 0) return;
  // The error text is copied at once, because logging may change errno or reuse the buffer of
  // strerror.
  const std::string error = std::strerror(errno);
  base::log_error(kUndoLogTarget, "{}{}", what, error);
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(what.size()), what.data(), error.c_str());
}

// Both header-index entries of the block; inside the undo's unit, so a
// failure takes the whole undo back.
Result<void> remove_header_entries(const store::Store& db, std::uint32_t height, const chain::VrfBlock& header) {
  // The computed hash is hex text, while the entry in the hashes tree is removed by the decoded
  // bytes.
  auto hash = base::hex_decode(chain::compute_block_hash(header));
  if (!hash) return fail("Failed to decode header hash: " + hash.error());
  auto headers = db.open_tree(store::kBlockHeadersTree);
  if (!headers) return fail("Failed to open block_headers tree: " + headers.error());
  auto hashes = db.open_tree(store::kBlockHashesTree);
  if (!hashes) return fail("Failed to open block_hashes tree: " + hashes.error());
  // The height key is four bytes, least significant first: height 258 gives 02 01 00 00. It has to
  // match the key written at the save, or the remove would miss the entry.
  const Bytes key{static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
                  static_cast<std::uint8_t>(height >> 16), static_cast<std::uint8_t>(height >> 24)};
  if (auto r = headers->remove(key); !r) return fail("Failed to remove block header index: " + r.error());
  if (auto r = hashes->remove(*hash); !r) return fail("Failed to remove block header index: " + r.error());
  return {};
}

bool is_user_transaction(const chain::BlockTransaction& tx) {
  return !std::holds_alternative<chain::GenesisTransaction>(tx) && !std::holds_alternative<chain::RewardsTransaction>(tx);
}

}  // namespace

Result<void> undo_tip_block(const UndoContext& ctx, std::uint32_t h, std::vector<chain::BlockTransaction>& undone) {
  // Held until return, so the tip check, the unit and the in-memory updates see no save in
  // between. undo_block calls once per block, so the lock is free between two blocks. A save that
  // slips in there moves the tip, and the next call refuses at the height check.
  std::unique_lock save_lock(*ctx.save_lock);
  const std::filesystem::path journal_file = store::save_journal_path(ctx.db);
  // A failed existence test counts as a journal being present, so the undo refuses rather than
  // overwrite one that recovery may need.
  if (std::error_code ec; std::filesystem::exists(journal_file, ec) || ec) return fail(std::string(store::kJournalPresent));
  auto tip = store::get_block_height(ctx.db);
  if (!tip) return fail(tip.error());
  if (*tip != h) return fail("Block " + std::to_string(h) + " is not the chain tip " + std::to_string(*tip));

  // The whole block is read up front, because its file is deleted before its transactions are
  // handed to the caller.
  auto block = store::load_by_block_number(ctx.blocks, h);
  if (!block) return fail(block.error());
  for (const auto& tx : block->transactions)
    if (std::holds_alternative<chain::GenesisTransaction>(tx)) return fail(std::string(kGenesisUndoText));
  auto record = store::read_block_undo_record(ctx.db, h);
  if (!record) return fail(record.error());
  // Two layers: the outer result is a read failure, the inner one says whether a record exists at
  // all.
  if (!*record) return fail("No undo record for the block at height " + std::to_string(h));

  const store::ChainState state{ctx.db, ctx.blocks, ctx.balance_root};
  if (auto fault = ask(ctx, kUndoStepJournal)) return fail(*fault);
  auto sequence = store::read_save_sequence(ctx.db);
  if (!sequence) return fail(sequence.error());
  const std::filesystem::path block_file = ctx.blocks.file_of(h);
  // The intent carries the next sequence number, and the same number is written inside the unit.
  // With 41 stored, the intent says 42; recovery that finds 42 on disk knows the unit committed,
  // and 41 means it did not.
  store::SaveIntent intent{h, *sequence + 1, block_file, ctx.torrent_folder, true};
  auto journal = store::SaveJournal::begin(journal_file, intent);
  if (!journal) return fail(journal.error());

  std::vector<std::filesystem::path> files;
  collect_balance_files((*record)->finalization, state, files);
  collect_balance_files((*record)->effects, state, files);
  // Journaled before the unit opens. Nothing has been changed yet, so a failure here only has to
  // close the journal.
  if (auto j = journal->record_balance_files(files); !j) {
    (void)journal->finish();
    return fail(j.error());
  }

  auto unit = ctx.db.begin_atomic_unit();
  if (!unit) {
    (void)journal->finish();
    return fail(unit.error());
  }
  std::optional<store::DeferredBalanceFlush> deferred_flush;
  deferred_flush.emplace();
  // Used for every failure between opening the unit and its commit. The files are put back last,
  // after the database unit and the deferred flush are gone, so that the journaled contents are
  // what remains.
  auto take_back = [&](std::string failure) -> Result<void> {
    unit->abort();
    deferred_flush.reset();
    if (auto r = journal->restore_balance_files(ctx.balance_root); !r)
      base::log_error(kUndoLogTarget, "Failed to put balance files back after a failed undo: {}", r.error());
    (void)journal->finish();
    return fail(std::move(failure));
  };

  // The save finalized the older reward last, so its undo goes first.
  if (auto fault = ask(ctx, kUndoStepEntries)) return take_back(*fault);
  if (auto r = undo_entries((*record)->finalization, ctx, state, *journal); !r) return take_back(r.error());
  if (auto r = undo_entries((*record)->effects, ctx, state, *journal); !r) return take_back(r.error());

  if (auto fault = ask(ctx, kUndoStepHeight)) return take_back(*fault);
  // The block file is still in place here, since files are removed only after the commit.
  auto header = store::unpack_header(ctx.blocks, h);
  if (!header) return take_back(header.error());
  if (auto r = remove_header_entries(ctx.db, h, *header); !r) return take_back(r.error());
  // Removed in the same unit as the height change, so a record exists only while its block is on
  // the chain.
  if (auto r = store::remove_block_undo_record(ctx.db, h); !r) return take_back(r.error());
  // The guard keeps the unsigned subtraction from wrapping: 0 - 1 would give 4294967295.
  if (auto r = store::set_block_height(ctx.db, h == 0 ? 0 : h - 1); !r) return take_back(r.error());
  if (auto r = store::write_save_sequence(ctx.db, intent.sequence); !r) return take_back(r.error());

  if (auto fault = ask(ctx, kUndoStepCommit)) return take_back(*fault);
  // Balance files are written before the commit because a failure can still be taken back here.
  // After the commit the database could no longer be aborted to match them.
  if (auto r = deferred_flush->flush(); !r) return take_back(r.error());
  deferred_flush.reset();
  if (auto r = unit->commit(); !r) return take_back(r.error());

  // Committed: every reader sees the block undone, whatever follows. When the
  // flush fails, the files and the journal stay for the recovery, which
  // decides from the save sequence on disk.
  auto flushed = ctx.db.flush();
  // Files go only once the commit is known to be on disk. The journal goes last, so a kill between
  // the two removals still leaves it for recovery. Hook answers are discarded because no step can
  // fail the undo any more.
  if (flushed) {
    (void)ask(ctx, kUndoStepCommitted);
    remove_logged(ctx.torrent_folder / (std::to_string(h) + ".torrent"), "Error deleting torrent file: ");
    (void)ask(ctx, kUndoStepBlockFile);
    remove_logged(block_file, "Error deleting block file: ");
    (void)ask(ctx, kUndoStepFinish);
    if (auto r = journal->finish(); !r) base::log_error(kUndoLogTarget, "{}", r.error());
  }

  {
    // The memory updates run even when the flush failed, since readers already see the committed
    // state and memory has to agree with it.
    std::lock_guard lock(ctx.rewards->mutex());
    auto& entries = ctx.rewards->entries();
    std::erase_if(entries, [&](const store::ImmatureReward& r) { return r.height == h; });
    if (const auto& older = (*record)->finalized_reward) entries.push_front(*older);
  }
  ctx.node->decrement_mined_count(header->unmined_block.miner);
  for (auto& tx : block->transactions)
    if (is_user_transaction(tx)) undone.push_back(std::move(tx));
  if (!flushed)
    return fail("Failed to flush the chain database after undoing block " + std::to_string(h) + ": " +
                flushed.error());
  return {};
}

Result<void> undo_block(const UndoContext& ctx, std::uint32_t rollback_height, std::uint32_t replay_ceiling) {
  // Refused before anything is undone: every block above genesis would go first.
  if (rollback_height == 0) return fail(std::string(kGenesisUndoText));
  auto current = store::get_block_height(ctx.db);
  if (!current) return fail(current.error());
  if (rollback_height > *current)
    return fail("Rollback height " + std::to_string(rollback_height) + " is above the chain height " +
                std::to_string(*current));
  // With the tip at 105, a rollback height of 103 and a ceiling of 104, blocks 105, 104 and 103
  // are undone and 103 to 104 are fetched. A ceiling of 100 would still fetch 103.
  const std::uint32_t upper = std::max(rollback_height, replay_ceiling);

  // Chain order: blocks are undone from the top, so each block's transactions
  // go in front of those of the blocks above it.
  std::vector<std::vector<chain::BlockTransaction>> per_block;
  Result<void> outcome{};
  // The loop has no condition and ends by break. The rollback height is at least 1 and not above
  // the tip, so h reaches it before it could wrap.
  for (std::uint32_t h = *current;; --h) {
    std::vector<chain::BlockTransaction> undone;
    auto r = undo_tip_block(ctx, h, undone);
    // A failed call that still delivered transactions had committed its block, so they must return
    // to the mempool as well.
    if (r || !undone.empty()) per_block.push_back(std::move(undone));
    if (!r) {
      outcome = r;
      break;
    }
    if (h == rollback_height) break;
  }
  if (per_block.empty()) return outcome;

  // The result is kept rather than returned at once: the transactions of the undone blocks now
  // live only in this call and must reach the mempool even if the rebuild fails.
  Result<void> cache = ctx.node->rebuild_chain_state_cache();
  std::vector<chain::BlockTransaction> in_chain_order;
  for (auto block = per_block.rbegin(); block != per_block.rend(); ++block)
    for (auto& tx : *block) in_chain_order.push_back(std::move(tx));
  ctx.mempool->restore_all(in_chain_order);
  // An undo failure is reported ahead of a cache failure, and either one stops the call before
  // statuses are reset or blocks fetched.
  if (!outcome) return outcome;
  if (!cache) return cache;

  ctx.node->reset_torrent_statuses();
  // Without a fetch the caller fetches the replacements (on the I/O threads,
  // no thread waiting for the network) and rebuilds the cache after them.
  if (!ctx.fetch) return {};
  if (auto r = ctx.fetch->save_blocks(rollback_height, upper); !r) return r;
  // The first rebuild predates the fetched blocks, so the cache is built again over them.
  return ctx.node->rebuild_chain_state_cache();
}

}  // namespace tarnwickfell::rollback
