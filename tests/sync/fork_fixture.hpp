// A saved chain of wide-difficulty blocks with the real block undo over it,
// and scripted stand-ins for the block torrents (not built yet) and for the
// header judge, for the fork repair and block sync tests.
#pragma once
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <map>

#include "base/hex.hpp"
#include "rollback/undo_fixture.hpp"
#include "store/block_file.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "support/recording_reputation.hpp"
#include "sync/chain_undo.hpp"
#include "sync/competing_chain.hpp"
#include "sync/failure_classes.hpp"
#include "sync/fork_repair.hpp"
#include "sync/snapshot.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::sync::testing {

using store::save_test::kMiner;
using store::save_test::proof_hex;

constexpr std::uint64_t kWide = std::uint64_t{1} << 63;
constexpr std::uint32_t kT0 = 1'700'000'000;

template <class T>
inline T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

inline base::Bytes bytes_of(const chain::BlockRecord& b) { return *chain::block_to_bytes(b); }

inline chain::Torrent torrent_of(const chain::BlockRecord& b, std::uint64_t threshold) {
  const auto& u = b.header.unmined_block;
  return *chain::build_torrent(bytes_of(b), u.miner, chain::compute_block_hash(b.header), u.previous_hash, threshold,
                               u.timestamp);
}

// Blocks 0 .. n - 1 of a chain whose every block allows any hash.
inline std::vector<chain::BlockRecord> wide_chain(int n, std::uint8_t nonce = 3) {
  std::vector<chain::BlockRecord> out;
  for (int h = 0; h < n; ++h) {
    const std::string prev = h == 0 ? std::string(64, '0') : chain::compute_block_hash(out.back().header);
    chain::BlockRecord b;
    b.header = chain::new_vrf_block(
        chain::new_unmined_block(kMiner, prev, kWide, kT0 + 20 * static_cast<std::uint32_t>(h), nonce));
    b.miner_proof = proof_hex();
    out.push_back(b);
  }
  return out;
}

// The block torrents as fork repair sees them: the local records, the
// peer's records, the candidates' bytes and the staging folder.
struct ScriptedTorrents final : ForkTorrents {
  std::map<std::uint32_t, chain::Torrent> local;
  std::map<std::uint32_t, chain::Torrent> remote;
  std::map<std::string, base::Bytes> blocks;  // info hash -> block bytes the peers hold
  std::map<std::string, std::string> download_errors;
  // Errors of the full download of a candidate alone (from any peer), where
  // the sync peer's own header answer may still come.
  std::map<std::string, std::string> candidate_errors;
  std::vector<std::pair<StagedEntry, base::Bytes>> staged;
  std::vector<std::uint32_t> remote_asked;
  std::vector<std::pair<std::uint32_t, std::string>> fetched, cleared;
  std::function<Result<void>(const base::Bytes&)> save;  // saves fetched bytes
  // Runs as a fetch begins (what else happens to the chain while it waits).
  std::function<void(std::uint32_t)> on_fetch;
  // Runs when the peer refuses a block or header it does not hold (a peer
  // that moves to another branch meanwhile).
  std::function<void(std::uint32_t)> on_refusal;

