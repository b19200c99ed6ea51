// The wire layouts (frames, command table, hellos) and the async kit on a
// real io_context and real sockets.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <thread>

#include "base/bytes.hpp"
#include "chain/keys.hpp"
#include "verify/fixture.hpp"
#include "protocol/async_kit.hpp"
#include "protocol/frames.hpp"
#include "protocol/hello.hpp"
#include "protocol/stream.hpp"

namespace tarnwickfell::protocol {
namespace {

using namespace std::chrono_literals;

// Compares wire layouts with literal bytes, then runs the coroutine kit and the stream functions
// on a real event loop. The helper here drives one awaitable to its end: it fills an optional from
// a detached coroutine and runs the context until no work is left, so other pending work on that
// context advances too. The restart matters because a context that has run out of work stays
// stopped. The stream tests pair a server stream with a plain client socket, so sent bytes can be
// checked exactly; a second thread serves the client where the data would overfill the socket
// buffers.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); }, asio::detached);
  io.restart();
  io.run();
  return std::move(*out);
}

TEST(Frames, ReplyFrameLayoutAndOversizeText) {
  const RequestId id{1, 2, 3};
  // The header has eight bytes: 0xFF, the three id bytes, then the payload length as a
  // little-endian 32-bit number, so 3 is written as 3, 0, 0, 0.
  EXPECT_EQ(encode_reply_frame(id, {}), (Bytes{0xFF, 1, 2, 3, 0, 0, 0, 0}));
  const Bytes payload{9, 8, 7};
  EXPECT_EQ(encode_reply_frame(id, payload), (Bytes{0xFF, 1, 2, 3, 3, 0, 0, 0, 9, 8, 7}));
  EXPECT_FALSE(reply_payload_too_large(kMaxReplyPayload));
  // One byte over the limit. The payload is not cut but replaced by a 45-byte text, which keeps
  // the frame well formed: 8 + 45 = 53 bytes under the same id.
  Bytes huge(kMaxReplyPayload + 1, 0);
  Bytes f = encode_reply_frame(id, huge);
  ASSERT_EQ(f.size(), 8 + 45u);
  EXPECT_EQ(base::load_le<std::uint32_t>(f.data() + 4), 45u);
  EXPECT_EQ(std::string(f.begin() + 8, f.end()), kOversizeReplyText);
  auto h = decode_reply_header(std::span<const std::uint8_t, 8>(f.data(), 8));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, id);
  EXPECT_EQ(h->length, 45u);
}

TEST(Frames, RequestIdsAndFrames) {
  // The lowest byte comes first: 0x030201 gives 1, 2, 3.
  EXPECT_EQ(request_id_from_number(0x030201), (RequestId{1, 2, 3}));
  EXPECT_EQ(encode_request_frame(2, request_id_from_number(0x030201)), (Bytes{2, 1, 2, 3}));
  EXPECT_EQ(request_id_text({7, 0, 255}), "[7, 0, 255]");
}

// Fixed frame lengths as the tools and the node both count them.
TEST(Frames, CommandTableGivesTheFixedFrameLengths) {
  // Pairs of command code and whole frame length, with the four header bytes counted: code 1 at 4
  // has no arguments, code 9 at 8 has four bytes of them.
  const std::pair<int, std::size_t> cases[] = {{1, 4},   {2, 4},   {9, 8},   {12, 8},  {10, 36}, {17, 36},
                                               {33, 36}, {49, 36}, {57, 36}, {14, 670}, {16, 26}, {23, 26},
                                               {37, 26}, {40, 26}, {43, 26}, {45, 26}, {26, 686}, {27, 686},
                                               {35, 19}, {36, 23}, {38, 1589}, {44, 34}, {46, 30}, {47, 42},
                                               {52, 108}, {58, 4}, {59, 30}, {60, 6}};
  for (auto [code, length] : cases) {
    const auto* layout = command_layout(static_cast<std::uint8_t>(code));
    ASSERT_NE(layout, nullptr) << code;
    std::size_t total = kRequestHeaderSize;
    // arg_size is dereferenced unchecked, so this sum works only for commands whose arguments all
    // have a fixed size. That is why the table leaves other commands out.
    for (auto a : layout->args) total += *arg_size(a);
    EXPECT_EQ(total, length) << code;
  }
  for (int bad : {0, 3, 29, 61, 254}) {
    EXPECT_TRUE(is_bad_call(static_cast<std::uint8_t>(bad))) << bad;
    EXPECT_EQ(command_layout(static_cast<std::uint8_t>(bad)), nullptr);
  }
  // 255 lies beyond the last command, 60, and still does not count as a bad call, unlike 61 and
  // 254.
  EXPECT_FALSE(is_bad_call(255));
  int with_layout = 0;
  for (int c = 1; c <= 60; ++c) with_layout += command_layout(static_cast<std::uint8_t>(c)) != nullptr;
  // Codes 3 and 29 are the gaps between 1 and 60: 60 - 2 = 58.
  EXPECT_EQ(with_layout, 58);
}

