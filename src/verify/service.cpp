// The verification service: request queue, loop thread, worker pool, chunk
// jobs and the combination of their outcomes in chunk order.
#include "verify/service.hpp"

#include <sched.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "base/fatal.hpp"
#include "mempool/tables.hpp"
#include "verify/block_reads.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/store_chain_view.hpp"

namespace tarnwickfell::verify {

using Queue = RequestQueue<VerificationRequest>;

// Entries per job of the read-only steps: small enough to spread a block of a
// few thousand over every pool thread and to let a chunk's in-order steps
// start soon after its last entry is prepared.
constexpr std::size_t kPrepareGrain = 16;
// Signatures per block of the digests the mempool is asked by (a few
// microseconds each).
constexpr std::size_t kDigestGrain = 64;

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return kFallbackWorkers;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : kFallbackWorkers;
}

std::vector<std::pair<std::size_t, std::size_t>> chunk_bounds(std::size_t count, std::size_t chunk_size) {
  std::vector<std::pair<std::size_t, std::size_t>> bounds;
  for (std::size_t begin = 0; begin < count; begin += chunk_size) {
    bounds.emplace_back(begin, std::min(count, begin + chunk_size));
  }
  return bounds;
}

TransactionVerifier default_transaction_verifier() {
  return TransactionVerifier{
      prepare_with_pending_answer,
      [](const BlockTxEntry& entry, PreparedTransaction& prepared, std::string_view, const VerifyContext&,
         BlockScope& scope, std::uint32_t) { return finish_transaction(entry, prepared, scope); }};
}

ChunkOutcome verify_transactions(const FinishStep& finish, const VerifyContext& ctx, BlockScope& scope,
                                 std::string_view miner, std::span<const BlockTxEntry> entries,
                                 std::span<PreparedTransaction> prepared, std::uint32_t block_timestamp) {
  ChunkOutcome outcome;
  outcome.texts.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (scope.stop.load()) {
      return ChunkOutcome{{}, std::string(kStopSignalReceived), true};
    }
    auto verdict = finish(entries[i], prepared[i], miner, ctx, scope, block_timestamp);
    if (!verdict) {
      scope.stop.exchange(true);
      return ChunkOutcome{{}, std::move(verdict.error()), true};
    }
    outcome.texts.push_back(std::move(*verdict));
  }
  return outcome;
}

Verdict combine_outcomes(std::vector<ChunkOutcome> outcomes) {
  std::vector<std::string> texts;
  std::size_t count = 0;
  for (const ChunkOutcome& outcome : outcomes) count += outcome.texts.size();
  texts.reserve(count);
  for (ChunkOutcome& outcome : outcomes) {
    if (outcome.failed) return std::unexpected(outcome.failure.value_or(std::string()));
    for (std::string& text : outcome.texts) texts.push_back(std::move(text));
  }
  return texts;
}

struct VerificationService::Impl {
  unsigned workers = 0;
  unsigned processors = 0;  // available_processors() at the start
  TransactionVerifier verifier;
  std::unique_ptr<tbb::task_arena> pool;
  std::optional<Queue::Closer> closer;
  std::thread loop;

  // What one block's verification leaves behind: tens of thousands of
  // strings and map nodes, freed after the verdict is sent (the caller need
  // not wait for that), the prepared steps on every pool thread.
  struct Leftovers {
    std::unique_ptr<BlockPendingView> rows;
    std::vector<PreparedTransaction> prepared;
    std::vector<std::string> digests;  // by entry: what its signature is asked by
    std::unique_ptr<BlockScope> scope;

