// One connection of the request protocol: the TCP socket with its write
// queue and writer, the field readers of its one reader and the frame
// writer, each wait bounded by a deadline.
//
// Abstraction. A `PeerStream` is shared (`SharedStream`) by the connection's
// task, its registry entry and every writer; the socket closes when the last
// handle goes. Identity is the handle (or `id()`), never the address.
//
// Contract.
// - Exactly one task reads (the connection's command loop or hello); reads
//   take no lock, so a reader waiting 30 s for a field never delays writers.
// - Writers serialise on `write_lock()`; a frame is written whole under it.
//   `write_frame` waits at most 10 s for the lock and 10 s for the write; a
//   write that times out shuts the socket down in both directions, so no
//   half-written frame is ever followed by another on a live stream.
// - Full duplex: `queue_frame` hands a frame to the connection's write queue
//   and never waits, so the reader goes on reading (the replies to this
//   node's own requests above all) while its replies are written. The
//   queue's writer, a task of its own while frames wait, writes them in the
//   order they were queued, each whole under the write lock with the same
//   10 s deadlines, and reports each outcome. A frame the socket takes at
//   once, with nothing queued before it, is written in the call itself.
//   The queue holds at most kWriteQueueBytes waiting bytes (besides the
//   frame being written); a frame is refused while it is full. A queue that
//   stays full past kWriteTimeout shuts the connection down: its peer has
//   stopped reading. After a failed write nothing more is queued.
// - A streamed reply (`queue_streamed_reply`) is one reply frame whose
//   payload a `ReplySource` produces a slice at a time while the writer
//   writes it: its length is fixed before the first byte, the writer holds
//   the write lock from the header to the last byte (nothing comes between
//   them), asks for the next slice only once the socket took the one before
//   (each within kWriteTimeout), and counts kStreamedReplyBytes against the
//   queue bound while it waits, the most it holds at once. A source that
//   fails or overruns its length shuts the connection down: a frame may not
//   end short.
// - A failed field read (I/O error, end of stream, 30 s deadline) shuts the
//   sending side down before it returns its text.
// - A field's buffer grows with the bytes that have arrived (pieces of at
//   most kReadPiece, doubling), so an announced length costs no memory
//   before its bytes come; `skip_bytes` drains without keeping any.
// - `shutdown_both` ends the connection for good: `closed()` holds from then
//   on, and the reader stops at its next command. `close` does the same and
//   gives the descriptor back at once; the shutdowns and the close are
//   serialised, so none of them meets a descriptor that another connection
//   has been given since.
// Deadlines are timers raced with the operation (awaitable operators). A
// small field whose bytes have all arrived, and a frame that fits in the
// socket's send buffer, are taken or handed over at once without a timer or
// a wait (one non-blocking call each); only what remains waits. A large
// field always waits, so a fast sender cannot keep an I/O thread to itself.
#pragma once
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <vector>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "base/hex.hpp"
#include "protocol/async_kit.hpp"
#include "protocol/frames.hpp"

namespace tarnwickfell::protocol {

inline constexpr Duration kFieldReadTimeout = std::chrono::seconds(30);
inline constexpr Duration kWriteLockTimeout = std::chrono::seconds(10);
inline constexpr Duration kWriteTimeout = std::chrono::seconds(10);
// The bytes that may wait in a connection's write queue besides the frame
// being written (which may be larger, up to the reply limit): above what an
// honest peer leaves unread at once (a set-up's few replies of about a
// megabyte each), small enough that hundreds of peers that stop reading hold
// little more than a reader blocked on its write did, until their deadlines
// close them.
inline constexpr std::size_t kWriteQueueBytes = 4u * 1024 * 1024;

// What a streamed reply counts against the write queue's bound while it
// waits: about the largest slice a source hands over at once.
inline constexpr std::size_t kStreamedReplyBytes = 64u * 1024;

// The payload of one streamed reply frame.
class ReplySource {
 public:
  virtual ~ReplySource() = default;
  // The payload's whole length (at most kMaxReplyPayload), fixed before the first slice.
  virtual std::uint32_t length() const = 0;
  // The next bytes of the payload, at least one; none when they cannot be
  // produced. Called only while the frame is being written, one call at a time.
  virtual asio::awaitable<std::optional<base::Bytes>> next_slice() = 0;
};

enum class WriteOutcome { written, lock_timed_out, write_timed_out, failed };
struct WriteResult {
  WriteOutcome outcome = WriteOutcome::written;
  std::error_code error;  // for `failed`
};
// What became of a queued frame; called by the writer, on an I/O thread.
using WriteDone = std::function<void(const WriteResult&)>;
// What `queue_frame` did: written at once, queued for the writer, refused
// because the queue is full or the stream closed (or broken by a failed write).
enum class Queued { written, queued, full, closed };

template <class T>
using ReadResult = std::expected<T, std::string>;

class PeerStream : public std::enable_shared_from_this<PeerStream> {
 public:
  explicit PeerStream(asio::ip::tcp::socket socket);
  // An accepted connection, whose remote end accept itself gave: it is
  // never asked of the socket again.
  PeerStream(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote);
  ~PeerStream();
  PeerStream(const PeerStream&) = delete;
  PeerStream& operator=(const PeerStream&) = delete;