TEST(Hello, RoundTripsAndChecksSizes) {
  PeerHello h;
  h.signature.assign(666, 0x39);
  h.public_key.assign(897, 0x09);
  h.clock = 0x01020304;
  h.ip[15] = 7;
  h.port = 7000;
  auto bytes = encode_peer_hello(h);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), kPeerHelloSize);
  EXPECT_EQ((*bytes)[0], 0xAC);
  EXPECT_EQ((*bytes)[1], 0xED);
  // Two leading bytes, the 666-byte signature and the 897-byte key put the clock at 2 + 666 + 897
  // = 1565, lowest byte first. Four clock bytes and sixteen address bytes later, the port starts
  // at 1585.
  EXPECT_EQ((*bytes)[1565], 0x04);
  EXPECT_EQ((*bytes)[1585], 7000 & 0xFF);
  auto back = decode_peer_hello(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->clock, h.clock);
  EXPECT_EQ(back->port, 7000);
  EXPECT_EQ(back->ip, h.ip);
  EXPECT_EQ(back->public_key, h.public_key);
  // A hello that is one byte short must be refused, not read in part.
  bytes->pop_back();
  EXPECT_FALSE(decode_peer_hello(*bytes));

  PeerHelloAnswer a{kClientVerdict, Bytes(666, 1), Bytes(897, 2)};
  auto ab = encode_hello_answer(a);
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->size(), kPeerHelloAnswerSize);
  EXPECT_EQ(decode_hello_answer(*ab)->verdict, kClientVerdict);
}

