// The save of one block: guards, block bytes, staged effects, block file,
// atomic commit with its journal, header index, torrent, height and rewards.
#include "store/save_block.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/number.hpp"
#include "chain/address.hpp"
#include "store/apply_effects.hpp"
#include "store/asset_ids.hpp"
#include "store/balance_sheet.hpp"
#include "store/block_undo_record.hpp"
#include "store/chain_height.hpp"
#include "store/chain_state.hpp"
#include "store/chain_trees.hpp"
#include "store/dead_rows.hpp"
#include "store/file_io.hpp"
#include "store/header_index.hpp"
#include "store/save_journal.hpp"
#include "store/store_fault.hpp"
#include "store/txid_lookup.hpp"
#include "store/undo_journal.hpp"

namespace tarnwickfell::store {

namespace {

constexpr std::uint32_t kTargetBlockSeconds = 15;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::optional<std::string> ask(const SaveContext& ctx, SaveStep step) {
  return ctx.step_hook ? ctx.step_hook(step) : std::nullopt;
}

Result<void> journal_balance(SaveJournal& journal, const ChainState& state, std::string_view address,
                             std::string_view coin) {
  auto file = balance_target(state, address, coin);
  if (!file) return {};
  return journal.record_balance_file(*file);
}

// Why the commit of a block's effects failed: the failing effect's text and,
// when the store refused one selected row's effect without a fault of its
// own media, that row's place in the selection.
struct CommitFailure {
  std::string text;
  std::optional<std::size_t> row;
};

// The selected row whose staged effects hold effect `index`; none for the
// block's own transactions and the governance tally.
std::optional<std::size_t> row_of_effect(const std::vector<std::pair<std::size_t, std::size_t>>& rows,
                                         std::size_t index) {
  auto after = std::upper_bound(rows.begin(), rows.end(), index,
                                [](std::size_t i, const std::pair<std::size_t, std::size_t>& r) { return i < r.first; });
  if (after == rows.begin()) return std::nullopt;
  const auto& range = *std::prev(after);
  if (index >= range.second) return std::nullopt;
  return static_cast<std::size_t>(std::prev(after) - rows.begin());
}

// The commit of the effects list, each balance file journaled before its
// first write; on failure the effects applied so far are undone.
std::expected<UndoJournal, CommitFailure> commit_journaled(const StagedBlock& staged, const ChainState& state,
                                                           SaveJournal& journal, const SaveContext& ctx) {
  const PendingEffects& effects = staged.effects;
  // The files the balance effects will write, as they resolve before the
  // block, journaled in one flush; a file that resolves differently by the
  // time its effect applies (a vanity name registered earlier in the block)
  // is journaled on its own just before its write.
  std::vector<std::filesystem::path> files;
  for (const PendingEffect& effect : effects)
    if (const auto* b = std::get_if<pending::Balance>(&effect))
      if (auto file = balance_target(state, b->address, b->coin)) files.push_back(std::move(*file));
  if (auto j = journal.record_balance_files(files); !j) return std::unexpected(CommitFailure{j.error(), {}});
  UndoJournal applied;
  applied.reserve(effects.size());
  for (std::size_t i = 0; i < effects.size(); ++i) {
    const PendingEffect& effect = effects[i];
    CommitFailure failure;
    if (const auto* b = std::get_if<pending::Balance>(&effect)) {
      if (auto j = journal_balance(journal, state, b->address, b->coin); !j) failure.text = j.error();
    }
    if (failure.text.empty()) {
      const StoreFaultWatch watch;
      auto entry = apply_pending_effect(state, effect);
      if (entry) {
        push_applied_effect(applied, std::move(*entry));
        if (auto fault = ask(ctx, SaveStep::EffectApplied)) failure.text = *fault;
        else continue;
      } else {
        failure.text = entry.error();
        if (!watch.tripped()) failure.row = row_of_effect(staged.row_effects, i);
      }
    }
    if (auto r = rollback_applied_effects(applied, state); !r)
      base::log_error(kPendingEffectsLogTarget, "Failed to roll back partial block effects: {}", r.error());
    return std::unexpected(std::move(failure));
  }
  return applied;
}

// Finishes or takes back a save that did not end: its process died, or its
// flush or journal removal failed. The marks it made go back to pending
// through this save's mempool.
Result<void> recover_before_save(const SaveContext& ctx) {
  RecoveryMempool hooks;
  hooks.unmark_rows = [&ctx](const std::vector<RowMark>& marks) -> Result<void> {
    std::vector<SelectedRecord> rows;
    rows.reserve(marks.size());
    for (const RowMark& m : marks) rows.push_back(SelectedRecord{m.table, m.id, {}});
    return ctx.mempool->unmark_rows_processed_by_id(rows);
  };
  hooks.unmark_signatures = [&ctx](const std::vector<std::string>& signatures) -> Result<void> {
    return ctx.mempool->unmark_rows_processed_by_signature(signatures);
  };
  auto outcome = recover_interrupted_save(ctx.db, ctx.balance_root, hooks);
  if (!outcome) return fail("Failed to recover the interrupted block save: " + outcome.error());
  if (outcome->kind == RecoveryOutcome::Kind::Completed)
    base::log_info(kSaveLogTarget, "Interrupted save of block {} was complete; its journal is removed",
                   outcome->height);
  else if (outcome->kind == RecoveryOutcome::Kind::TakenBack)
    base::log_info(kSaveLogTarget, "Interrupted save of block {} taken back", outcome->height);
  return {};
}

// The 83 header bytes of the block record.
Result<Bytes> header_bytes(const chain::VrfBlock& header) {
  const chain::UnminedBlock& u = header.unmined_block;
  auto miner = chain::parse_short_address(u.miner);
  if (!miner) return fail("Invalid short miner address");
  auto previous = base::hex_decode(u.previous_hash);
  if (!previous) return fail(previous.error());
  if (previous->size() != 32) return fail("Invalid previous hash length");
  Bytes out;
  out.reserve(chain::kEmptyBlockSize);
  base::ByteWriter w(out);
  w.put_le<std::uint32_t>(u.timestamp);
  w.put_bytes(*miner);
  w.put_bytes(*previous);
  w.put_le<std::uint64_t>(u.next_block_difficulty);
  w.put_u8(u.nonce);
  w.put_le<base::u128>(header.vrf);
  return out;
}

// The block file under its temporary name, in one or two writes (the block's
// own bytes, then the selected mempool records), then moved into place.
Result<void> write_block(const std::filesystem::path& path, ByteView buffer, const std::vector<SelectedRecord>& selected) {
  Bytes joined;
  std::size_t total = 0;
  for (const auto& s : selected) total += s.original.size();
  joined.reserve(total);
  for (const auto& s : selected) joined.insert(joined.end(), s.original.begin(), s.original.end());
  return write_file_in_parts(path, {buffer, joined});
}

// The tip's block hash: cached, else from the stored header of height h0.
Result<std::string> tip_hash(const SaveContext& ctx, std::uint32_t h0) {
  if (auto cached = ctx.peers->chain_state_cached_value(h0)) return *cached;
  auto header = unpack_header(ctx.blocks, h0);
  if (!header) return fail(header.error());
  return chain::compute_block_hash(*header);
}

void log_difficulty(const SaveContext& ctx, std::uint32_t n, std::uint32_t time, std::uint64_t current,
                    std::uint64_t next) {
  if (auto anchor = ctx.peers->block_time_averages()) {
    std::uint32_t elapsed = time > anchor->timestamp ? time - anchor->timestamp : 0;
    std::uint64_t blocks = n > anchor->height ? n - anchor->height : 0;
    std::uint64_t expected64 = blocks * kTargetBlockSeconds;
    std::uint32_t expected = expected64 > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(expected64);
    std::int64_t error = static_cast<std::int64_t>(elapsed) - static_cast<std::int64_t>(expected);
    base::log_info(kSaveLogTarget,
                   "[difficulty] saved_block={} timestamp={} target_seconds=15 anchor_height={} elapsed_seconds={} "
                   "expected_seconds={} error_seconds={} anchor_difficulty={} current_difficulty={} new_difficulty={}",
                   n, time, anchor->height, elapsed, expected, error, anchor->difficulty, current, next);
  } else {
    base::log_info(kSaveLogTarget,
                   "[difficulty] saved_block={} timestamp={} current_difficulty={} new_difficulty={} "
                   "asert_anchor=missing",
                   n, time, current, next);
  }
}

// Whether a selected loan payment or collateral claim names a loan contract
// that is on chain; other kinds need none. A contract that is not stored, or
// a stored record of another kind, makes the row unstageable; a store that
// cannot answer fails the save.
Result<bool> contract_on_chain(const SaveContext& ctx, const chain::BlockTransaction& tx) {
  const std::string* contract_hash = nullptr;
  if (const auto* payment = std::get_if<chain::ContractPaymentTransaction>(&tx)) contract_hash = &payment->contract_hash;
  if (const auto* claim = std::get_if<chain::CollateralClaimTransaction>(&tx)) contract_hash = &claim->contract_hash;
  if (!contract_hash) return true;
  auto key = base::hex_decode(*contract_hash);
  if (!key) return false;
  auto found = transaction_by_txid(ctx.db, ctx.blocks, *key);
  if (!found) {
    if (found.error().failure == TxLookupFailure::KeyNotFound) return false;
    return fail("Loan contract lookup failed: " + found.error().detail);
  }
  return !found->empty() && (*found)[0] == chain::type_code(chain::TransactionKind::LoanContract);
}

// The transaction id of a row's record, for the log; "?" when it does not decode.
std::string row_txid(const SelectedRecord& s) {
  if (s.original.empty()) return "?";
  auto tx = chain::decode_transaction(s.original[0], ByteView(s.original).subspan(1));
  return tx ? chain::transaction_hash(*tx) : std::string("?");
}

// Logs a row left out of a mined block, naming its transaction and why.
void log_left_out(const SelectedRecord& s, std::string_view why) {
  base::log_warn(kSaveLogTarget, "[mempool] left out selected {} row {} (transaction {}): {}", s.kind, s.id,
                 row_txid(s), why);
}

// Stages the selected mempool records behind the block's own, numbering on,
// each only once the chain-state check admits it. A row that can never be
// staged (no record, undecodable, not re-encoding to its record, refused by
// the store's recording, or a loan payment or claim whose contract is not on
// chain) or that the check refuses is left out of the block and deleted from
// the mempool, so it cannot fail every later block; a deferred row is left
// out and stays pending for the next block. Any other failure fails the save.
Result<void> stage_selected(const SaveContext& ctx, const RecordContext& rctx, SelectedBlockCheck& check,
                            StagedBlock& staged, RecordCounter& counter) {
  std::vector<SelectedRecord>& selected = staged.selected;
  PendingEffects& effects = staged.effects;
  Bytes scratch;
  std::vector<SelectedRecord> kept;
  std::vector<SelectedRecord> unstageable;
  std::vector<DroppedRow> reasons;
  kept.reserve(selected.size());
  auto drop = [&](SelectedRecord& s, std::string_view why) {
    log_left_out(s, why);
    reasons.push_back({row_txid(s), std::string(why)});
    unstageable.push_back(std::move(s));
  };
  for (SelectedRecord& s : selected) {
    if (s.original.empty()) {
      drop(s, "it has no record");
      continue;
    }
    auto tx = chain::decode_transaction(s.original[0], ByteView(s.original).subspan(1));
    if (!tx) {
      drop(s, tx.error());
      continue;
    }
    auto on_chain = contract_on_chain(ctx, *tx);
    if (!on_chain) return fail(on_chain.error());
    if (!*on_chain) {
      drop(s, "its loan contract is not on chain");
      continue;
    }
    std::lock_guard lock(counter.mutex);
    const std::size_t effects_before = effects.size();
    std::uint64_t index = ++counter.value;
    scratch.clear();
    // The file gets the row's own bytes; the staged effects must describe exactly those.
    auto leave_out = [&] {
      effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(effects_before), effects.end());
      --counter.value;
    };
    {
      const StoreFaultWatch watch;
      if (auto r = record_transaction(rctx, *tx, index, scratch, effects); !r) {
        if (watch.tripped()) return r;
        leave_out();
        drop(s, r.error());
        continue;
      }
    }
    if (scratch != s.original) {
      leave_out();
      drop(s, "it does not re-encode to its stored record");
      continue;
    }
    SelectedRowVerdict verdict = check.judge(*tx, s.original);
    if (verdict.kind == SelectedRowVerdict::Kind::Refused) {
      leave_out();
      drop(s, verdict.reason);
      continue;
    }
    if (verdict.kind == SelectedRowVerdict::Kind::Deferred) {
      leave_out();
      base::log_info(kSaveLogTarget, "[mempool] selected {} row {} waits for a later block: {}", s.kind, s.id,
                     verdict.reason);
      continue;
    }
    staged.row_effects.emplace_back(effects_before, effects.size());
    if (auto signature = chain::transaction_signature(*tx); signature && !signature->empty())
      staged.selected_signatures.push_back(std::move(*signature));
    staged.selected_txids.push_back(chain::transaction_hash(*tx));
    kept.push_back(std::move(s));
  }
  selected = std::move(kept);
  if (!unstageable.empty()) {
    if (auto r = ctx.mempool->remove_unstageable_rows(unstageable); !r)
      base::log_error(kSaveLogTarget, "[mempool] failed to remove unstageable rows: {}", r.error());
    else
      ctx.mempool->record_dropped(rctx.height, reasons);
  }
  return {};
}

// After a block from a peer (a node that does not mine never selects rows
// at all): the pending rows a next block would take first, and a window of
// those further down, are judged alone against the new chain state as the
// next block will judge them, and those that can never be mined are
// deleted, each logged with its reason, so they neither wait for ever nor
// hold their payer's funds for the submissions that come after. A sync
// sweeps after its recent blocks and once a while (save_block.hpp).
void drop_dead_rows(const SaveContext& ctx, const chain::BlockRecord& block, std::uint32_t n) {
  if (!ctx.selected_check) return;
  const std::uint32_t now =
      ctx.clock ? ctx.clock()
                : static_cast<std::uint32_t>(
                      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                          .count());
  if (ctx.peers->node_mode() == NodeMode::Syncing) {
    const std::uint32_t time = block.header.unmined_block.timestamp;
    const bool recent = time >= now || now - time <= kSyncSweepAge;
    const bool due = !ctx.dead_rows || now - ctx.dead_rows->last_sync_sweep >= kSyncSweepEvery ||
                     now < ctx.dead_rows->last_sync_sweep;
    if (!recent && !due) return;
    if (ctx.dead_rows) ctx.dead_rows->last_sync_sweep = now;
  }
  auto swept = sweep_after_block(*ctx.mempool, *ctx.selected_check, block.header, n, now, ctx.dead_rows,
                                 [](std::string_view line) { base::log_info(kSaveLogTarget, "{}", line); });
  if (!swept) base::log_warn(kSaveLogTarget, "[mempool] pending rows not judged again after block {}: {}", n, swept.error());
}

}  // namespace