  Result<chain::Torrent> local_torrent(std::uint32_t h) override {
    if (!local.contains(h)) return std::unexpected(std::string("Failed to load torrent"));
    return local.at(h);
  }
  // Runs as the peer is asked a record (a peer slow to answer, or one that
  // moves to another branch meanwhile).
  std::function<void(std::uint32_t)> on_remote;
  // The peer's answer instead of a record, by height.
  std::map<std::uint32_t, std::string> remote_errors;
  // The peers followed (a queued recheck's announcer), and the one each
  // record was asked of.
  std::vector<std::string> followed, remote_asked_of;
  std::string following;
  void follow(peers::PeerLink link) override {
    following = link.peer;
    followed.push_back(link.peer);
  }
  asio::awaitable<Result<chain::Torrent>> remote_torrent(std::uint32_t h) override {
    remote_asked.push_back(h);
    remote_asked_of.push_back(following);
    if (on_remote) on_remote(h);
    if (auto e = remote_errors.find(h); e != remote_errors.end()) co_return std::unexpected(e->second);
    if (!remote.contains(h)) co_return std::unexpected("No torrent response received for height " + std::to_string(h));
    co_return remote.at(h);
  }
  asio::awaitable<Result<void>> fetch_and_save(std::uint32_t h, const chain::Torrent& t, bool, bool) override {
    fetched.emplace_back(h, t.info.info_hash);
    if (on_fetch) on_fetch(h);
    if (auto e = download_errors.find(t.info.info_hash); e != download_errors.end())
      co_return std::unexpected(e->second);
    if (!blocks.contains(t.info.info_hash)) co_return std::unexpected(std::string("No available peer could provide remaining pieces"));
    co_return save(blocks.at(t.info.info_hash));
  }
  asio::awaitable<Result<base::Bytes>> download_candidate(std::uint32_t h, const chain::Torrent& t, bool) override {
    for (const auto* errors : {&candidate_errors, &download_errors})
      if (auto e = errors->find(t.info.info_hash); e != errors->end()) co_return std::unexpected(e->second);
    if (!blocks.contains(t.info.info_hash)) {
      if (on_refusal) on_refusal(h);
      co_return std::unexpected(std::string("Requested candidate not found"));
    }
    co_return blocks.at(t.info.info_hash);
  }
  void clear_candidate_pieces(std::uint32_t h, std::string_view info_hash) override {
    cleared.emplace_back(h, std::string(info_hash));
  }
  std::vector<std::uint32_t> headers_asked;
  asio::awaitable<Result<base::Bytes>> fetch_header(std::uint32_t h, const chain::Torrent& t) override {
    headers_asked.push_back(h);
    if (auto e = download_errors.find(t.info.info_hash); e != download_errors.end())
      co_return std::unexpected(e->second);
    if (!blocks.contains(t.info.info_hash)) {
      if (on_refusal) on_refusal(h);
      co_return std::unexpected(std::string("error: piece not found"));
    }
    const base::Bytes& b = blocks.at(t.info.info_hash);
    co_return base::Bytes(b.begin(), b.begin() + static_cast<long>(std::min(b.size(), chain::kEmptyBlockSize)));
  }
  Result<std::vector<StagedEntry>> list_staged() override {
    std::vector<StagedEntry> out;
    for (const auto& [e, b] : staged) out.push_back(e);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.height < b.height; });
    return out;
  }
  Result<base::Bytes> read_staged(const StagedEntry& e) override {
    for (const auto& [s, b] : staged)
      if (s.file_name == e.file_name) return b;
    return std::unexpected(std::string("no such staged file"));
  }
  void remove_staged(const StagedEntry& e) override {
    std::erase_if(staged, [&](const auto& s) { return s.first.file_name == e.file_name; });
  }
  // The branch an undo is made for, as fork repair last handed it.
  std::map<std::uint32_t, chain::Torrent> preferred;
  void prefer_branch(std::map<std::uint32_t, chain::Torrent> records) override { preferred = std::move(records); }
  void stage(std::uint32_t h, const chain::Torrent& t) {
    staged.push_back({{h, std::to_string(h) + "-" + t.info.info_hash}, chain::torrent_to_bytes(t)});
  }
};

struct ScriptedJudge final : HeaderJudge {
  std::optional<std::string> refusal;
  int judged = 0;
  // Branch headers: the heights judged, each with its parent's hash; a
  // refusal for one height.
  std::vector<std::pair<std::uint32_t, std::string>> judged_on;
  std::optional<std::pair<std::uint32_t, std::string>> refuse_on;
  Result<void> judge(const chain::BlockRecord&, std::uint32_t) override {
    ++judged;
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  Result<void> judge_on(const chain::BlockRecord& b, std::uint32_t h, const chain::VrfBlock& parent) override {
    judged_on.emplace_back(h, chain::compute_block_hash(parent));
    if (b.header.unmined_block.previous_hash != chain::compute_block_hash(parent))
      return std::unexpected(std::string("Incorrect previous_block_hash."));
    if (refuse_on && refuse_on->first == h) return std::unexpected(refuse_on->second);
    return {};
  }
};

using test::RecordingReputation;

// A saved chain of wide-difficulty blocks with the real undo over it.
struct ForkRig {
  store::save_test::Chain chain;
  rollback::testing::FakeNode node;
  rollback::testing::RecordingMempool mempool;
  rollback::testing::RecordingFetch fetch;
  std::vector<chain::BlockRecord> blocks;
  ScriptedTorrents torrents;
  ScriptedJudge judge;
  store::NodeFlags flags;
  peers::TorrentStatusTable statuses;
  RecordingReputation reputation;
  std::optional<RollbackChainUndo> undo;
  ForkLimits limits;
  ForkMemory memory;