  asio::ip::tcp::socket& socket() { return socket_; }
  AsyncMutex& write_lock() { return write_lock_; }
  std::uint64_t id() const { return id_; }
  asio::any_io_executor executor() { return socket_.get_executor(); }
  // The deadline of each field read (30 s unless the owner sets another).
  Duration read_timeout() const { return read_timeout_; }
  void set_read_timeout(Duration d) { read_timeout_ = d; }

  // The remote end; none when the socket cannot report it (the one accept
  // gave, for an accepted connection).
  std::optional<asio::ip::tcp::endpoint> remote_endpoint() const;
  // The remote end's IP text (`ip_text`); none when the socket cannot report
  // it. An accepted connection's is formed once, with the stream.
  std::optional<std::string> remote_ip() const;
  // Errors are ignored except the one returned (not-connected counts as done).
  std::error_code shutdown_send();
  // Both directions, and the connection is closed for good.
  void shutdown_both();
  // Closed for good as `shutdown_both`, and the descriptor given back now
  // rather than when the last handle goes: for a connection whose reader is
  // done and that no other task writes (a tool's, after its one reply). The
  // sending side is shut down first unless a shutdown already did it, so the
  // peer sees the same end either way; later shutdowns are no calls at all.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Bytes the field reads took from the peer so far (the command byte of a
  // frame aside): whether a peer sent anything over a while, and not merely
  // let its stream stop, is read from it.
  std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }
  void count_read(std::size_t n) { bytes_read_.fetch_add(n, std::memory_order_relaxed); }

  // Hands one whole frame to the writer without waiting (see the contract).
  // `frame` is moved from only when it is queued; `done` is called with the
  // outcome of a queued frame, never for one written at once or refused.
  // The stream must be owned by a SharedStream.
  Queued queue_frame(base::Bytes&& frame, WriteDone done = {});
  // Queues one reply frame whose payload `source` produces while it is
  // written (see the contract); refused as queue_frame refuses a frame.
  Queued queue_streamed_reply(const RequestId& id, std::shared_ptr<ReplySource> source, WriteDone done = {});
  // Waits until the queue has room again (true) or `timeout` passed (false).
  asio::awaitable<bool> wait_for_room(Duration timeout);
  // Waits until every frame queued before the call was written or failed.
  asio::awaitable<void> drain();
  // Bytes waiting in the queue (the frame being written not counted).
  std::size_t queued_bytes() const;

 private:
  struct Pending {
    base::Bytes frame;  // empty without a source: a marker for `drain`
    WriteDone done;
    std::optional<AsyncMutexGuard> guard;  // held since the call that began the frame
    std::shared_ptr<ReplySource> source;   // a streamed reply, `frame` its header
    std::size_t counted = 0;               // bytes counted in queued_
  };
  asio::awaitable<void> run_writer(std::shared_ptr<PeerStream> self);
  asio::awaitable<WriteResult> write_streamed(Pending& item);
  // Caller holds queue_m_: Queued::full or ::closed when nothing more may be
  // queued now (a queue stuck full past its deadline is shut down, after the
  // caller let go of `g`); none when the item may be queued.
  std::optional<Queued> refuse_locked(std::unique_lock<std::mutex>& g);
  void wake_room_waiters_locked(std::vector<std::shared_ptr<BoundedChannel<int>>>& out);
  // Caller holds queue_m_; true when the writer must be started (after
  // the caller let go of queue_m_).
  bool push_locked(Pending item);
  void start_writer();