std::optional<std::filesystem::path> balance_target(const ChainState& state, std::string_view address,
                                                    std::string_view coin) {
  auto wallet = chain::resolve_wallet_address(StoreChainTrees(state.db), address);
  if (!wallet) return std::nullopt;
  std::string who = wallet->has_value() ? **wallet : std::string(address);
  return state.balance_sheet().balance_file_path(who, coin);
}

Result<StagedBlock> stage_block(Bytes header_and_proof, const chain::BlockRecord& block, const SaveContext& ctx,
                                std::uint32_t n, std::uint32_t time, bool discovered,
                                const std::vector<SelectedRecord>& left_out) {
  const chain::UnminedBlock& unmined = block.header.unmined_block;
  // The block's own transactions.
  RecordContext rctx{ctx.db, ctx.blocks, unmined.miner, n, unmined.timestamp, ctx.peers};
  StagedBlock staged;
  RecordCounter counter;
  auto bytes = record_block_transactions(std::move(header_and_proof), rctx, block.transactions, counter,
                                         staged.effects);
  if (!bytes) return fail(bytes.error());
  staged.bytes = std::move(*bytes);
  // A mined block's further transactions from the mempool, checked against
  // the chain state and the block so far.
  if (!discovered) {
    if (!ctx.selected_check) return fail(std::string(kNoSelectedCheck));
    auto rows = ctx.mempool->select_mempool_transactions(kMempoolSelectionLimit);
    if (!rows) return fail(rows.error());
    staged.selected = std::move(*rows);
    std::erase_if(staged.selected, [&](const SelectedRecord& s) {
      return std::any_of(left_out.begin(), left_out.end(),
                         [&](const SelectedRecord& o) { return o.id == s.id && o.kind == s.kind; });
    });
    auto check = ctx.selected_check->begin_block(block, n, staged.selected);
    if (!check) return fail(check.error());
    if (auto r = stage_selected(ctx, rctx, **check, staged, counter); !r) return fail(r.error());
  }
  // The governance tally, staged after every transaction of the block so
  // that the miner and its peers finish votes alike.
  push_vote_effect(staged.effects, ctx.peers->list_network_nodes(), std::uint64_t{time} * 1000, n);
  staged.records = counter.value;
  return staged;
}