  // A chain of blocks 0 .. tip saved (none for a tip of -1).
  explicit ForkRig(int tip) {
    limits.refusal_recheck = std::chrono::milliseconds::zero();
    flags.set_mode(store::NodeMode::Normal);
    for (const auto& b : wide_chain(tip + 1)) EXPECT_TRUE(add_local(b));
    rollback::UndoContext u{chain.db, chain.ctx.blocks, chain.ctx.balance_root, chain.ctx.torrent_folder,
                            &chain.window, &chain.save_lock, &node, &mempool, &fetch, {}};
    undo.emplace(u, &chain.ctx);
    torrents.save = [this](const base::Bytes& bytes) -> Result<void> {
      auto b = store::load_by_binary_data(bytes);
      if (!b) return std::unexpected(b.error());
      return add_local(*b);
    };
  }
  Result<void> add_local(const chain::BlockRecord& b) {
    const std::uint32_t h = static_cast<std::uint32_t>(blocks.size());
    if (auto r = chain.save(b, true); !r) return r;
    torrents.local[h] = torrent_of(b, h == 0 ? store::kGenesisDifficulty : kWide);
    blocks.push_back(b);
    return {};
  }
  std::uint32_t height() const { return *store::get_block_height(chain.db); }
  store::ChainState state() const { return {chain.db, chain.ctx.blocks, chain.ctx.balance_root}; }
  ForkContext ctx() {
    ForkContext c{state(), &flags, nullptr, &statuses, &torrents, &*undo, &judge, nullptr, limits, &reputation, &memory};
    return c;
  }

  // The peer's branch from `fork` to `top`, mined on the local block at
  // `fork`: records that prove it, and the blocks behind them.
  std::vector<chain::BlockRecord> competing(std::uint32_t fork, std::uint32_t top, std::int32_t shift = 7) {
    const auto anchor = verify::block_time_averages(state(), nullptr);
    std::vector<chain::BlockRecord> out;
    chain::VrfBlock parent = blocks[fork].header;
    for (std::uint32_t h = fork + 1; h <= top; ++h) {
      chain::Torrent t;
      t.mined_by = test::address_text(0x55);
      t.info.this_block_difficulty = parent.unmined_block.next_block_difficulty;
      t.info.timestamp = static_cast<std::uint32_t>(static_cast<std::int64_t>(kT0) + 20 * h + shift);
      t.info.previous_hash = chain::compute_block_hash(parent);
      chain::BlockRecord b;
      for (int nonce = 0; nonce < 256; ++nonce) {
        t.info.nonce = static_cast<std::uint8_t>(nonce);
        b.header = header_from_record(t, h, anchor);
        if (*base::hash_hex_to_u64(chain::compute_block_hash(b.header)) < t.info.this_block_difficulty) break;
      }
      b.miner_proof = proof_hex();
      torrents.remote[h] = torrent_of(b, t.info.this_block_difficulty);
      torrents.blocks[torrents.remote[h].info.info_hash] = bytes_of(b);
      out.push_back(b);
      parent = b.header;
    }
    return out;
  }
  // The peer agrees with every local block up to `through`.
  void peer_agrees(std::uint32_t through) {
    for (std::uint32_t h = 0; h <= through; ++h) torrents.remote[h] = torrents.local[h];
  }
  Result<void> check(std::uint32_t remote, bool lock_held = false, std::string peer = "198.18.0.2:7000") {
    SyncCheckRequest r{{}, height(), remote, std::nullopt, lock_held, std::nullopt};
    r.link.peer = std::move(peer);
    return run(sync_check(ctx(), r));
  }
};

}  // namespace tarnwickfell::sync::testing
