// Block undo for fork repair and the save of kept blocks after a failed
// replacement.
#include "sync/chain_undo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <iterator>

#include "store/block_loading.hpp"
#include "store/block_file.hpp"
#include "store/chain_height.hpp"
#include "store/file_io.hpp"
#include "store/save_journal.hpp"
#include "verify/dispatch.hpp"

namespace tarnwickfell::sync {

namespace {

// The callable is taken by value, so it lives in this coroutine's frame until the work is done.
// What it captures by reference must outlive the await. Without a pool it runs in place and blocks
// the calling thread.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_pool(protocol::BlockingPool* pool, F f) {
  if (pool) co_return co_await protocol::run_blocking(*pool, std::move(f));
  co_return f();
}

}  // namespace

// Without a source, one library call does the whole undo with the context's own fetch. With one,
// the undo runs with no fetch, the replacements are awaited outside the pool, and the cache is
// rebuilt last.
asio::awaitable<Result<void>> RollbackChainUndo::undo_block(std::uint32_t rollback_height,
                                                           std::uint32_t replay_ceiling) {
  if (!source_)
    co_return co_await on_pool(pool_, [&] { return rollback::undo_block(undo_, rollback_height, replay_ceiling); });
  // A copy, so that undo_ keeps its own fetch for other calls.
  rollback::UndoContext without_fetch = undo_;
  without_fetch.fetch = nullptr;
  auto undone =
      co_await on_pool(pool_, [&] { return rollback::undo_block(without_fetch, rollback_height, replay_ceiling); });
  if (!undone) co_return undone;
  // The ceiling is raised to at least the rollback height: the snapshot pass may roll back to 120
  // for a peer standing at 118, and the range is then 120 to 120.
  if (auto r = co_await source_->fetch_replacements(rollback_height, std::max(rollback_height, replay_ceiling)); !r)
    co_return r;
  co_return co_await on_pool(pool_, [&] { return undo_.node->rebuild_chain_state_cache(); });
}

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Writes a file through a synced temporary one.
Result<void> write_synced(const std::filesystem::path& target, base::ByteView bytes) {
  // In the target's own folder, so the rename replaces the target in one step and a reader never
  // meets a half-written file under the final name.
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    store::FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail("Failed to create " + temporary.string() + ": " + store::errno_text(errno));
    if (auto w = store::write_all(fd.get(), bytes); !w) return w;
    // Synced before the rename; otherwise a crash could leave the final name on incomplete bytes.
    if (::fsync(fd.get()) != 0) return fail("Failed to sync " + temporary.string() + ": " + store::errno_text(errno));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return fail("Failed to rename " + temporary.string() + ": " + store::errno_text(errno));
  // Syncing the folder makes the rename itself durable. This is best effort: a failure here does
  // not fail the write.
  store::FileDescriptor dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

Result<base::Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Unable to read " + path.string());
  return base::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path RollbackChainUndo::kept_folder() const {
  return undo_.db.folder() / "kept_blocks";
}

// Every block is read into memory before the folder is touched, so a failed read leaves an earlier
// kept set as it was. From 118 with the tip at 120 gives 118.block to 120.block; a start above the
// tip keeps nothing.
Result<std::vector<base::Bytes>> RollbackChainUndo::keep_blocks(std::uint32_t from) {
  auto tip = store::get_block_height(undo_.db);
  if (!tip) return std::unexpected(tip.error());
  std::vector<base::Bytes> kept;
  for (std::uint32_t h = from; h <= *tip; ++h) {
    auto bytes = read_file(undo_.blocks.file_of(h));
    if (!bytes) return fail("Unable to read block " + std::to_string(h));
    kept.push_back(std::move(*bytes));
  }
  // On disk before anything is undone: a kill during the replacement fetch
  // loses none of them.
  release_kept();
  std::error_code ec;
  std::filesystem::create_directories(kept_folder(), ec);
  if (ec) return fail("Failed to create " + kept_folder().string() + ": " + ec.message());
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (auto w = write_synced(kept_folder() / (std::to_string(from + i) + ".block"), kept[i]); !w)
      return std::unexpected(w.error());
  return kept;
}

void RollbackChainUndo::release_kept() {
  std::error_code ec;
  std::filesystem::remove_all(kept_folder(), ec);
}

Result<void> RollbackChainUndo::recover_kept_blocks() {
  std::error_code ec;
  if (!std::filesystem::exists(kept_folder(), ec)) return {};
  // Sorted by number, since a folder is listed in no fixed order and "9.block" must come before
  // "10.block".
  std::map<std::uint32_t, std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(kept_folder(), ec)) {
    const std::string name = e.path().filename().string();
    // Also passes over a "120.block.tmp" left by an interrupted write.
    if (!name.ends_with(".block")) continue;
    std::uint32_t h = 0;
    const std::string_view digits(name.data(), name.size() - 6);
    // The whole stem must be a number that fits 32 bits: "120.block" gives 120, while "12a.block"
    // and a bare ".block" are ignored.
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), h);
    if (err == std::errc() && end == digits.data() + digits.size()) files[h] = e.path();
  }
  Result<void> outcome;
  auto height = store::get_block_height(undo_.db);
  if (!height) return std::unexpected(height.error());
  // Only a run of heights from the lowest, and only when it reaches above the chain.
  std::vector<base::Bytes> blocks;
  std::uint32_t expected = files.empty() ? 0 : files.begin()->first;
  for (const auto& [h, path] : files) {
    // A gap ends the run: files 118, 119 and 121 give two blocks and leave expected at 120.
    if (h != expected) break;
    auto bytes = read_file(path);
    if (!bytes) break;
    blocks.push_back(std::move(*bytes));
    ++expected;
  }
  // The last height of the run is expected - 1. With 118 and 119 read, a chain at 117 gets them
  // back, while one at 119 or higher needs nothing. The empty test comes first because expected
  // may be 0, and 0 - 1 would wrap.
  if (!blocks.empty() && expected - 1 > *height) outcome = restore_blocks(files.begin()->first, blocks);
  // After a failed restore the files stay, so the next start can try again.
  if (outcome) release_kept();
  return outcome;
}