  asio::ip::tcp::socket socket_;
  // Serialises the shutdowns and the close, which other tasks may call
  // (stoppers, drops) while this one ends the stream: none of them may meet
  // a descriptor that was closed and given to another connection.
  std::mutex end_;
  bool end_sent_ = false;  // under end_
  AsyncMutex write_lock_;
  std::uint64_t id_;
  std::optional<asio::ip::tcp::endpoint> remote_;
  std::string remote_ip_;  // the text of remote_, when it is known
  Duration read_timeout_ = kFieldReadTimeout;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> bytes_read_{0};
  // The write queue. Lock order: queue_m_, then the write lock's own.
  mutable std::mutex queue_m_;
  std::deque<Pending> queue_;
  std::size_t queued_ = 0;     // bytes of the frames in queue_
  bool writing_ = false;       // a writer task runs (or a frame it writes is out)
  bool broken_ = false;        // a queued frame failed: nothing more is queued
  std::optional<Clock::time_point> full_since_;
  std::vector<std::shared_ptr<BoundedChannel<int>>> room_waiters_;
};

using SharedStream = std::shared_ptr<PeerStream>;
SharedStream make_shared_stream(asio::ip::tcp::socket socket);
SharedStream make_shared_stream(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote);

// The IP text of an address, IPv4-mapped IPv6 addresses as their IPv4 form.
std::string ip_text(const asio::ip::address& address);
asio::ip::address unmap_v4(const asio::ip::address& address);

// Fills the whole buffer within `timeout`; on failure shuts the sending side
// down and fails with the I/O error's text or "Timed out reading from stream
// after 30 seconds".
asio::awaitable<ReadResult<void>> read_exact_with_timeout(PeerStream& stream, std::span<std::uint8_t> buffer,
                                                          Duration timeout);
// The same with the stream's own read deadline.
asio::awaitable<ReadResult<void>> read_exact_with_timeout(PeerStream& stream, std::span<std::uint8_t> buffer);

asio::awaitable<ReadResult<RequestId>> read_request_id(PeerStream& stream);
asio::awaitable<ReadResult<std::uint8_t>> read_u8(PeerStream& stream);
asio::awaitable<ReadResult<std::uint16_t>> read_u16(PeerStream& stream);
asio::awaitable<ReadResult<std::uint32_t>> read_u32(PeerStream& stream);
asio::awaitable<ReadResult<std::uint64_t>> read_u64(PeerStream& stream);
// The caller bounds n; the buffer grows as the bytes arrive, all of them
// within the one field deadline.
asio::awaitable<ReadResult<base::Bytes>> read_bytes(PeerStream& stream, std::size_t n);
// Reads and discards n bytes within the field deadline, through one buffer
// of at most kReadPiece bytes.
asio::awaitable<ReadResult<void>> skip_bytes(PeerStream& stream, std::size_t n);
asio::awaitable<ReadResult<base::Bytes>> read_short_address_bytes(PeerStream& stream);
// The text address of 22 bytes; "error: Invalid short address bytes" when
// they are none (the bytes are consumed either way).
asio::awaitable<ReadResult<std::string>> read_short_address(PeerStream& stream);
asio::awaitable<ReadResult<std::string>> read_ip(PeerStream& stream);
// 1,332 lowercase hex digits.
asio::awaitable<ReadResult<std::string>> read_signature(PeerStream& stream);
asio::awaitable<ReadResult<base::Bytes>> read_public_key(PeerStream& stream);
// "Failed to get peer address: " and the error when the socket cannot say.
ReadResult<std::string> read_peer_ip(PeerStream& stream);
// Takes what has already arrived of the buffer's bytes (one non-blocking
// call, no wait); how many it took, from the front of the buffer.
std::size_t read_arrived(PeerStream& stream, std::span<std::uint8_t> buffer);

// Errors a peer going away produces (reset, abort, not connected, broken
// pipe, end of file): logged by nobody.
bool is_disconnect_error(const std::error_code& error);

// One whole frame under the write lock, with the lock and write deadlines.
// A write time-out shuts the socket down both ways; a write error shuts the
// sending side down.
asio::awaitable<WriteResult> write_frame(PeerStream& stream, base::ByteView frame,
                                         Duration lock_timeout = kWriteLockTimeout,
                                         Duration write_timeout = kWriteTimeout);

// Writes with a deadline on a stream whose write lock the caller holds.
asio::awaitable<WriteResult> write_locked(PeerStream& stream, base::ByteView bytes, Duration timeout);

}  // namespace tarnwickfell::protocol