    void free_on(tbb::task_arena& arena) {
      scope.reset();  // it borrows texts of the summaries
      arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, prepared.size(), 256),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              prepared[i].summary.reset();
                              prepared[i].checked = std::string();
                              if (i < digests.size()) digests[i] = std::string();
                            }
                          });
      });
      prepared = {};
      digests = {};
      rows.reset();
    }
  };

  // One request: fresh scope and memo, the block's view of the mempool read
  // while the read-only steps run, each chunk's in-order steps as soon as its
  // entries are prepared, outcomes in chunk order.
  Verdict verify(const VerificationRequest& request, Leftovers& left) {
    const std::span<const BlockTxEntry> entries(request.entries);
    const BlockReads reads;
    StoreChainView block_view(request.context.chain_view.chain(), &reads);
    block_view.note_registry_misses(request.context.chain_view.registry_misses());
    auto nothing_pending = BlockPendingView::load(request.context, {});  // reads nothing
    if (!nothing_pending) return std::unexpected(std::move(nothing_pending.error()));
    // `first` prepares every entry as not pending; `with_rows` answers from
    // the block's pending rows once they are read.
    VerifyContext first{request.context.chain, request.context.mempool, block_view, request.context.network_map};
    first.skip_signature = request.context.skip_signature;
    first.pending = nothing_pending->get();
    first.reads = &reads;
    VerifyContext with_rows = first;

    // The rows are read on a thread of their own (the mempool client blocks),
    // in one query while the entries are prepared; the guard joins it on
    // every way out of this function. Until they are in, no chunk's in-order
    // steps start: a failed read fails the block with the mempool's text.
    //
    // They are asked by the digests of the block's signatures (a SHA-256 of
    // a long text each: a sizeable part of the block's work), made in blocks
    // of kDigestGrain that the reader takes one after another. Where the pool
    // takes every processor, the reader is one thread more than the machine
    // has and its query would come late, so the pool threads help make them
    // before they prepare anything; with a processor to spare the reader
    // makes them all beside the pool.
    std::vector<std::string>& digests = left.digests;
    digests.resize(entries.size());
    const std::size_t digest_blocks = (entries.size() + kDigestGrain - 1) / kDigestGrain;
    std::atomic<std::size_t> next_digest_block{0};
    std::atomic<std::size_t> digest_blocks_done{0};
    const auto make_digest_block = [&] {
      const std::size_t block = next_digest_block.fetch_add(1);
      if (block >= digest_blocks) return false;
      const std::size_t end = std::min(entries.size(), (block + 1) * kDigestGrain);
      for (std::size_t i = block * kDigestGrain; i < end; ++i) {
        const auto signature = pending_signature(entries[i]);
        if (!signature) continue;
        if (auto digest = mempool::signature_digest(*signature)) digests[i] = std::move(*digest);
      }
      if (digest_blocks_done.fetch_add(1) + 1 == digest_blocks) digest_blocks_done.notify_all();
      return true;
    };
    const bool pool_shares_digests = workers >= processors;
    enum : int { kRowsComing, kRowsLoaded, kRowsFailed };
    std::atomic<int> rows_state{kRowsComing};
    std::unique_ptr<BlockPendingView>& rows = left.rows;
    std::optional<std::string> rows_failure;
    std::thread reader([&] {
      while (make_digest_block()) {
      }
      for (std::size_t done = digest_blocks_done.load(); done != digest_blocks; done = digest_blocks_done.load())
        digest_blocks_done.wait(done);
      std::vector<PendingAsk> asks;
      asks.reserve(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const BlockTxEntry& entry = entries[i];
        const auto signature = pending_signature(entry);
        if (!signature) continue;
        std::optional<std::uint8_t> type_code;
        if (!entry.original->empty()) type_code = (*entry.original)[0];
        asks.push_back({type_code, *signature, digests[i]});
      }
      auto read = BlockPendingView::load(request.context, std::move(asks));
      if (read) {
        rows = std::move(*read);
        with_rows.pending = rows.get();
        rows_state.store(kRowsLoaded);
      } else {
        rows_failure = std::move(read.error());
        rows_state.store(kRowsFailed);
      }
      rows_state.notify_all();
    });
    struct JoinGuard {
      std::thread& thread;
      ~JoinGuard() {
        if (thread.joinable()) thread.join();
      }
    } join_guard{reader};

    left.scope = std::make_unique<BlockScope>();
    BlockScope& scope = *left.scope;
    // The default steps admit the summaries of `prepared`, whose signature
    // views point into request.entries; both outlive the scope (free_on
    // drops it first). A finish of a test's own may admit summaries of its own.
    if (verifier.prepare) scope.batch.borrow_texts();
    std::vector<PreparedTransaction>& prepared = left.prepared;
    prepared.resize(entries.size());
    const auto bounds = chunk_bounds(entries.size());
    std::vector<ChunkOutcome> outcomes(bounds.size());

    // The entries are prepared in grains of kPrepareGrain within a chunk,
    // handed out in block order, so that the chunks become ready one after
    // another while the pool works on: the thread that completes a chunk's
    // last grain runs the chunk's in-order steps at once, beside the others'
    // preparing, instead of every chunk waiting for the whole block.
    //
    // A grain taken before the rows are in is prepared as not pending and
    // rechecked once they are (the pending ones prepared again as pending,
    // the others keep their result: the block view's other answers do not
    // depend on the rows); a grain taken after is prepared with its answers
    // at once. The thread that prepared a grain without the rows marks it
    // awaiting them and then looks at the rows; any thread that finds the
    // rows in claims the awaiting grains in block order. Whichever of the two
    // claims a grain rechecks it, so none is missed or done twice.
    //
    // Once a chunk has failed, the grains still to take are not prepared:
    // every chunk that starts after the stop signal stops at its first entry.
    struct Grain {
      std::size_t begin, end, chunk;
    };
    std::vector<Grain> grains;
    grains.reserve((entries.size() + kPrepareGrain - 1) / kPrepareGrain + bounds.size());
    std::vector<std::atomic<std::size_t>> grains_left(bounds.size());
    for (std::size_t c = 0; c < bounds.size(); ++c) {
      for (std::size_t begin = bounds[c].first; begin < bounds[c].second; begin += kPrepareGrain)
        grains.push_back({begin, std::min(bounds[c].second, begin + kPrepareGrain), c});
      grains_left[c] = (bounds[c].second - bounds[c].first + kPrepareGrain - 1) / kPrepareGrain;
    }
    enum : std::uint8_t { kPreparing, kAwaitingRows, kRechecking };
    std::vector<std::atomic<std::uint8_t>> grain_state(grains.size());
    std::atomic<std::size_t> next_grain{0};
    std::atomic<std::size_t> next_recheck{0};

    const auto prepare_as_not_pending = [&](std::size_t i) {
      prepared[i] = verifier.prepare(entries[i], request.miner, first, request.block_timestamp, false);
    };
    // The rows' answer for entry i: nothing to do when it is not pending and
    // `keep` (its result as not pending stands), else its final result.
    const auto prepare_with_rows = [&](std::size_t i, bool keep) {
      const auto signature = pending_signature(entries[i]);
      if (!signature) {
        if (!keep) prepare_as_not_pending(i);
        return;
      }
      auto pending = with_rows.pending->already_pending(*signature, *entries[i].original);
      if (!pending) {
        prepared[i] = PreparedTransaction{};
        prepared[i].checked = std::unexpected(std::move(pending.error()));
      } else if (*pending) {
        prepared[i] = verifier.prepare(entries[i], request.miner, with_rows, request.block_timestamp, true);
      } else if (!keep) {
        prepare_as_not_pending(i);
      }
    };
    const auto grain_done = [&](const Grain& grain) {
      if (grains_left[grain.chunk].fetch_sub(1) != 1) return;
      const auto [begin, end] = bounds[grain.chunk];
      outcomes[grain.chunk] = verify_transactions(verifier.finish, with_rows, scope, request.miner,
                                                  entries.subspan(begin, end - begin),
                                                  std::span(prepared).subspan(begin, end - begin),
                                                  request.block_timestamp);
    };
    const auto recheck = [&](std::size_t g) {
      if (verifier.prepare)
        for (std::size_t i = grains[g].begin; i != grains[g].end; ++i) prepare_with_rows(i, true);
      grain_done(grains[g]);
    };
    const auto take = [&](std::size_t g, bool rows_in) {
      const Grain& grain = grains[g];
      if (scope.stop.load() || (rows_in && !verifier.prepare)) return grain_done(grain);
      if (rows_in) {
        for (std::size_t i = grain.begin; i != grain.end; ++i) prepare_with_rows(i, false);
        return grain_done(grain);
      }
      if (verifier.prepare)
        for (std::size_t i = grain.begin; i != grain.end; ++i) prepare_as_not_pending(i);
      grain_state[g].store(kAwaitingRows);
      std::uint8_t awaiting = kAwaitingRows;
      if (rows_state.load() == kRowsLoaded && grain_state[g].compare_exchange_strong(awaiting, kRechecking))
        recheck(g);
    };
    // One pool thread's share: rechecks first (they free the earliest
    // chunks), then fresh grains; with none left it waits for the rows while
    // they are still to come (grains may await them), else it is done.
    const auto work = [&] {
      if (pool_shares_digests)
        while (rows_state.load() == kRowsComing && make_digest_block()) {
        }
      for (;;) {
        const int rows_now = rows_state.load();
        if (rows_now == kRowsFailed) return;
        if (rows_now == kRowsLoaded) {
          bool rechecked = false;
          while (!rechecked) {
            const std::size_t g = next_recheck.fetch_add(1);
            if (g >= grains.size()) break;
            std::uint8_t awaiting = kAwaitingRows;
            if (grain_state[g].compare_exchange_strong(awaiting, kRechecking)) {
              recheck(g);
              rechecked = true;
            }
          }
          if (rechecked) continue;
        }
        if (const std::size_t g = next_grain.fetch_add(1); g < grains.size()) {
          take(g, rows_now == kRowsLoaded);
          continue;
        }
        if (rows_now == kRowsLoaded) return;
        rows_state.wait(kRowsComing);
      }
    };
    pool->execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<unsigned>(0, workers, 1),
          [&](const tbb::blocked_range<unsigned>& range) {
            for (unsigned w = range.begin(); w != range.end(); ++w) work();
          },
          tbb::simple_partitioner());
    });
    reader.join();
    if (rows_failure) return std::unexpected(std::move(*rows_failure));
    // Every chunk ran once the rows were in; one that did not would pass
    // unchecked, so that must never be answered.
    for (const auto& left_over : grains_left)
      if (left_over.load() != 0) base::panic("block verification left a chunk unchecked");
    return combine_outcomes(std::move(outcomes));
  }

  void run(Queue::Receiver receiver) {
    while (auto request = receiver.receive()) {
      Leftovers left;
      Verdict verdict = verify(*request, left);
      request->reply.send(std::move(verdict));
      left.free_on(*pool);
    }
  }
};