TEST(Hello, SignedMessageVerifiesAndClocksWrap) {
  const auto& keys = verify::testing::shared_key(0);
  const std::string priv = base::hex_lower(base::ByteView(keys.private_key));
  const std::string msg = hello_signed_message(kHelloMagic);
  EXPECT_EQ(msg.size(), 64u);
  const std::string sig = chain::sign_with_wallet_key(msg, priv);
  EXPECT_TRUE(chain::verify_signature_raw_key(msg, sig, keys.public_key));
  // The signature covers the value the message was built from, so one made for the hello does not
  // pass for a verdict.
  EXPECT_FALSE(chain::verify_signature_raw_key(hello_signed_message(kMinerVerdict), sig, keys.public_key));

  EXPECT_TRUE(clocks_agree(100, 101));
  EXPECT_TRUE(clocks_agree(101, 100));
  EXPECT_FALSE(clocks_agree(100, 102));
  // The difference is taken modulo 2^32: one step after 4,294,967,295 is 0, so these clocks are
  // one apart. Compared as plain numbers they would look far apart.
  EXPECT_TRUE(clocks_agree(4'294'967'295u, 0));
}

TEST(AsyncKit, MutexTimedAcquireAndHandOver) {
  asio::io_context io;
  AsyncMutex m(io.get_executor());
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(m.try_lock());
  auto t0 = Clock::now();
  // The coroutine reaches its captures through the lambda object, a temporary that lasts until the
  // end of this full expression. That is long enough because run finishes the coroutine before it
  // returns.
  bool timed_out = !run(io, [&]() -> asio::awaitable<bool> { co_return static_cast<bool>(co_await m.lock(50ms)); }());
  EXPECT_TRUE(timed_out);
  EXPECT_GE(Clock::now() - t0, 50ms);
  // A waiter without limit gets the lock when the holder lets go.
  bool got = false;
  // Here the lambda is passed without being called, so co_spawn keeps it alive for the coroutine,
  // which outlasts this statement.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = static_cast<bool>(co_await m.lock()); }, asio::detached);
  // The 20 ms delay lets the waiter queue up first, so the unlock has to hand the lock over rather
  // than merely free it.
  asio::steady_timer t(io, 20ms);
  t.async_wait([&](std::error_code) { held->unlock(); });
  io.restart();
  io.run();
  EXPECT_TRUE(got);
  EXPECT_TRUE(m.try_lock());  // the waiter's guard went with its coroutine
}

TEST(AsyncKit, ChannelBoundsItsItemsAndTimesOut) {
  asio::io_context io;
  BoundedChannel<int> ch(io.get_executor(), 2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  // Both places are taken; try_send refuses at once instead of waiting for a receiver.
  EXPECT_FALSE(ch.try_send(3));
  EXPECT_EQ(run(io, ch.receive(10ms)), std::optional<int>(1));
  EXPECT_EQ(run(io, ch.receive(10ms)), std::optional<int>(2));
  EXPECT_EQ(run(io, ch.receive(20ms)), std::nullopt);
  ch.close();
  EXPECT_FALSE(ch.try_send(4));
  // This receive has no time limit, so it returns only because the channel is closed and empty.
  // The empty result is the same as for a time-out.
  EXPECT_EQ(run(io, ch.receive()), std::nullopt);
}

TEST(AsyncKit, TaskSetStopsItsTasks) {
  asio::io_context io;
  TaskSet tasks(io.get_executor());
  bool ended = false;
  // An hour stands for a task that would not end by itself within the test.
  asio::steady_timer t(io, std::chrono::hours(1));
  // The second function is the stop hook. stop() must call it to cancel the timer; as_tuple hands
  // the cancellation over as a value, not an exception, so the coroutine goes on to set `ended`.
  tasks.spawn(
      [&]() -> asio::awaitable<void> {
        co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        ended = true;
      },
      [&] { t.cancel(); });
  asio::steady_timer stopper(io, 10ms);
  stopper.async_wait([&](std::error_code) { tasks.stop(); });
  // This returns once the stopper has fired and the cancelled task has run out; if the hook were
  // not called it would take the full hour.
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(tasks.running(), 0u);
  // After stop() the set takes no new tasks, so nothing can start behind the shutdown.
  EXPECT_FALSE(tasks.spawn([]() -> asio::awaitable<void> { co_return; }));
}

TEST(AsyncKit, BlockingPoolResumesOnTheCallersExecutor) {
  asio::io_context io;
  BlockingPool pool(2);
  // run() works the context on the calling thread, so this thread's id is the one the coroutine
  // must come back to.
  auto io_thread = std::this_thread::get_id();
  std::thread::id ran_on, resumed_on;
  int v = run(io, [&]() -> asio::awaitable<int> {
    // The job runs on a pool thread while the coroutine is suspended. Its result is then handed
    // back to the context, so code after the co_await may touch the loop's state without locks.
    int r = co_await run_blocking(pool, [&] {
      ran_on = std::this_thread::get_id();
      return 42;
    });
    resumed_on = std::this_thread::get_id();
    co_return r;
  }());
  EXPECT_EQ(v, 42);
  EXPECT_NE(ran_on, io_thread);
  EXPECT_EQ(resumed_on, io_thread);
}

struct SocketPair {
  // Declared first, so it is built before the sockets that use it and destroyed after them.
  asio::io_context io;
  SharedStream server;
  asio::ip::tcp::socket client{io};
  SocketPair() {
    // Port 0 lets the system choose a free port, which the client then reads from the acceptor.
    asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
    // The connect completes against the listening socket's backlog before accept is called, so one
    // thread can do both.
    client.connect(acc.local_endpoint());
    server = make_shared_stream(acc.accept());
  }
};

TEST(Stream, FieldReadsTheirDeadlineAndEndOfStream) {
  SocketPair p;
  const Bytes sent{1, 2, 3, 0x10, 0x20, 0x30, 0x40};
  asio::write(p.client, asio::buffer(sent));
  EXPECT_EQ(*run(p.io, read_request_id(*p.server)), (RequestId{1, 2, 3}));
  // Little-endian: 10 20 30 40 on the wire reads as 0x40302010.
  EXPECT_EQ(*run(p.io, read_u32(*p.server)), 0x40302010u);
  // Nothing more arrives: the deadline ends the read with its text.
  Bytes buf(1);
  auto r = run(p.io, read_exact_with_timeout(*p.server, buf, 50ms));
  ASSERT_FALSE(r);
  // The text gives whole seconds, so 50 ms shows as 0.
  EXPECT_EQ(r.error(), "Timed out reading from stream after 0 seconds");
  // The read shut the sending side: the client sees end of stream.
  std::error_code ec;
  std::array<std::uint8_t, 1> one{};
  p.client.read_some(asio::buffer(one), ec);
  EXPECT_EQ(ec, asio::error::eof);

  SocketPair q;
  // A short address takes 22 bytes. With 10 sent and the client closed, the read ends at end of
  // stream rather than at its deadline.
  const Bytes half(10, 0);
  asio::write(q.client, asio::buffer(half));
  q.client.close();
  auto addr = run(q.io, read_short_address(*q.server));
  ASSERT_FALSE(addr);
  EXPECT_EQ(addr.error(), "failed to fill whole buffer");
}

TEST(Stream, ShortAddressReaderRejectsBadBytesAfterReadingThem) {
  SocketPair p;
  Bytes bad(22, 0x11);  // byte 20 is not '.'
  Bytes next{0x05};
  asio::write(p.client, asio::buffer(bad));
  asio::write(p.client, asio::buffer(next));
  auto r = run(p.io, read_short_address(*p.server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error: Invalid short address bytes");
  // All 22 bytes are consumed before the check. Had the reader stopped at byte 20, this would give
  // 0x11 instead of 5, and later fields would be read out of step.
  EXPECT_EQ(*run(p.io, read_u8(*p.server)), 5);
}

TEST(Stream, WriteFrameWaitsForTheLockAtMostItsLimit) {
  SocketPair p;
  auto held = p.server->write_lock().try_lock();
  // The first limit is for getting the lock, the second for the write itself. The lock is held
  // here, so the first one ends the call and nothing is sent.
  auto r = run(p.io, write_frame(*p.server, Bytes{1}, 30ms, 1s));
  EXPECT_EQ(r.outcome, WriteOutcome::lock_timed_out);
  held->unlock();
  r = run(p.io, write_frame(*p.server, encode_reply_frame({4, 5, 6}, Bytes{}), 1s, 1s));
  EXPECT_EQ(r.outcome, WriteOutcome::written);
  std::array<std::uint8_t, 8> got{};
  asio::read(p.client, asio::buffer(got));
  // Byte 1 is the first id byte of the second frame. If the lone byte of the timed-out frame had
  // gone out, the rest would have moved by one and this would be 0xFF.
  EXPECT_EQ(got[1], 4);
}

// The write queue: frames go out whole and in the order queued, each outcome
// reported in that order; a queue holding kWriteQueueBytes refuses until the
// writer makes room; `drain` returns once all before it went out; after a
// failed write the rest fail with it and nothing more is taken.
TEST(Stream, QueuedFramesGoOutWholeInOrderAndAFullQueueWaitsForRoom) {
  SocketPair p;
  // Small buffers on both sides keep the kernel from swallowing the large frames, so the queue
  // really has to wait for the reader.
  p.server->socket().set_option(asio::socket_base::send_buffer_size(16 * 1024));
  p.client.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
  auto frame = [](std::size_t n, std::uint8_t fill) { return Bytes(n, fill); };
  const std::vector<Bytes> frames = {frame(1 << 20, 0xA1), frame(7, 0xB2), frame(kWriteQueueBytes, 0xC3),
                                     frame(9, 0xD4)};
  Bytes expected;
  for (const auto& f : frames) expected.insert(expected.end(), f.begin(), f.end());
  std::vector<std::pair<std::size_t, WriteOutcome>> outcomes;
  auto note = [&](std::size_t i) {
    return [&outcomes, i](const WriteResult& r) { outcomes.emplace_back(i, r.outcome); };
  };
  for (std::size_t i = 0; i < 3; ++i) {
    Bytes f = frames[i];
    // The third frame is as large as the whole limit and is still taken behind two others: a frame
    // may carry the queue past its limit, and refusal begins with the next one.
    EXPECT_EQ(p.server->queue_frame(std::move(f), note(i)), Queued::queued) << i;
  }
  Bytes last = frames[3];
  EXPECT_EQ(p.server->queue_frame(std::move(last), note(3)), Queued::full);
  EXPECT_EQ(last.size(), frames[3].size()) << "a refused frame is not taken";
  Bytes got(expected.size());
  // The reader needs its own thread, because this one is busy running the writer and the writer
  // cannot finish until the bytes are taken.
  std::thread reader([&] { asio::read(p.client, asio::buffer(got)); });
  run(p.io, [&]() -> asio::awaitable<int> {
    EXPECT_TRUE(co_await p.server->wait_for_room(10s));
    // The refused frame was left intact, so the same object can be offered again once there is
    // room.
    EXPECT_EQ(p.server->queue_frame(std::move(last), note(3)), Queued::queued);
    co_await p.server->drain();
    co_return 0;
  }());
  reader.join();
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::size_t, WriteOutcome>>{
                          {0, WriteOutcome::written}, {1, WriteOutcome::written},
                          {2, WriteOutcome::written}, {3, WriteOutcome::written}}));

  // The peer is gone: the frame fails, the one behind it with it, and the
  // stream takes no more.
  p.client.close();
  outcomes.clear();
  run(p.io, [&]() -> asio::awaitable<int> {
    for (std::size_t i = 0; i < 2; ++i) {
      // At 4 MiB a frame is far larger than the socket buffers, so its write cannot complete
      // before the closed peer is noticed.
      Bytes f = frame(4 << 20, 0xE5);
      EXPECT_EQ(p.server->queue_frame(std::move(f), note(i)), Queued::queued);
    }
    // drain must return after a failure too, or shutting down a broken stream would hang.
    co_await p.server->drain();
    co_return 0;
  }());
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].second, WriteOutcome::failed);
  EXPECT_EQ(outcomes[1].second, WriteOutcome::failed);
  Bytes after{1};
  EXPECT_EQ(p.server->queue_frame(std::move(after)), Queued::closed);
}

// A payload of `slices` slices of `size` bytes, slice i filled with i, or one
// that fails (gives none) at slice `fail_at`; `asked` counts the calls.
class CountedSource final : public ReplySource {
 public:
  CountedSource(std::size_t slices, std::size_t size, std::optional<std::size_t> fail_at = std::nullopt)
      : slices_(slices), size_(size), fail_at_(fail_at) {}
  std::uint32_t length() const override { return static_cast<std::uint32_t>(slices_ * size_); }
  asio::awaitable<std::optional<Bytes>> next_slice() override {
    // The count goes up before the failure check, so the call that fails is counted as well.
    const std::size_t i = asked++;
    if (fail_at_ && i == *fail_at_) co_return std::nullopt;
    co_return Bytes(size_, static_cast<std::uint8_t>(i));
  }
  std::size_t asked = 0;

 private:
  std::size_t slices_, size_;
  std::optional<std::size_t> fail_at_;
};

// A streamed reply is one whole frame (header, then every slice in order)
// with nothing between its bytes, a frame queued behind it follows it, a
// slice is asked only once the one before was written (a reader that stops
// reading leaves the source unasked), and a source that fails shuts the
// stream so no frame ends short.
TEST(Stream, StreamedRepliesGoOutWholeAsTheReaderTakesThem) {
  SocketPair p;
  p.server->socket().set_option(asio::socket_base::send_buffer_size(16 * 1024));
  p.client.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
  constexpr std::size_t kSlices = 200, kSize = 10'000;
  auto source = std::make_shared<CountedSource>(kSlices, kSize);
  std::vector<WriteOutcome> outcomes;
  auto note = [&](const WriteResult& r) { outcomes.push_back(r.outcome); };
  EXPECT_EQ(p.server->queue_streamed_reply({7, 8, 9}, source, note), Queued::queued);
  Bytes after = encode_reply_frame({1, 2, 3}, Bytes{0x55});
  const Bytes after_copy = after;
  EXPECT_EQ(p.server->queue_frame(std::move(after)), Queued::queued);
  // Nobody reads: the writer stops within the socket buffers.
  p.io.restart();
  // run_for returns with the writer still waiting for buffer space; the later drain lets it carry
  // on from there.
  p.io.run_for(300ms);
  // 40 slices are 400,000 of the 2,000,000 bytes. Staying below that shows that the source is not
  // read ahead into memory.
  EXPECT_LT(source->asked, 40u) << "slices are produced as the reader takes them";
  Bytes expected = encode_reply_frame({7, 8, 9}, Bytes{});
  // The header is built for an empty payload, then the length at offset 4 is overwritten with 200
  // * 10,000 = 2,000,000, the size the source announces.
  base::store_le<std::uint32_t>(expected.data() + 4, static_cast<std::uint32_t>(kSlices * kSize));
  for (std::size_t i = 0; i < kSlices; ++i) expected.insert(expected.end(), kSize, static_cast<std::uint8_t>(i));
  expected.insert(expected.end(), after_copy.begin(), after_copy.end());
  Bytes got(expected.size());
  std::thread reader([&] { asio::read(p.client, asio::buffer(got)); });
  run(p.io, [&]() -> asio::awaitable<int> {
    co_await p.server->drain();
    co_return 0;
  }());
  reader.join();
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(source->asked, kSlices);
  EXPECT_EQ(outcomes, std::vector<WriteOutcome>{WriteOutcome::written});

  SocketPair q;
  // The source announces 5 * 100 = 500 bytes, gives slices 0 and 1, and fails on the third call.
  auto failing = std::make_shared<CountedSource>(5, 100, 2);
  EXPECT_EQ(q.server->queue_streamed_reply({1, 1, 1}, failing), Queued::queued);
  run(q.io, [&]() -> asio::awaitable<int> {
    co_await q.server->drain();
    co_return 0;
  }());
  EXPECT_TRUE(q.server->closed());
  // The eight header bytes and two slices of 100 had already gone out. The header's promise of 500
  // can no longer be kept, so closing is the only way to tell the client.
  Bytes cut(8 + 200);
  asio::read(q.client, asio::buffer(cut));
  std::error_code ec;
  std::array<std::uint8_t, 1> one{};
  q.client.read_some(asio::buffer(one), ec);
  EXPECT_EQ(ec, asio::error::eof) << "nothing follows the cut frame";
}

// Fields longer than a read piece come whole and in order, and a drained
// field leaves the stream at the next field; a field cut short fails.
TEST(Stream, LongFieldsArriveWholeAndDrainedOnesLeaveTheStreamInStep) {
  // The lengths sit on the edges of the piece size: nothing, one byte, exactly one piece, one byte
  // more, and several pieces with a remainder.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kReadPiece, kReadPiece + 1, 5 * kReadPiece + 7}) {
    Bytes field(n);
    // i * 7 alone repeats every 256 bytes; adding i / 251 breaks the repeat, so pieces that were
    // swapped or read twice would show.
    for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    SocketPair p;
    // Written from another thread: the long ones fill the socket buffers.
    std::thread writer([&] {
      // The first round is for read_bytes, the second for skip_bytes. The 0xA5 after each field
      // shows whether exactly n bytes were consumed.
      for (int round = 0; round < 2; ++round) {
        asio::write(p.client, asio::buffer(field));
        asio::write(p.client, asio::buffer(Bytes{0xA5}));
      }
    });
    auto read = run(p.io, read_bytes(*p.server, n));
    ASSERT_TRUE(read) << n;
    EXPECT_TRUE(*read == field) << n;
    EXPECT_EQ(*run(p.io, read_u8(*p.server)), 0xA5) << n;
    EXPECT_TRUE(run(p.io, skip_bytes(*p.server, n))) << n;
    EXPECT_EQ(*run(p.io, read_u8(*p.server)), 0xA5) << n;
    writer.join();
  }
  for (bool drain : {false, true}) {
    SocketPair p;
    asio::write(p.client, asio::buffer(Bytes(kReadPiece + 10, 1)));
    // Ending the client's sending side turns the missing bytes into end of stream; otherwise the
    // read would go on waiting for them.
    p.client.shutdown(asio::ip::tcp::socket::shutdown_send);
    // The two calls give different result types, so the wrapper drops the bytes and passes on just
    // the error, which lets both branches share one type.
    const auto r = drain ? run(p.io, skip_bytes(*p.server, 3 * kReadPiece))
                         : run(p.io, [&]() -> asio::awaitable<ReadResult<void>> {
                             auto b = co_await read_bytes(*p.server, 3 * kReadPiece);
                             if (!b) co_return std::unexpected(b.error());
                             co_return ReadResult<void>{};
                           }());
    ASSERT_FALSE(r) << drain;
    EXPECT_EQ(r.error(), "failed to fill whole buffer") << drain;
  }
}

}  // namespace
}  // namespace tarnwickfell::protocol
