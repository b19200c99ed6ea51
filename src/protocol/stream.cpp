// The shared peer stream: deadline-bounded field reads by its one reader,
// whole-frame writes under its writer lock and the write queue's writer.
#include "protocol/stream.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/bytes.hpp"
#include "chain/address.hpp"
#include "chain/ip_form.hpp"

namespace tarnwickfell::protocol {
namespace {

// Atomic, so streams made on different threads still draw different ids.
std::atomic<std::uint64_t> g_next_stream_id{1};

using namespace asio::experimental::awaitable_operators;
// Errors come back as values instead of exceptions. The `||` operator waits for the first
// operation that does not throw, so a failed read or write ends the race at once instead of
// leaving it to the timer.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

template <std::size_t N>
asio::awaitable<ReadResult<std::array<std::uint8_t, N>>> read_array(PeerStream& stream) {
  // The buffer lives in the coroutine frame and so stays valid while the read is suspended.
  std::array<std::uint8_t, N> buf{};
  auto r = co_await read_exact_with_timeout(stream, buf);
  if (!r) co_return std::unexpected(r.error());
  co_return buf;
}

// Fields up to this size are first read from what has already arrived.
constexpr std::size_t kReadyFieldMax = 4096;

// One non-blocking receive of bytes that are already waiting; how many it
// took (none on end of stream or an error: the awaited read that follows
// meets and reports them).
std::size_t take_ready(PeerStream& stream, std::span<std::uint8_t> buffer) {
  ssize_t n;
  do {
    // A signal may interrupt the call before any byte is taken; that is no failure, so it is tried
    // again.
    n = ::recv(stream.socket().native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// One non-blocking send; how many bytes the socket took (none on an error,
// which the awaited write that follows meets and reports).
std::size_t hand_over(PeerStream& stream, base::ByteView bytes) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it the process
    // would get SIGPIPE.
    n = ::send(stream.socket().native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Fills the buffer before `deadline`; `limit` is the field's whole limit,
// named in the time-out text.
asio::awaitable<ReadResult<void>> read_exact_until(PeerStream& stream, std::span<std::uint8_t> buffer,
                                                   Clock::time_point deadline, Duration limit) {
  // The fast path saves a timer and a suspension when a small field is already there. An empty
  // buffer is kept out, because a zero-length receive tells nothing about the stream.
  if (!buffer.empty() && buffer.size() <= kReadyFieldMax && stream.socket().is_open()) {
    const std::size_t ready = take_ready(stream, buffer);
    stream.count_read(ready);
    // A partial take is kept: if 10 of 22 bytes were waiting, the awaited read below asks for the
    // other 12.
    buffer = buffer.subspan(ready);
    if (buffer.empty()) co_return ReadResult<void>{};
  }
  co_await onto_executor();  // the read and its deadline race
  asio::steady_timer timer(stream.executor(), deadline);
  // The operator cancels the loser and waits for it to end, so neither operation still refers to
  // the buffer or the timer afterwards. Index 0 means the read finished first, with or without an
  // error.
  auto outcome = co_await (asio::async_read(stream.socket(), asio::buffer(buffer.data(), buffer.size()), kTuple) ||
                           timer.async_wait(kTuple));
  std::string failure;
  if (outcome.index() == 0) {
    auto [ec, n] = std::get<0>(outcome);
    stream.count_read(n);
    if (!ec) co_return ReadResult<void>{};
    failure = ec == asio::error::eof ? std::string("failed to fill whole buffer") : ec.message();
  } else {
    failure = "Timed out reading from stream after " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " seconds";
  }
  // Part of the field may already be consumed, so the place of the next field is lost; ending the
  // send side tells the peer that this side is done.
  stream.shutdown_send();
  co_return std::unexpected(failure);
}

// The size of the next piece of an n-byte field of which `have` bytes
// arrived: doubling, so the buffer is never more than twice what came.
std::size_t next_piece(std::size_t have, std::size_t n) { return std::min(n - have, std::max(kReadPiece, have)); }

}  // namespace

// `write_lock_` takes its executor from `socket_`, so the socket has to be initialised first,
// before the lock.
PeerStream::PeerStream(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), write_lock_(socket_.get_executor()), id_(g_next_stream_id.fetch_add(1)) {}

// The stored endpoint takes precedence over the socket's own and still answers once the socket is
// closed.
PeerStream::PeerStream(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote)
    : PeerStream(std::move(socket)) {
  remote_ = remote;
  remote_ip_ = ip_text(remote.address());
}

PeerStream::~PeerStream() {
  std::error_code ignored;
  socket_.close(ignored);
}

std::optional<asio::ip::tcp::endpoint> PeerStream::remote_endpoint() const {
  if (remote_) return remote_;
  std::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  if (ec) return std::nullopt;
  return ep;
}

std::optional<std::string> PeerStream::remote_ip() const {
  if (remote_) return remote_ip_;
  auto ep = remote_endpoint();
  if (!ep) return std::nullopt;
  return ip_text(ep->address());
}

// `end_` keeps this apart from close(), so the socket cannot be closed between the open check and
// the shutdown. A socket that is already closed, or no longer connected, counts as success.
std::error_code PeerStream::shutdown_send() {
  std::lock_guard g(end_);
  if (!socket_.is_open()) return {};
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  end_sent_ = true;
  if (ec == asio::error::not_connected) ec.clear();
  return ec;
}

void PeerStream::shutdown_both() {
  // Set before `end_` is taken, so the flag is already visible while another call still holds that
  // mutex.
  closed_.store(true, std::memory_order_release);
  std::lock_guard g(end_);
  if (!socket_.is_open()) return;
  std::error_code ignored;
  // Shuts both directions but leaves the descriptor open; pending reads and writes end, and
  // closing it is left to close() or the destructor.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  end_sent_ = true;
}

void PeerStream::close() {
  closed_.store(true, std::memory_order_release);
  std::lock_guard g(end_);
  std::error_code ignored;
  // The send side is ended first unless an earlier shutdown already did so, which `end_sent_`
  // records.
  if (socket_.is_open() && !end_sent_) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  end_sent_ = true;
  socket_.close(ignored);
}

namespace {

// Frames are small and answered one by one: each goes out at once.
asio::ip::tcp::socket without_delay(asio::ip::tcp::socket socket) {
  // A refused option costs only speed, so the stream is used all the same.
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  return socket;
}

}  // namespace

// Streams must be owned by a shared_ptr, because start_writer calls shared_from_this to keep them
// alive.
SharedStream make_shared_stream(asio::ip::tcp::socket socket) {
  return std::make_shared<PeerStream>(without_delay(std::move(socket)));
}

SharedStream make_shared_stream(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote) {
  return std::make_shared<PeerStream>(without_delay(std::move(socket)), remote);
}

// A peer reached through an IPv6 socket can show its IPv4 address in mapped form; unmapping gives
// it the same text as over a plain IPv4 socket.
asio::ip::address unmap_v4(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

std::string ip_text(const asio::ip::address& address) { return unmap_v4(address).to_string(); }

asio::awaitable<ReadResult<void>> read_exact_with_timeout(PeerStream& stream, std::span<std::uint8_t> buffer,
                                                          Duration timeout) {
  // The relative limit becomes a fixed point in time here, while the original value is passed
  // along for the error text.
  co_return co_await read_exact_until(stream, buffer, Clock::now() + timeout, timeout);
}

asio::awaitable<ReadResult<void>> read_exact_with_timeout(PeerStream& stream, std::span<std::uint8_t> buffer) {
  co_return co_await read_exact_with_timeout(stream, buffer, stream.read_timeout());
}

asio::awaitable<ReadResult<RequestId>> read_request_id(PeerStream& stream) {
  co_return co_await read_array<3>(stream);
}

asio::awaitable<ReadResult<std::uint8_t>> read_u8(PeerStream& stream) {
  auto r = co_await read_array<1>(stream);
  if (!r) co_return std::unexpected(r.error());
  co_return (*r)[0];
}

asio::awaitable<ReadResult<std::uint16_t>> read_u16(PeerStream& stream) {
  auto r = co_await read_array<2>(stream);
  if (!r) co_return std::unexpected(r.error());
  co_return base::load_le<std::uint16_t>(r->data());
}

asio::awaitable<ReadResult<std::uint32_t>> read_u32(PeerStream& stream) {
  auto r = co_await read_array<4>(stream);
  if (!r) co_return std::unexpected(r.error());
  co_return base::load_le<std::uint32_t>(r->data());
}

asio::awaitable<ReadResult<std::uint64_t>> read_u64(PeerStream& stream) {
  auto r = co_await read_array<8>(stream);
  if (!r) co_return std::unexpected(r.error());
  co_return base::load_le<std::uint64_t>(r->data());
}

// One deadline covers the whole field, so a peer cannot extend it piece by piece. For n = 200000
// the pieces are 65536, 65536 and 68928 bytes; for n = 0 nothing is read.
asio::awaitable<ReadResult<base::Bytes>> read_bytes(PeerStream& stream, std::size_t n) {
  const Duration limit = stream.read_timeout();
  const auto deadline = Clock::now() + limit;
  base::Bytes buf;
  while (buf.size() < n) {
    const std::size_t have = buf.size();
    buf.resize(have + next_piece(have, n));
    // The span is built anew in each round, since the resize may have moved the buffer.
    auto r = co_await read_exact_until(stream, std::span(buf).subspan(have), deadline, limit);
    if (!r) co_return std::unexpected(r.error());
  }
  co_return buf;
}

// Reads into one reused piece of at most kReadPiece bytes, so memory use does not grow with n; the
// single deadline spans the whole skip.
asio::awaitable<ReadResult<void>> skip_bytes(PeerStream& stream, std::size_t n) {
  const Duration limit = stream.read_timeout();
  const auto deadline = Clock::now() + limit;
  base::Bytes piece(std::min(n, kReadPiece));
  for (std::size_t left = n; left > 0;) {
    const std::size_t step = std::min(left, piece.size());
    auto r = co_await read_exact_until(stream, std::span(piece).first(step), deadline, limit);
    if (!r) co_return std::unexpected(r.error());
    left -= step;
  }
  co_return ReadResult<void>{};
}

asio::awaitable<ReadResult<base::Bytes>> read_short_address_bytes(PeerStream& stream) {
  co_return co_await read_bytes(stream, 22);
}

asio::awaitable<ReadResult<std::string>> read_short_address(PeerStream& stream) {
  auto r = co_await read_bytes(stream, 22);
  if (!r) co_return std::unexpected(r.error());
  auto text = chain::format_short_address(*r);
  // The 22 bytes are consumed and the stream is not shut here, so the reader stands at the next
  // field and the caller decides what follows.
  if (!text) co_return std::unexpected(std::string("error: Invalid short address bytes"));
  co_return *text;
}

asio::awaitable<ReadResult<std::string>> read_ip(PeerStream& stream) {
  auto r = co_await read_bytes(stream, 16);
  if (!r) co_return std::unexpected(r.error());
  co_return chain::ip_from_binary16(*r);
}

asio::awaitable<ReadResult<std::string>> read_signature(PeerStream& stream) {
  auto r = co_await read_bytes(stream, 666);
  if (!r) co_return std::unexpected(r.error());
  // The text has two characters for each byte, 1332 in all.
  co_return base::hex_lower(*r);
}

asio::awaitable<ReadResult<base::Bytes>> read_public_key(PeerStream& stream) {
  co_return co_await read_bytes(stream, 897);
}

// Does not wait. A result of 0 can mean that nothing has arrived, that the stream has ended or
// that the receive failed; a later awaited read tells these apart.
std::size_t read_arrived(PeerStream& stream, std::span<std::uint8_t> buffer) {
  if (buffer.empty() || !stream.socket().is_open()) return 0;
  return take_ready(stream, buffer);
}

ReadResult<std::string> read_peer_ip(PeerStream& stream) {
  if (auto known = stream.remote_ip()) return *known;
  std::error_code ec;
  // remote_ip() gives no cause when it fails, so the socket is asked again to obtain the error for
  // the message.
  auto ep = stream.socket().remote_endpoint(ec);
  if (ec) return std::unexpected("Failed to get peer address: " + ec.message());
  return ip_text(ep.address());
}

// Covers errors that mean the connection is gone, on either side; a time-out is not among them.
bool is_disconnect_error(const std::error_code& e) {
  return e == asio::error::connection_reset || e == asio::error::connection_aborted ||
         e == asio::error::not_connected || e == asio::error::broken_pipe || e == asio::error::eof ||
         e == asio::error::shut_down;
}

// The caller must hold the stream's write lock, since the bytes may go out in several sends and
// another frame must not get between them.
asio::awaitable<WriteResult> write_locked(PeerStream& stream, base::ByteView bytes, Duration timeout) {
  if (!bytes.empty() && stream.socket().is_open()) {
    // What the socket takes at once is cut off the front; the awaited write sends just the
    // remainder, under a time limit that starts after this attempt.
    bytes = bytes.subspan(hand_over(stream, bytes));
    if (bytes.empty()) co_return WriteResult{};
  }
  co_await onto_executor();  // the write and its deadline race
  asio::steady_timer timer(stream.executor(), timeout);
  auto outcome = co_await (asio::async_write(stream.socket(), asio::buffer(bytes.data(), bytes.size()), kTuple) ||
                           timer.async_wait(kTuple));
  if (outcome.index() == 1) {
    stream.shutdown_both();  // the frame may be half written: nothing may follow it
    co_return WriteResult{WriteOutcome::write_timed_out, {}};
  }
  auto [ec, n] = std::get<0>(outcome);
  if (ec) {
    // Only the send side is ended on an error, unlike the time-out above, so bytes the peer
    // already sent can still be read.
    stream.shutdown_send();
    co_return WriteResult{WriteOutcome::failed, ec};
  }
  co_return WriteResult{};
}

// `done` is called only for a frame that was queued, not when the result is written, full or
// closed. On full the frame has not been moved from or shortened, so the caller can offer it
// again.
Queued PeerStream::queue_frame(base::Bytes&& frame, WriteDone done) {
  std::unique_lock g(queue_m_);
  if (closed() || broken_) return Queued::closed;
  std::optional<AsyncMutexGuard> guard;
  // Both conditions are needed: the queue is also empty while the writer is sending the last frame
  // it took out, and this frame must not overtake that one.
  if (!writing_ && queue_.empty()) {
    // Nothing waits before it: what the socket takes now needs no writer.
    guard = write_lock_.try_lock();
    if (guard) {
      const std::size_t n = socket_.is_open() ? hand_over(*this, frame) : 0;
      if (n == frame.size()) return Queued::written;
      // The rest follows under the same hold of the lock: nothing may come
      // between the two halves of a frame.
      frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  // With the lock in hand part of the frame may already be sent, so it must be queued whatever the
  // limit says. The limit applies only to frames of which nothing has gone out.
  if (!guard)
    if (auto refused = refuse_locked(g)) return *refused;
  // The size is read before the frame is moved into the Pending item, and after the sent part was
  // cut off.
  const std::size_t counted = frame.size();
  const bool start = push_locked(Pending{std::move(frame), std::move(done), std::move(guard), {}, counted});
  g.unlock();
  if (start) start_writer();
  return Queued::queued;
}

// Returns none when there is room. When it gives up on the peer it releases `g`, so a caller that
// gets a result must return without touching the queue again.
std::optional<Queued> PeerStream::refuse_locked(std::unique_lock<std::mutex>& g) {
  if (queued_ < kWriteQueueBytes) return std::nullopt;
  const auto now = Clock::now();
  // Marks the start of an unbroken full spell; the writer clears it once the count falls below the
  // limit, so a queue that keeps moving does not break the stream.
  if (!full_since_) full_since_ = now;
  if (now - *full_since_ < kWriteTimeout) return Queued::full;
  // The peer has not taken a queue's worth within a write deadline.
  broken_ = true;
  g.unlock();
  shutdown_both();
  return Queued::closed;
}

Queued PeerStream::queue_streamed_reply(const RequestId& id, std::shared_ptr<ReplySource> source, WriteDone done) {
  std::unique_lock g(queue_m_);
  if (closed() || broken_) return Queued::closed;
  // This path does not try a direct send: the slices have to be awaited, which only the writer
  // coroutine can do.
  if (auto refused = refuse_locked(g)) return *refused;
  base::Bytes header(kReplyHeaderSize);
  header[0] = kReplyCommand;
  std::copy(id.begin(), id.end(), header.begin() + 1);
  base::store_le<std::uint32_t>(header.data() + 4, source->length());
  // The item is charged a fixed kStreamedReplyBytes instead of its length, as the payload is
  // fetched slice by slice while it is written and does not sit in the queue.
  const bool start =
      push_locked(Pending{std::move(header), std::move(done), std::nullopt, std::move(source), kStreamedReplyBytes});
  g.unlock();
  if (start) start_writer();
  return Queued::queued;
}

asio::awaitable<WriteResult> PeerStream::write_streamed(Pending& item) {
  WriteResult r = co_await write_locked(*this, item.frame, kWriteTimeout);
  std::size_t left = item.source->length();
  // The header has already promised `left` payload bytes, so the loop ends only when they are all
  // sent or a write fails. Each slice gets a write deadline of its own.
  while (r.outcome == WriteOutcome::written && left != 0) {
    auto slice = co_await item.source->next_slice();
    // The stream may have been closed while the slice was being fetched.
    if (closed()) co_return WriteResult{WriteOutcome::failed, asio::error::shut_down};
    // An empty slice would leave `left` unchanged and repeat the loop without progress; one longer
    // than `left` would run into the next frame.
    if (!slice || slice->empty() || slice->size() > left) {
      // The frame cannot be finished: nothing may follow what was written of it.
      shutdown_both();
      co_return WriteResult{WriteOutcome::failed, asio::error::shut_down};
    }
    left -= slice->size();
    r = co_await write_locked(*this, *slice, kWriteTimeout);
  }
  co_return r;
}

// Needs `queue_m_` held. True means the caller must start the writer after unlocking; `writing_`
// is set under the same hold, so two callers cannot both start one.
bool PeerStream::push_locked(Pending item) {
  queued_ += item.counted;
  if (queued_ >= kWriteQueueBytes && !full_since_) full_since_ = Clock::now();
  queue_.push_back(std::move(item));
  if (writing_) return false;
  writing_ = true;
  return true;
}

void PeerStream::start_writer() {
  // Outside queue_m_: the spawn may run the writer's first steps at once.
  asio::co_spawn(executor(), run_writer(shared_from_this()), asio::detached);
}

void PeerStream::wake_room_waiters_locked(std::vector<std::shared_ptr<BoundedChannel<int>>>& out) {
  // Waiters are left asleep while the queue is still full, except on a broken stream, where no
  // room will come and they must learn of it.
  if (queued_ >= kWriteQueueBytes && !broken_) return;
  full_since_.reset();
  // The list is handed out so that the signals can be sent after `queue_m_` is released.
  out.swap(room_waiters_);
}

// `self` keeps the stream alive for as long as the writer runs, even if all other owners have let
// go.
asio::awaitable<void> PeerStream::run_writer(std::shared_ptr<PeerStream> self) {
  for (;;) {
    Pending item;
    std::vector<std::shared_ptr<BoundedChannel<int>>> room;
    {
      std::lock_guard g(queue_m_);
      if (queue_.empty()) {
        // Cleared under the same lock as the empty check, so a frame pushed right afterwards sees
        // it and starts a new writer instead of waiting forever.
        writing_ = false;
        break;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
      // The count falls when an item is taken out, not when it is sent, so the frame being written
      // no longer counts against the limit.
      queued_ -= item.counted;
      wake_room_waiters_locked(room);
    }
    for (auto& w : room) w->try_send(1);
    WriteResult r;
    // An empty frame is a marker from drain(): nothing is written and only its callback runs.
    if (!item.frame.empty()) {
      // A frame that queue_frame partly sent brings its guard along; locking again here would wait
      // for a lock the item itself holds.
      if (!item.guard) item.guard = co_await write_lock_.lock(kWriteLockTimeout);
      if (!item.guard)
        r = WriteResult{WriteOutcome::lock_timed_out, {}};
      else if (closed())
        r = WriteResult{WriteOutcome::failed, asio::error::shut_down};
      else if (item.source)
        r = co_await write_streamed(item);
      else
        r = co_await write_locked(*this, item.frame, kWriteTimeout);
      // The lock is released before the callback, so code run by `done` can write to the stream.
      item.guard.reset();
      item.source.reset();
    }
    if (item.done) item.done(r);
    // After a lock time-out nothing of the frame was sent, so the stream is still in step and the
    // next frame can go out. The other failures may have cut a frame short.
    if (r.outcome != WriteOutcome::written && r.outcome != WriteOutcome::lock_timed_out) {
      // The stream is shut: whatever waits behind the frame fails with it.
      std::deque<Pending> rest;
      {
        std::lock_guard g(queue_m_);
        // Set in the same locked step that empties the queue, so no frame can be added behind it
        // and be left without a writer.
        broken_ = true;
        rest.swap(queue_);
        queued_ = 0;
        writing_ = false;
        wake_room_waiters_locked(room);
      }
      for (auto& w : room) w->try_send(1);
      const WriteResult failed{WriteOutcome::failed, asio::error::shut_down};
      // Callbacks run outside the lock; markers are among them, so a waiting drain() is released
      // too.
      for (auto& p : rest)
        if (p.done) p.done(failed);
      break;
    }
  }
  (void)self;
}

asio::awaitable<bool> PeerStream::wait_for_room(Duration timeout) {
  auto signal = std::make_shared<BoundedChannel<int>>(executor(), 1);
  {
    std::lock_guard g(queue_m_);
    // The check and the registration share one hold of the lock, so room that appears in between
    // cannot be missed.
    if (queued_ < kWriteQueueBytes || broken_ || closed()) co_return true;
    room_waiters_.push_back(signal);
  }
  (void)co_await signal->receive(timeout);
  std::lock_guard g(queue_m_);
  // After a time-out the signal is still in the list and would otherwise stay there.
  std::erase(room_waiters_, signal);
  // Also true for a broken or closed stream, so the caller goes on to queue and gets
  // Queued::closed from there. False means the queue is still full after the wait.
  co_return queued_ < kWriteQueueBytes || broken_ || closed();
}

asio::awaitable<void> PeerStream::drain() {
  auto finished = std::make_shared<BoundedChannel<int>>(executor(), 1);
  {
    std::lock_guard g(queue_m_);
    // If this does not return, a writer is running and will reach the marker; that is why the
    // marker is pushed without starting one. Its count of 0 leaves the limit untouched.
    if (!writing_ && queue_.empty()) co_return;
    // A marker behind the last frame: the writer reaches it when those are done.
    queue_.push_back(Pending{{}, [finished](const WriteResult&) { finished->try_send(1); }, std::nullopt, {}, 0});
  }
  (void)co_await finished->receive();
}

std::size_t PeerStream::queued_bytes() const {
  std::lock_guard g(queue_m_);
  return queued_;
}

asio::awaitable<WriteResult> write_frame(PeerStream& stream, base::ByteView frame, Duration lock_timeout,
                                         Duration write_timeout) {
  // The guard lives in this coroutine until write_locked has finished, so the whole frame goes out
  // under one hold. A lock time-out means that nothing was written.
  auto guard = co_await stream.write_lock().lock(lock_timeout);
  if (!guard) co_return WriteResult{WriteOutcome::lock_timed_out, {}};
  co_return co_await write_locked(stream, frame, write_timeout);
}

}  // namespace tarnwickfell::protocol