std::vector<ImmatureReward> ImmatureRewardWindow::snapshot() {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void ImmatureRewardWindow::replace(std::vector<ImmatureReward> entries) {
  std::lock_guard lock(mutex_);
  entries_.assign(entries.begin(), entries.end());
}

void ImmatureRewardWindow::remove_height(std::uint32_t height) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const ImmatureReward& r) { return r.height == height; });
}

std::string format_time_hms(std::uint32_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return "invalid-time";
  char buf[16];
  if (std::strftime(buf, sizeof buf, "%H:%M:%S", &tm) == 0) return "invalid-time";
  return buf;
}

void remove_height_torrent_files(const std::filesystem::path& torrent_folder, std::uint32_t height) {
  if (torrent_folder.empty()) return;
  const std::string h = std::to_string(height);
  (void)::unlink((torrent_folder / (h + ".torrent")).c_str());
  (void)::unlink((torrent_folder / (h + ".torrent.tmp")).c_str());
}

std::optional<std::uint32_t> snapshot_tree_check(const Store& db) {
  auto v = db.default_tree().get(base::as_bytes(std::string_view("snapshot")));
  if (!v || !*v) return std::nullopt;
  std::string text((*v)->begin(), (*v)->end());
  auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto height = base::parse_integer<std::uint32_t>(std::string_view(text).substr(0, colon));
  if (!height) return std::nullopt;
  return *height;
}

