// The verification service: checks all transactions of one block at a time,
// in parallel on a worker pool of its own, off the node's I/O threads.
//
// Abstraction. Callers put a VerificationRequest (a block's transactions in
// block order) on a queue of capacity 1 and wait for its one-shot verdict:
// one success text per transaction in block order, or the one failure text
// that rejects the block. The service loop takes requests strictly one after
// another; each is cut into chunks of at most 1,000 transactions that run on
// N pool threads (N = the processors the process may run on, honouring CPU
// affinity; 4 when that cannot be read). Within a chunk the transactions run
// in order; the first failure anywhere raises the block's stop signal, which
// ends the other chunks at their next transaction with "Stop signal
// received." (a chunk that starts after it stops at its first). The verdict
// combines the chunk outcomes in chunk order: the first failed chunk decides,
// else the texts are concatenated.
//
// Contract. The referenced objects of a request's VerifyContext must outlive
// the reply (the caller waits for it). A request's stop signal, batch state
// and reward counter are fresh for every request. The checks only read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "verify/dispatch.hpp"
#include "verify/request_queue.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

inline constexpr std::size_t kChunkSize = 1000;
inline constexpr unsigned kFallbackWorkers = 4;
inline constexpr std::string_view kStopSignalReceived = "Stop signal received.";
inline constexpr std::string_view kServiceNotInitialized = "Verification service not initialized";
inline constexpr std::string_view kServiceUnavailable = "Verification service unavailable";
inline constexpr std::string_view kResponseDropped = "Verification service response dropped";

using Verdict = std::expected<std::vector<std::string>, std::string>;

struct VerificationRequest {
  std::string miner;
  std::vector<BlockTxEntry> entries;
  VerifyContext context;  // chain database, mempool, network map
  std::uint32_t block_timestamp = 0;
  OneShot<Verdict>::Sender reply;
};

using VerificationSender = RequestQueue<VerificationRequest>::Sender;

// The result of one chunk: a text per transaction, or the failure.
struct ChunkOutcome {
  std::vector<std::string> texts;
  std::optional<std::string> failure;
  bool failed = false;
};

// The per-transaction steps: `prepare` only reads and runs on every pool
// thread, ahead of block order; `finish` runs in entry order within each
// chunk and is where the block scope changes. A chunk's `finish` steps start
// once all its entries are prepared and the block's pending rows are in, on
// the pool thread that prepared its last entries, while other chunks are
// still being prepared. The rows are read from the mempool while `prepare`
// runs; an entry prepared before they are in is prepared as not pending, and
// the few the rows show pending are then prepared again as pending (the block
// view's other answers do not depend on the rows, so an entry that is not
// pending keeps its first result).
// The default pair is prepare_transaction / finish_transaction; a test may
// give a `finish` of its own (an empty `prepare` then prepares nothing).
using PrepareStep = std::function<PreparedTransaction(const BlockTxEntry&, std::string_view miner,
                                                      const VerifyContext&, std::uint32_t timestamp,
                                                      bool already_pending)>;
using FinishStep = std::function<CheckResult(const BlockTxEntry&, PreparedTransaction&, std::string_view miner,
                                             const VerifyContext&, BlockScope&, std::uint32_t timestamp)>;
struct TransactionVerifier {
  PrepareStep prepare;
  FinishStep finish;
};
TransactionVerifier default_transaction_verifier();

struct ServiceOptions {
  unsigned workers = 0;  // 0: the available processors
  FinishStep finish;     // empty: the default pair
};

// Processors this process may run on (CPU affinity), else 4.
unsigned available_processors();

// The chunk boundaries of `count` entries: [begin, end) pairs in order.
std::vector<std::pair<std::size_t, std::size_t>> chunk_bounds(std::size_t count, std::size_t chunk_size = kChunkSize);

// One chunk, in entry order, stopping at the first failure or at the stop
// signal; `prepared` holds the prepared steps of the chunk's entries.
ChunkOutcome verify_transactions(const FinishStep& finish, const VerifyContext& ctx, BlockScope& scope,
                                 std::string_view miner, std::span<const BlockTxEntry> entries,
                                 std::span<PreparedTransaction> prepared, std::uint32_t block_timestamp);

// The first failed outcome in chunk order, else all texts in chunk order.
Verdict combine_outcomes(std::vector<ChunkOutcome> outcomes);

class VerificationService {
 public:
  // Creates the queue and the worker pool and starts the loop on a thread of
  // its own. The pool cannot be created: the process stops (panic).
  static std::unique_ptr<VerificationService> start(ServiceOptions options = {});
  ~VerificationService();  // closes the queue, lets the loop drain it, joins
  VerificationService(const VerificationService&) = delete;
  VerificationService& operator=(const VerificationService&) = delete;

  VerificationSender sender() const { return sender_; }
  unsigned workers() const;

 private:
  struct Impl;
  explicit VerificationService(std::unique_ptr<Impl> impl, VerificationSender sender);
  std::unique_ptr<Impl> impl_;
  VerificationSender sender_;
};

// Sends a request built from the arguments and waits for its verdict:
// "Verification service unavailable" when the queue is closed,
// "Verification service response dropped" when no verdict comes.
Verdict request_verification(const VerificationSender& sender, std::string miner, std::vector<BlockTxEntry> entries,
                             const VerifyContext& ctx, std::uint32_t block_timestamp);

// The process-wide service: the first call starts it and fills the sender
// slot; a later call starts a further service but the slot keeps the first.
VerificationSender verification_service_start(ServiceOptions options = {});
// A handle of the slot's queue, or nothing before the first start.
std::optional<VerificationSender> verification_sender();

}  // namespace tarnwickfell::verify