VerificationService::VerificationService(std::unique_ptr<Impl> impl, VerificationSender sender)
    : impl_(std::move(impl)), sender_(std::move(sender)) {}

VerificationService::~VerificationService() {
  impl_->closer->close();
  if (impl_->loop.joinable()) impl_->loop.join();
}

unsigned VerificationService::workers() const { return impl_->workers; }

std::unique_ptr<VerificationService> VerificationService::start(ServiceOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->processors = available_processors();
  impl->workers = options.workers != 0 ? options.workers : impl->processors;
  impl->verifier =
      options.finish ? TransactionVerifier{{}, std::move(options.finish)} : default_transaction_verifier();
  impl->pool = std::make_unique<tbb::task_arena>(static_cast<int>(impl->workers));
  impl->pool->initialize();
  if (!impl->pool->is_active()) base::panic("failed to create verification worker pool");
  auto [sender, receiver] = Queue::create(1);
  impl->closer = Queue::closer_of(receiver);
  Impl* raw = impl.get();
  impl->loop = std::thread([raw, receiver = std::move(receiver)]() mutable { raw->run(std::move(receiver)); });
  return std::unique_ptr<VerificationService>(new VerificationService(std::move(impl), std::move(sender)));
}

Verdict request_verification(const VerificationSender& sender, std::string miner, std::vector<BlockTxEntry> entries,
                             const VerifyContext& ctx, std::uint32_t block_timestamp) {
  auto [reply, answer] = OneShot<Verdict>::create();
  VerificationRequest request{std::move(miner), std::move(entries), ctx, block_timestamp, std::move(reply)};
  if (!sender.send(std::move(request))) return std::unexpected(std::string(kServiceUnavailable));
  auto verdict = answer.wait();
  if (!verdict) return std::unexpected(std::string(kResponseDropped));
  return std::move(*verdict);
}

namespace {

struct SenderSlot {
  std::mutex lock;
  std::optional<VerificationSender> sender;
  // The services started through the slot live for the rest of the process
  // (with their loop threads); they are kept here on purpose, never freed.
  std::vector<VerificationService*> services;
};

SenderSlot& sender_slot() {
  static SenderSlot* slot = new SenderSlot;  // never destroyed: its services outlive every static
  return *slot;
}

}  // namespace

VerificationSender verification_service_start(ServiceOptions options) {
  // The service lives for the rest of the process, as does its loop thread.
  VerificationService* service = VerificationService::start(std::move(options)).release();
  SenderSlot& slot = sender_slot();
  std::lock_guard guard(slot.lock);
  slot.services.push_back(service);
  if (!slot.sender) slot.sender = service->sender();
  return service->sender();
}

std::optional<VerificationSender> verification_sender() {
  SenderSlot& slot = sender_slot();
  std::lock_guard guard(slot.lock);
  return slot.sender;
}

}  // namespace tarnwickfell::verify