namespace {
// The signatures (each transaction's mempool key) and txids of what a block
// holds: its own transactions and, for a mined block, then the selected rows
// as their staging decoded them.
struct HeldTransactions {
  std::vector<std::string> signatures;
  std::vector<std::string> txids;
};
HeldTransactions held_transactions(const chain::BlockRecord& block, const StagedBlock& staged) {
  HeldTransactions out;
  for (const auto& tx : block.transactions) {
    if (auto signature = chain::transaction_signature(tx); signature && !signature->empty())
      out.signatures.push_back(std::move(*signature));
    out.txids.push_back(chain::transaction_hash(tx));
  }
  out.signatures.insert(out.signatures.end(), staged.selected_signatures.begin(), staged.selected_signatures.end());
  out.txids.insert(out.txids.end(), staged.selected_txids.begin(), staged.selected_txids.end());
  return out;
}
}  // namespace

Result<void> save_block(const chain::BlockRecord& block, const SaveContext& ctx, std::string_view block_hash,
                        std::span<const std::string> signatures, std::uint32_t time, bool discovered,
                        bool allow_during_reorganization) {
  // One save at a time.
  std::unique_lock save_lock(*ctx.save_lock);
  const chain::UnminedBlock& unmined = block.header.unmined_block;

  // Genesis test and mode guards.
  const bool genesis_missing = !block_file_exists(ctx.blocks, 0);
  const NodeMode mode = ctx.peers->node_mode();
  if (discovered) {
    if (mode == NodeMode::Reorganizing && !allow_during_reorganization)
      return fail("Cannot save discovered block while reorganizing.");
  } else {
    if (mode == NodeMode::Reorganizing) return fail("Cannot save mined block while reorganizing.");
    if (mode == NodeMode::Syncing) return fail("Cannot save mined block while syncing.");
    if (!ctx.peers->mining_running()) return fail("Cannot save mined block when mining is not running.");
    if (!genesis_missing && mode != NodeMode::Normal) return fail("Cannot save mined block outside normal node mode.");
    if (!ctx.selected_check) return fail(std::string(kNoSelectedCheck));
  }

  // Header and miner proof bytes.
  auto buffer = header_bytes(block.header);
  if (!buffer) return fail(buffer.error());
  Bytes header(buffer->begin(), buffer->end());
  auto proof = base::hex_decode(block.miner_proof);
  if (!proof) return fail("Invalid miner proof encoding while saving block");
  if (proof->size() != chain::kMinerProofSize) return fail("Invalid miner proof length while saving block");
  buffer->insert(buffer->end(), proof->begin(), proof->end());

  // A save interrupted earlier is finished or taken back before this one
  // reads the chain state.
  if (auto r = recover_before_save(ctx); !r) return fail(r.error());

  // The stored height and the tip check.
  auto h0 = get_block_height(ctx.db);
  if (!h0) return fail(h0.error());
  if (*h0 != 0) {
    auto tip = tip_hash(ctx, *h0);
    if (!tip) return fail(tip.error());
    if (*tip != unmined.previous_hash) {
      if (discovered) {
        base::log_error(kSaveLogTarget,
                        "Discovered block rejected: previous hash mismatch. current_height={} current_tip_hash={} "
                        "candidate_previous_hash={}",
                        *h0, *tip, unmined.previous_hash);
        return fail("Incorrect previous_block_hash.");
      }
      return fail("Stale mining candidate: current chain tip changed before save. current_height=" +
                  std::to_string(*h0));
    }
  }

  // The new height.
  std::uint32_t n = 0;
  if (!genesis_missing) {
    auto h = get_block_height(ctx.db);
    if (!h) return fail(h.error());
    if (*h == UINT32_MAX) return fail("Chain height overflowed u32");
    n = *h + 1;
  }

  // Difficulty log.
  std::uint64_t current_difficulty = kGenesisDifficulty;
  if (n != 0) {
    if (auto cached = ctx.peers->chain_state_cached_record(n - 1)) {
      current_difficulty = cached->unmined_block.next_block_difficulty;
    } else {
      auto tip = unpack_header(ctx.blocks, n - 1);
      if (!tip) return fail(tip.error());
      current_difficulty = tip->unmined_block.next_block_difficulty;
    }
    log_difficulty(ctx, n, time, current_difficulty, unmined.next_block_difficulty);
  }

  // The reward entry.
  std::optional<ImmatureReward> reward;
  for (std::size_t i = 0; i < block.transactions.size(); ++i) {
    const auto* rewards = std::get_if<chain::RewardsTransaction>(&block.transactions[i]);
    if (!rewards) continue;
    auto hash = base::hex_decode(chain::rewards_tx_hash(*rewards));
    if (!hash) return fail("Error decoding saved reward txid key: " + hash.error());
    if (hash->size() != 32) return fail("Error decoding saved reward txid key: Invalid string length");
    if (i + 1 > UINT32_MAX) return fail("Reward transaction index overflowed");
    ImmatureReward entry;
    entry.miner = unmined.miner;
    std::copy(hash->begin(), hash->end(), entry.tx_hash.begin());
    entry.value = rewards->value;
    entry.height = n;
    entry.position = static_cast<std::uint32_t>(i + 1);
    reward = std::move(entry);
    break;
  }

  // The block file's path.
  auto next = next_block_path(ctx.db, ctx.blocks, current_difficulty);
  if (!next) return fail(next.error());

  // Every effect of the block staged, the block file written and the effects
  // applied in the database unit. When the store refuses a selected row's
  // effect, everything is taken back, the row is left out and removed, and
  // the block is staged again without it: each round leaves out one more row,
  // so the rounds end.
  const ChainState state{ctx.db, ctx.blocks, ctx.balance_root};
  std::vector<SelectedRecord> left_out;
  std::optional<StagedBlock> staged;
  std::optional<SaveJournal> journal;
  std::optional<AtomicUnit> unit;
  std::optional<DeferredBalanceFlush> deferred_flush;
  UndoJournal applied;
  SaveIntent intent;
  for (;;) {
    auto attempt = stage_block(*buffer, block, ctx, n, time, discovered, left_out);
    if (!attempt) return fail(attempt.error());
    staged = std::move(*attempt);

    // Journal, then the block file.
    if (auto fault = ask(ctx, SaveStep::BlockFile)) return fail(*fault);
    auto sequence = read_save_sequence(ctx.db);
    if (!sequence) return fail(sequence.error());
    intent = SaveIntent{n, *sequence + 1, next->path, ctx.torrent_folder};
    auto begun = SaveJournal::begin(save_journal_path(ctx.db), intent);
    if (!begun) return fail(begun.error());
    journal.emplace(std::move(*begun));
    if (auto w = write_block(next->path, staged->bytes, staged->selected); !w) {
      (void)journal->finish();
      return fail(w.error());
    }

    // From here on a failure takes everything back.
    auto opened = ctx.db.begin_atomic_unit();
    if (!opened) {
      (void)::unlink(next->path.c_str());
      (void)journal->finish();
      return fail(opened.error());
    }
    unit.emplace(std::move(*opened));

    // Balance files are flushed once, at the commit point, not after every
    // update: until then the journal holds their prior bytes.
    deferred_flush.emplace();

    // Apply the staged effects.
    std::expected<UndoJournal, CommitFailure> committed = std::unexpected(CommitFailure{});
    if (auto fault = ask(ctx, SaveStep::EffectsCommit)) committed = std::unexpected(CommitFailure{*fault, {}});
    else committed = commit_journaled(*staged, state, *journal, ctx);
    if (committed) {
      applied = std::move(*committed);
      break;
    }
    CommitFailure failure = std::move(committed.error());
    deferred_flush.reset();
    unit->abort();
    unit.reset();
    (void)::unlink(next->path.c_str());
    if (auto r = journal->restore_balance_files(ctx.balance_root); !r) {
      base::log_error(kSaveLogTarget, "Failed to restore balance files after a failed save: {}", r.error());
      return fail(std::move(failure.text));
    }
    (void)journal->finish();
    journal.reset();
    if (discovered || !failure.row) return fail(std::move(failure.text));
    SelectedRecord& refused = staged->selected[*failure.row];
    log_left_out(refused, failure.text);
    if (auto r = ctx.mempool->remove_unstageable_rows({refused}); !r)
      base::log_error(kSaveLogTarget, "[mempool] failed to remove a left-out row: {}", r.error());
    left_out.push_back(std::move(refused));
  }
  const std::vector<SelectedRecord>& selected = staged->selected;
  if (!left_out.empty())
    base::log_info(kSaveLogTarget, "[mempool] block {} staged again without {} row(s) the store refused", n,
                   left_out.size());

  bool marked = false;
  // The balance files go back to their journaled bytes; the journal goes only
  // when they did, else the recovery before the next save tries again.
  auto close_journal = [&] {
    if (auto r = journal->restore_balance_files(ctx.balance_root); !r) {
      base::log_error(kSaveLogTarget, "Failed to restore balance files after a failed save: {}", r.error());
      return;
    }
    (void)journal->finish();
  };
  auto undo = [&](std::string failure, bool torrent_files) -> Result<void> {
    if (marked) {
      if (discovered) (void)ctx.mempool->unmark_rows_processed_by_signature(signatures);
      else (void)ctx.mempool->unmark_rows_processed_by_id(selected);
    }
    if (torrent_files) {
      remove_block_header(ctx.db, n, block_hash);
      remove_height_torrent_files(ctx.torrent_folder, n);
    }
    if (auto r = rollback_applied_effects(applied, state); !r)
      base::log_error(kSaveLogTarget, "Failed to roll back block effects: {}", r.error());
    unit->abort();
    (void)::unlink(next->path.c_str());
    close_journal();
    return fail(std::move(failure));
  };

  // Mark the block's mempool rows.
  if (auto fault = ask(ctx, SaveStep::Marking)) return undo(*fault, false);
  Result<void> mark{};
  if (discovered) {
    if (!signatures.empty()) {
      std::vector<std::string> marks(signatures.begin(), signatures.end());
      if (auto j = journal->record_signature_marks(marks); !j) return undo(j.error(), false);
      marked = true;
      mark = ctx.mempool->mark_rows_processed_by_signature(n, signatures);
    }
  } else if (!selected.empty()) {
    std::vector<RowMark> marks;
    marks.reserve(selected.size());
    for (const auto& s : selected) marks.push_back(RowMark{s.kind, s.id});
    if (auto j = journal->record_row_marks(marks); !j) return undo(j.error(), false);
    marked = true;
    mark = ctx.mempool->mark_rows_processed_by_id(selected, n);
  }
  if (!mark) return undo(mark.error(), false);

  // Header index.
  if (auto fault = ask(ctx, SaveStep::HeaderIndex)) return undo(*fault, false);
  if (auto r = store_block_header(ctx.db, n, header, block_hash); !r) return undo(r.error(), false);

  // Torrent: built from the block file itself for every block, a discovered
  // one saved while syncing too, so the canonical record never carries a
  // peer's unchecked header values.
  if (auto fault = ask(ctx, SaveStep::Torrent)) return undo(*fault, true);
  std::optional<chain::Torrent> torrent;
  {
    auto t = ctx.torrents->create_torrent_metadata(next->path, unmined.miner, block_hash, unmined.previous_hash,
                                                   next->difficulty, n, time);
    if (!t) return undo(t.error(), true);
    torrent = std::move(*t);
  }

  // Height, and the save sequence that marks the unit as this save's.
  if (auto fault = ask(ctx, SaveStep::Height)) return undo(*fault, true);
  if (n != 0)
    if (auto r = increase_chain_height(ctx.db); !r) return undo(r.error(), true);
  if (auto r = write_save_sequence(ctx.db, intent.sequence); !r) return undo(r.error(), true);

  // The reward leaving the window is finalized inside the unit; a failure
  // keeps it in the window for the next save to finalize.
  std::unique_lock window_lock(ctx.rewards->mutex(), std::defer_lock);
  bool finalized = false;
  std::deque<ImmatureReward> window_before;
  UndoJournal finalization;
  if (reward) {
    window_lock.lock();
    auto& entries = ctx.rewards->entries();
    window_before = entries;
    std::erase_if(entries, [&](const ImmatureReward& r) { return r.height == n; });
    entries.push_back(*reward);
    if (entries.size() > kImmatureRewardWindowSize) {
      const ImmatureReward& oldest = entries.front();
      Result<void> r = journal_balance(*journal, state, oldest.miner, base_coin_ticker());
      if (r) r = rewards_index(state, oldest, &finalization);
      if (r) finalized = true;
      else
        base::log_error(kSaveLogTarget, "Failed to update immature reward window for block {}: {}", n, r.error());
    }
  }
  auto restore_window = [&] {
    if (reward) ctx.rewards->entries() = std::move(window_before);
  };

  // The block's undo record: what the unit changed, and the reward that
  // leaves the window, so that an undo puts both back.
  const ImmatureReward* leaving = finalized ? &ctx.rewards->entries().front() : nullptr;
  if (auto r = write_block_undo_record(ctx.db, n, encode_block_undo_record(applied, leaving, finalization)); !r) {
    restore_window();
    return undo(r.error(), true);
  }

  // The commit point: one transaction for the whole key-value part, flushed.
  if (auto fault = ask(ctx, SaveStep::UnitCommit)) {
    restore_window();
    return undo(*fault, true);
  }
  if (auto r = deferred_flush->flush(); !r) {
    restore_window();
    return undo(r.error(), true);
  }
  deferred_flush.reset();
  if (auto r = unit->commit(); !r) {
    restore_window();
    return undo(r.error(), true);
  }
  if (finalized) ctx.rewards->entries().pop_front();
  if (window_lock.owns_lock()) window_lock.unlock();
  // The block is in only once the unit is on disk. When the flush fails the
  // journal stays: whether the unit reached the disk is decided by the
  // recovery before the next save or at the next start, from the save
  // sequence on disk.
  if (auto r = ctx.db.flush(); !r) return fail("Failed to flush the chain database after saving block " +
                                              std::to_string(n) + ": " + r.error());
  (void)ask(ctx, SaveStep::Committed);
  if (auto r = journal->finish(); !r)
    base::log_error(kSaveLogTarget, "Failed to remove the save journal of block {}: {}", n, r.error());
  // The block is saved: only now is it announced in the log.
  const std::string hms = format_time_hms(time);
  if (n != 0)
    base::log_info(kSaveLogTarget, "{} {} at {}", discovered ? "New block discovered" : "New block mined", n, hms);
  else
    base::log_info(kSaveLogTarget, "{} {} at {}", discovered ? "Genesis block discovered" : "Genesis block mined", n,
                   hms);

  // The marking above covers the rows that were pending when the block was
  // verified (a discovered block) or the rows selected for it (a mined one).
  // A submission checked against the chain before the commit may have
  // inserted a row since: mark every row of a transaction the block holds
  // once more, now that every later check finds the block's txids (a
  // submission settles its own row when it finds one). A copy of one of
  // them signed again (its own signature, the same txid) can never be mined
  // now: its pending row is marked by the txid.
  {
    const HeldTransactions held = held_transactions(block, *staged);
    if (!held.signatures.empty())
      if (auto r = ctx.mempool->mark_rows_processed_by_signature(n, held.signatures); !r)
        base::log_warn(kSaveLogTarget, "[mempool] marking block {}'s rows again after its commit failed: {}", n,
                       r.error());
    if (!held.txids.empty())
      if (auto r = ctx.mempool->mark_pending_rows_processed_by_txid(n, held.txids); !r)
        base::log_warn(kSaveLogTarget, "[mempool] marking the rows of block {}'s txids after its commit failed: {}", n,
                       r.error());
  }

  // Snapshot step.
  ctx.rollback->snapshot_check(n);
  if (n != 0) {
    if (auto s = snapshot_tree_check(ctx.db)) {
      ctx.torrents->prune_cached_torrents(*s);
      ctx.peers->prune_torrent_status(*s);
      ctx.torrents->prune_staged_torrents(*s);
    }
  }
  // Announcement.
  if (torrent && !(discovered && ctx.peers->node_mode() == NodeMode::Syncing))
    ctx.torrents->announce_torrent(*torrent, n);
  // Chain-state cache.
  if (auto record = chain::unpack_block_header(header)) ctx.peers->chain_state_store(*record, block_hash, n);
  else base::log_error(kSaveLogTarget, "Failed to cache saved block header: {}", record.error());
  // Mined count.
  if (auto h = get_block_height(ctx.db); h && *h > *h0) ctx.peers->increment_mined_count(unmined.miner);
  // Mempool follow-up.
  if (discovered) drop_dead_rows(ctx, block, n);
  ctx.mempool->mempool_processing_task(n);
  return {};
}

}  // namespace tarnwickfell::store