Result<void> RollbackChainUndo::restore_blocks(std::uint32_t from, const std::vector<base::Bytes>& blocks) {
  if (blocks.empty()) return {};
  // Decoded before anything is taken off, so an unreadable first block leaves the chain unchanged.
  auto first = store::load_by_binary_data(blocks.front());
  if (!first) return std::unexpected(first.error());
  // Blocks a partial replacement saved above the parent come off first (no
  // replacement is fetched for them); the kept ones go only onto the parent
  // they were cut from.
  auto height = store::get_block_height(undo_.db);
  if (!height) return std::unexpected(height.error());
  if (from > 0 && *height >= from) {
    rollback::NoReplacementFetch none;
    rollback::UndoContext again = undo_;
    again.fetch = &none;
    if (auto r = rollback::undo_block(again, from, from); !r)
      return std::unexpected("Could not take the replacement off again: " + r.error());
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    height = store::get_block_height(undo_.db);
    if (!height) return std::unexpected(height.error());
    // The tip is read again each round, because every save should raise it by one: with from 118,
    // block i = 1 goes on only while the tip is 118.
    if (*height + 1 != from + i) return {};
    auto block = i == 0 ? std::move(first) : store::load_by_binary_data(blocks[i]);
    if (!block) return std::unexpected(block.error());
    if (from + i > 0) {
      auto parent = store::unpack_header(undo_.blocks, from + i - 1);
      if (!parent) return std::unexpected(parent.error());
      // The parent's hash is computed from the header now stored below, so a kept block is never
      // saved onto a different parent.
      if (chain::compute_block_hash(*parent) != block->header.unmined_block.previous_hash)
        return std::unexpected("Block " + std::to_string(from + i) + " no longer fits the chain below it");
    }
    // Its transactions are marked processed in the mempool, as the first save marked them.
    std::vector<std::string> signatures;
    for (const auto& tx : block->transactions)
      if (auto signature = verify::transaction_signature(tx)) signatures.push_back(std::move(*signature));
    // save_ is dereferenced here, so an object that restores blocks needs a non-null save context.
    auto saved = store::save_block(*block, *save_, chain::compute_block_hash(block->header), signatures,
                                   block->header.unmined_block.timestamp, true, true);
    if (!saved) return std::unexpected("Could not save block " + std::to_string(from + i) + " again: " + saved.error());
  }
  return {};
}

}  // namespace tarnwickfell::sync
