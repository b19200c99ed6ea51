// Piece download: the download locks, the slot table, the piece request with
// its deadlines, the download loop and the joins of the stored pieces.
#include "torrent/piece_download.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <random>

#include "base/log.hpp"
#include "chain/ip_form.hpp"
#include "store/chain_height.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::torrent {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string lock_key(std::uint32_t height, std::string_view info_hash) {
  return std::to_string(height) + ":" + std::string(info_hash);
}

// redirect_error puts a failed or cancelled wait into ec instead of throwing, so the caller goes
// on as if the time had passed.
asio::awaitable<void> pause(asio::any_io_executor ex, std::chrono::milliseconds d) {
  asio::steady_timer timer(ex, d);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The size is compared first because taking the first six bytes of a shorter payload would read
// out of range.
bool is_refusal(base::ByteView payload) {
  constexpr std::string_view kError = "error:";
  return payload.size() >= kError.size() && base::as_chars(payload.first(kError.size())) == kError;
}

std::string piece_context(std::uint32_t height, std::uint8_t piece, std::string_view peer) {
  return "block_number=" + std::to_string(height) + " piece=" + std::to_string(piece) + " peer=" + std::string(peer);
}

std::vector<std::uint8_t> piece_list(const chain::Torrent& torrent) {
  return chain::piece_indexes(torrent.info.pieces.size());
}

Result<void> store_piece(const store::Store& db, std::uint32_t height, std::string_view info_hash,
                         std::uint8_t piece, base::ByteView bytes) {
  auto tree = db.open_tree(kBlockPiecesTree);
  if (!tree) return fail("Failed to open block_pieces tree: " + tree.error());
  const std::string key = piece_key(height, info_hash, piece);
  if (auto r = tree->insert(base::as_bytes(key), bytes); !r)
    return fail("Failed to save block piece " + key + ": " + r.error());
  return {};
}

// One piece from one source; the outcome lands in the slot only.
asio::awaitable<void> fetch_piece(chain::Torrent torrent, std::uint32_t height, DownloadEnv env,
                                  std::shared_ptr<TorrentMap> map, std::shared_ptr<InMemoryPieces> memory,
                                  bool in_memory, std::uint8_t piece, PieceSource source, base::Bytes info_hash) {
  // A failure noted by an earlier download stands in for a new request. Without env.asks nothing
  // is remembered and the request is made.
  std::optional<std::string> earlier;
  if (env.asks) earlier = env.asks->recent_failure(source.peer, info_hash, piece);
  // Starts as a failure holding the earlier text, so the branch below treats a remembered failure
  // and a fresh one alike. When there is no earlier failure, the request's result replaces it.
  Result<base::Bytes> bytes = fail(earlier.value_or(std::string()));
  if (!earlier) {
    bytes = co_await request_piece(env, source, height, piece, torrent.info.piece_length, torrent.info.length,
                                   info_hash);
    // Failed requests alone are noted here. A digest mismatch or a failed store is recorded just
    // in this download's slot, so another download may ask this peer again.
    if (!bytes && env.asks) env.asks->note_failure(source.peer, info_hash, piece, bytes.error());
  }
  if (!bytes) {
    // Said once per piece and peer of a download: when no peer completes
    // it, these lines tell why. A peer that says it lacks the piece is an
    // ordinary answer; silence and broken replies are worth a warning. A
    // peer that failed the piece lately is not asked again: its earlier
    // answer stands for this download (a refusal as a refusal).
    if (earlier)
      base::log_info(kDownloadTarget, "[download] piece not asked again: {} (it failed lately: {})",
                     piece_context(height, piece, source.peer), *earlier);
    else if (bytes.error().starts_with(kNoPieceText))
      base::log_info(kDownloadTarget, "[download] piece request failed: {}", bytes.error());
    else
      base::log_warn(kDownloadTarget, "[download] piece request failed: {}", bytes.error());
    (void)mark_piece_failed(*map, piece, source.peer, bytes.error().starts_with(kNoPieceText));
    co_return;
  }
  // The digest comes from the torrent record, not from the peer, and is compared before the bytes
  // go to the tree or to memory. Whatever is staged has therefore matched the record.
  auto expected = expected_piece_digest(torrent, piece);
  if (!expected) {
    base::log_error(kDownloadTarget, "{}", expected.error());
    (void)mark_piece_failed(*map, piece, source.peer);
    co_return;
  }
  const std::string received = chain::piece_digest(*bytes);
  if (received != *expected) {
    (void)mark_piece_failed(*map, piece, source.peer);
    base::log_warn(kDownloadTarget, "[download] piece hash mismatch: {} expected_hash={} received_hash={}",
                   piece_context(height, piece, source.peer), *expected, received);
    co_return;
  }
  // Starts as success, so the memory path passes the check below. The bytes must be in place
  // before the slot turns Done: from then on the download loop may return and its caller may join
  // the pieces.
  Result<void> stored;
  if (in_memory) {
    // This guard ends with the branch, before the slot is updated, so the memory mutex and the map
    // mutex are not held together.
    std::lock_guard g(memory->m);
    memory->pieces[piece] = std::move(*bytes);
  } else {
    stored = store_piece(env.chain.db, height, torrent.info.info_hash, piece, *bytes);
  }
  if (!stored) {
    // A local store failure also puts the peer on the slot's failed list, so the loop turns to
    // another source for this piece instead of repeating the same ask.
    base::log_error(kDownloadTarget, "[download] failed to stage piece data: block_number={} piece={} err={}", height,
                    piece, stored.error());
    (void)mark_piece_failed(*map, piece, source.peer);
    co_return;
  }
  (void)mark_piece_done(*map, piece);
}

}  // namespace

// Height and piece are written in decimal without padding, so piece 3 of block 120 ends in "-3"
// and starts with "120-". create_block_file splits the key at its dashes, so the info hash text
// must contain none.
std::string piece_key(std::uint32_t height, std::string_view info_hash, std::uint8_t piece) {
  return std::to_string(height) + "-" + std::string(info_hash) + "-" + std::to_string(piece);
}

// The arguments take 4 + 1 + 16 = 21 bytes when info_hash is the raw hash. Its length is not
// checked here; download_pieces checks it before it starts a piece task.
base::Bytes encode_piece_request(const protocol::RequestId& id, std::uint32_t height, std::uint8_t piece,
                                 base::ByteView info_hash) {
  base::Bytes args;
  args.reserve(kPieceRequestSize - protocol::kRequestHeaderSize);
  base::ByteWriter w(args);
  w.put_le(height);
  w.put_u8(piece);
  w.put_bytes(info_hash);
  return protocol::encode_request_frame(7, id, args);
}

// The lock held so far is released first, or its key would stay in the owner's set and block that
// download from then on. The self-check keeps a self-move from dropping the lock it should keep.
DownloadLock& DownloadLock::operator=(DownloadLock&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = std::exchange(o.owner_, nullptr);
    key_ = std::move(o.key_);
  }
  return *this;
}

// Clearing owner_ before the drop makes a second release do nothing, so the destructor may follow
// an explicit release or a move. The owner is a plain pointer and must outlive the locks it hands
// out.
void DownloadLock::release() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->drop(key_);
}

std::optional<DownloadLock> DownloadLocks::try_acquire(std::uint32_t height, std::string_view info_hash) {
  std::string key = lock_key(height, info_hash);
  std::lock_guard g(m_);
  // Testing and taking the key are one insert under the mutex, so of two callers racing for the
  // same block one gets the lock. The insert copies the key, which leaves it intact for the move
  // below.
  if (!keys_.insert(key).second) return std::nullopt;
  return DownloadLock(this, std::move(key));
}

bool DownloadLocks::active(std::uint32_t height, std::string_view info_hash) const {
  std::lock_guard g(m_);
  return keys_.contains(lock_key(height, info_hash));
}

void DownloadLocks::drop(const std::string& key) {
  std::lock_guard g(m_);
  keys_.erase(key);
}

// Slots are numbered with a u8, so a torrent with more pieces than that can count is refused
// before numbering. New slots are Pending, with no peer assigned and none failed.
Result<std::shared_ptr<TorrentMap>> new_torrent_map(const chain::Torrent& torrent, asio::any_io_executor executor) {
  if (torrent.info.pieces.size() > chain::kTorrentMaxPieces) return fail("Torrent piece count exceeds u8 limit");
  auto map = std::make_shared<TorrentMap>(std::move(executor));
  for (std::uint8_t n : piece_list(torrent)) map->slots.emplace(n, PieceSlot{});
  return map;
}

// Clearing the assignment frees the peer for another piece. The wake signal is sent without
// waiting, as the mutex is held; if the channel is full the signal is lost, but the loop still
// looks again after its pass pause.
Result<void> mark_piece_done(TorrentMap& map, std::uint8_t piece) {
  std::lock_guard g(map.m);
  auto it = map.slots.find(piece);
  if (it == map.slots.end()) return fail("Piece number " + std::to_string(piece) + " not found");
  it->second.status = PieceStatus::Done;
  it->second.assigned.reset();
  (void)map.changed.try_send(piece);
  return {};
}

// A Failed slot stays open for other sources, since the loop skips just InFlight and Done ones.
// The peer's name on the failed list is what keeps it from being chosen for this piece again.
Result<void> mark_piece_failed(TorrentMap& map, std::uint8_t piece, const std::string& peer, bool refused) {
  std::lock_guard g(map.m);
  auto it = map.slots.find(piece);
  if (it == map.slots.end()) return fail("Piece number " + std::to_string(piece) + " not found");
  it->second.status = PieceStatus::Failed;
  it->second.assigned.reset();
  // One failure of another kind clears the flag for good: a refusal, then a timeout, then a
  // refusal leaves it false.
  it->second.only_refused = it->second.only_refused && refused;
  auto& failed = it->second.failed;
  // A peer is listed once, so the list's size is the number of peers that failed the piece.
  if (std::find(failed.begin(), failed.end(), peer) == failed.end()) failed.push_back(peer);
  (void)map.changed.try_send(piece);
  return {};
}

void BlockHolders::add(std::string_view info_hash, std::string_view peer_text) {
  std::string host(peer_text);
  if (auto hp = peers::split_host_port(peer_text)) host = hp->host;
  base::Bytes ip = chain::ip_to_binary16(host);
  // Text that yields no 16-byte address, or an empty hash, is ignored without an error, so the
  // caller learns nothing of it.
  if (ip.size() != 16 || info_hash.empty()) return;
  std::lock_guard g(m_);
  auto it = holders_.find(info_hash);
  if (it == holders_.end()) {
    // Room is made before the new hash goes in: with 2048 hashes held, the next new one pushes out
    // the one first added. A further holder for a known hash does not renew its place.
    if (order_.size() >= kHeldBlocks) {
      holders_.erase(order_.front());
      order_.pop_front();
    }
    it = holders_.emplace(std::string(info_hash), std::vector<base::Bytes>{}).first;
    // The map and the queue must name the same hashes, so both are changed under one lock; a hash
    // missing from the queue would never be evicted.
    order_.emplace_back(info_hash);
  }
  auto& list = it->second;
  // Once 64 addresses are listed, later ones are ignored, and the earlier ones stay.
  if (list.size() < kHoldersPerBlock && std::find(list.begin(), list.end(), ip) == list.end())
    list.push_back(std::move(ip));
}

// Returns a copy, so the caller can use the list after the mutex is let go. An unknown hash gives
// an empty list, which piece_sources takes as no restriction.
std::vector<base::Bytes> BlockHolders::of(std::string_view info_hash) const {
  std::lock_guard g(m_);
  auto it = holders_.find(info_hash);
  return it == holders_.end() ? std::vector<base::Bytes>{} : it->second;
}

// Matches the text acquire_download_lock gives when it does not wait, so the two wordings must
// change together.
bool is_download_already_active(std::string_view text) {
  return text.find("Candidate download already active") != std::string_view::npos;
}

namespace {
// The kept miner entries as sources, in the registry's order or, with
// `answering_first`, those that left fewer piece requests unanswered in a
// row first, in a random order among equals.
std::vector<PieceSource> sources_where(const peers::ConnectionRegistry& registry,
                                       const std::function<bool(const peers::ConnectionEntry&)>& keep,
                                       bool answering_first = false) {
  std::vector<peers::ConnectionEntry> entries = registry.miner_entries();
  std::erase_if(entries, [&](const peers::ConnectionEntry& e) { return !keep(e); });
  if (answering_first) {
    // One generator per thread, so concurrent callers share no random state and need no lock.
    thread_local std::mt19937 random(std::random_device{}());
    // The shuffle must come before the sort: a stable sort keeps the shuffled order among equal
    // counts. With counts A 0, B 2 and C 0, A and C come first in either order, and B is last.
    std::shuffle(entries.begin(), entries.end(), random);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const peers::ConnectionEntry& a, const peers::ConnectionEntry& b) {
                       return a.unanswered_pieces < b.unanswered_pieces;
                     });
  }
  std::vector<PieceSource> out;
  out.reserve(entries.size());
  // This "<ip>:<port>" text is the peer's identity in the slots and in PieceAsks, so changing its
  // form would stop the failed and busy checks from matching.
  for (auto& e : entries) out.push_back({chain::ip_from_binary16(e.ip) + ":" + std::to_string(e.port), e.stream});
  return out;
}
}  // namespace

// Peers that answer come first: one that left its last piece requests
// unanswered is asked only when no other is free (it may have gone silent
// behind a cut that its connection has not noticed yet).
std::vector<PieceSource> piece_sources(const peers::ConnectionRegistry& registry, bool wide,
                                       const std::vector<base::Bytes>& holders) {
  return sources_where(
      registry,
      [wide, &holders](const peers::ConnectionEntry& e) {
        // The holder list narrows the choice but does not widen it: a listed peer must still be
        // ready, or pass the wide conditions.
        if (!holders.empty() && std::find(holders.begin(), holders.end(), e.ip) == holders.end()) return false;
        return e.ready || (wide && e.wallet_registry_synced && e.network_announced);
      },
      true);
}

std::vector<PieceSource> announce_targets(const peers::ConnectionRegistry& registry) {
  return sources_where(registry,
                       [](const peers::ConnectionEntry& e) { return e.wallet_registry_synced && e.network_announced; });
}

asio::awaitable<Result<DownloadLock>> acquire_download_lock(DownloadLocks& locks, const DownloadEnv& env,
                                                            std::uint32_t height, std::string info_hash, bool wait) {
  // The first try comes before the test of wait, so a free lock is taken at once in both modes.
  if (auto lock = locks.try_acquire(height, info_hash)) co_return std::move(*lock);
  if (!wait) co_return fail("Candidate download already active for block " + std::to_string(height));
  const auto step = std::chrono::milliseconds(50);
  // Time is counted in steps, not read from a clock: the default 30,000 ms allows 600 more tries,
  // and the real wait can be somewhat longer. The coroutine is suspended between tries, so the
  // executor can run the holder's work.
  for (std::chrono::milliseconds waited{0}; waited < env.limits.lock_wait; waited += step) {
    co_await pause(env.executor, step);
    if (auto lock = locks.try_acquire(height, info_hash)) co_return std::move(*lock);
  }
  co_return fail("Timed out waiting for active candidate download at block " + std::to_string(height));
}

// Height 0 alone does not tell whether the genesis block is stored, so check_genesis decides that
// case. The optional tip is written as soon as the height is read, and left untouched if reading
// fails.
Result<std::uint32_t> expected_next_height(const store::ChainState& chain, std::uint32_t* tip) {
  auto h = store::get_block_height(chain.db);
  if (!h) return fail(std::move(h.error()));
  if (tip) *tip = *h;
  if (*h > 0) return *h + 1;
  return verify::check_genesis(chain) ? 1u : 0u;
}

Result<std::string> expected_piece_digest(const chain::Torrent& torrent, std::uint8_t piece) {
  // Pieces count from 1 while the vector counts from 0, so piece 3 is looked up in pieces[2] under
  // key 3. Refusing 0 keeps piece - 1 from becoming a huge index.
  if (piece == 0 || piece > torrent.info.pieces.size()) return fail("No hashmap found at index " + std::to_string(piece));
  const auto& entry = torrent.info.pieces[piece - 1];
  auto it = entry.find(piece);
  if (it == entry.end()) return fail("No hash found for piece " + std::to_string(piece));
  return it->second;
}

// The hash goes in as raw bytes and the piece as one byte, so the key may hold zero bytes and is
// not text to print. The same layout must serve both noting and looking up.
std::string PieceAsks::key_of(std::string_view peer, base::ByteView info_hash, std::uint8_t piece) {
  std::string key(peer);
  key += '/';
  key.append(base::as_chars(info_hash));
  key += static_cast<char>(piece);
  return key;
}

std::optional<std::string> PieceAsks::recent_failure(std::string_view peer, base::ByteView info_hash,
                                                     std::uint8_t piece) const {
  const std::string key = key_of(peer, info_hash, piece);
  std::lock_guard g(m_);
  auto it = failed_.find(key);
  // A failure counts while its age is below the spacing; at exactly 10,000 ms by default the peer
  // may be asked again. Expired entries stay in the map until they are overwritten or evicted.
  if (it == failed_.end() || std::chrono::steady_clock::now() - it->second.at >= spacing_) return std::nullopt;
  return it->second.text;
}

void PieceAsks::note_failure(std::string_view peer, base::ByteView info_hash, std::uint8_t piece, std::string text) {
  std::string key = key_of(peer, info_hash, piece);
  std::lock_guard g(m_);
  auto [it, added] = failed_.insert_or_assign(key, Failed{std::chrono::steady_clock::now(), std::move(text)});
  // A repeated failure renews the time and text but keeps its old place in the queue. Queueing the
  // key twice would let the first copy evict the entry while the second still named it.
  if (!added) return;
  order_.push_back(std::move(key));
  // The check follows the push, so the 4097th key evicts the front one and never itself.
  if (order_.size() > kMostKept) {
    failed_.erase(order_.front());
    order_.pop_front();
  }
}

asio::awaitable<Result<base::Bytes>> request_piece(const DownloadEnv& env, const PieceSource& source,
                                                   std::uint32_t height, std::uint8_t piece,
                                                   std::uint32_t piece_length, std::uint64_t length,
                                                   base::ByteView info_hash) {
  // Every frame of the reply feeds this one channel until it is retired below.
  auto reg = env.channels->register_multi_frame_channel(source.stream, source.peer, 7, 1024);
  // The stream id and the request id together name the channel to retire; a source without a
  // stream uses 0.
  const peers::ChannelKey key{source.stream ? source.stream->id() : 0, reg.id};
  // Retiring in a destructor covers the success path, each failure return and a coroutine
  // destroyed while suspended. Without it, finished requests would leave their channels in the
  // table.
  struct Retire {
    peers::ResponseChannelTable* table;
    peers::ChannelKey key;
    ~Retire() { table->retire_response_channel(key); }
  } retire{env.channels, key};

  std::uint64_t expected = piece_length;
  // With piece length 100 and block length 250, pieces 1 and 2 are 100 bytes and piece 3, as 300
  // >= 250, is 250 % 100 = 50. With length 200, piece 2 gives remainder 0 and so is a full 100.
  // The cast matters because the product can exceed 32 bits.
  if (static_cast<std::uint64_t>(piece) * piece_length >= length) {
    expected = piece_length == 0 ? 0 : length % piece_length;
    if (expected == 0) expected = piece_length;
  }
  // The result of the write is dropped. If the request does not get out, the receive loop below
  // reports it as a timeout or a closed channel.
  const base::Bytes frame = encode_piece_request(reg.id, height, piece, info_hash);
  (void)co_await peers::write_to_peer_stream(*env.registry, source.stream, frame, source.peer);

  const std::string where = piece_context(height, piece, source.peer);
  const auto deadline = protocol::Clock::now() + env.limits.piece_deadline;
  base::Bytes collected;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - protocol::Clock::now());
    // The wait is the smaller of the frame limit and the time left. With the defaults, 53 s into a
    // request it is 7 s, not 10, so a peer sending a little every 9 s is still cut off at 60 s. A
    // passed deadline gives 0, not a negative wait.
    const auto wait = std::max(std::chrono::milliseconds(0), std::min(left, env.limits.reply_wait));
    auto payload = co_await reg.receiver->receive(wait);
    if (!payload) {
      if (reg.receiver->closed()) co_return fail("Piece reply channel closed: " + where);
      // A peer counts as silent only if no piece bytes came at all; one that stops halfway is a
      // failure for this piece but does not lose rank in piece_sources for it.
      if (collected.empty()) env.registry->note_piece_reply(source.stream, false);
      co_return fail("Timed out waiting for piece reply: " + where);
    }
    // This comes before the refusal test, so a refusal also counts as an answer and the peer keeps
    // its place among those that reply.
    if (collected.empty()) env.registry->note_piece_reply(source.stream, true);
    if (is_refusal(*payload))
      co_return fail(std::string(kNoPieceText) + where + " err=" + std::string(base::as_chars(*payload)));
    collected.insert(collected.end(), payload->begin(), payload->end());
    // Frames carry no end mark here, so the exact size ends the piece: fewer bytes mean more
    // frames are awaited, more are an error. The digest is not checked here; fetch_piece does
    // that, and a direct caller has to do it itself.
    if (collected.size() == expected) co_return collected;
    if (collected.size() > expected)
      co_return fail("Piece reply was larger than expected: " + where + " expected=" + std::to_string(expected) +
                     " received=" + std::to_string(collected.size()));
  }
}

asio::awaitable<Result<void>> download_pieces(const chain::Torrent& torrent, std::uint32_t height,
                                              const DownloadEnv& env, std::shared_ptr<TorrentMap> map,
                                              std::shared_ptr<InMemoryPieces> memory, bool in_memory,
                                              bool keep_below_tip, bool wide_peers) {
  if (torrent.info.pieces.size() > chain::kTorrentMaxPieces) co_return fail("Torrent piece count exceeds u8 limit");
  const std::vector<std::uint8_t> numbers = piece_list(torrent);
  // torrent and env are references used across suspensions, so the caller must keep both alive
  // until this coroutine ends.
  const std::string& info_hash_text = torrent.info.info_hash;

  // Pieces staged by an earlier attempt are used again if they still match the torrent, and their
  // slots start as Done. One that does not match is removed, and its slot stays open for a new
  // request. A download into memory has nothing to resume.
  if (!in_memory) {
    auto tree = env.chain.db.open_tree(kBlockPiecesTree);
    if (!tree) co_return fail("Failed to open block_pieces tree: " + tree.error());
    for (std::uint8_t n : numbers) {
      const std::string key = piece_key(height, info_hash_text, n);
      auto value = tree->get(base::as_bytes(key));
      if (!value) co_return fail("Failed to read cached block piece " + key + ": " + value.error());
      if (!*value) continue;
      auto expected = expected_piece_digest(torrent, n);
      if (!expected) co_return fail(std::move(expected.error()));
      if (chain::piece_digest(**value) == *expected) {
        (void)mark_piece_done(*map, n);
      } else if (auto removed = tree->remove(base::as_bytes(key)); !removed) {
        co_return fail("Failed to remove cached block piece " + key + ": " + removed.error());
      }
    }
  }
  auto info_hash = base::hex_decode(info_hash_text);
  if (!info_hash) co_return fail("Invalid torrent info_hash hex: " + info_hash.error());
  // The request carries the hash as raw bytes in a fixed-size field, so a wrong length is refused
  // before a peer is asked.
  if (info_hash->size() != chain::kPieceDigestSize) co_return fail("Invalid torrent info_hash length");

  const auto deadline = protocol::Clock::now() + env.limits.download_deadline;
  // Every piece of the block in (the caller holds the map's lock).
  const auto all_done = [&] {
    // A slot missing from the map counts as not done, while a torrent without pieces is complete
    // at once. The lambda must not lock the map itself, as a std::mutex cannot be locked twice by
    // one thread.
    return std::all_of(numbers.begin(), numbers.end(), [&](std::uint8_t n) {
      auto it = map->slots.find(n);
      return it != map->slots.end() && it->second.status == PieceStatus::Done;
    });
  };
  for (;;) {
    std::uint32_t tip = 0;
    auto expected_height = expected_next_height(env.chain, &tip);
    if (!expected_height) co_return fail(std::move(expected_height.error()));
    // A download for height 100 goes on at tip 100 and stops at tip 101. The stop is returned as
    // success though pieces may be missing, so a caller cannot take success alone as proof that
    // the block is in.
    if (height < tip && !keep_below_tip) {
      base::log_warn(kDownloadTarget,
                     "[download] aborting obsolete download: block_number={} current_height={} expected_height={}",
                     height, tip, *expected_height);
      if (!in_memory) (void)clear_block_pieces(env.chain.db, height, info_hash_text);
      co_return Result<void>{};
    }
    {
      std::lock_guard g(map->m);
      // Tested before the deadline and the search for sources, so a block whose last piece has
      // just come in succeeds even if time is up or the peers are gone.
      if (all_done()) co_return Result<void>{};
    }
    if (protocol::Clock::now() >= deadline)
      co_return fail("Timed out downloading block " + std::to_string(height));
    // Read at every pass: peers that take the block announce it meanwhile.
    const std::vector<PieceSource> sources =
        piece_sources(*env.registry, wide_peers, env.holders ? env.holders->of(info_hash_text) : std::vector<base::Bytes>{});
    if (sources.empty()) co_return fail(std::string(kNoPeerForBlockText) + std::to_string(height));

    // One look at the slots, under their lock, both starts the pieces and
    // decides whether any peer is left: a piece task that ends between two
    // separate looks would otherwise have a download whose every piece is in
    // reported as one that no peer could serve.
    std::vector<std::pair<std::uint8_t, const PieceSource*>> starts;
    bool complete = false, unserved = false, refused_by_all = true;
    std::string left;
    {
      std::lock_guard g(map->m);
      for (std::uint8_t n : numbers) {
        auto it = map->slots.find(n);
        if (it == map->slots.end()) {
          base::log_error(kDownloadTarget, "[download] failed to reserve piece: block_number={} piece={} peer={} err={}",
                          height, n, sources.front().peer, "Piece number " + std::to_string(n) + " not found");
          continue;
        }
        PieceSlot& slot = it->second;
        // Pending and Failed slots are both open for assignment; a failed piece differs just by
        // the peers it must now pass over.
        if (slot.status == PieceStatus::InFlight || slot.status == PieceStatus::Done) continue;
        for (const PieceSource& source : sources) {
          if (std::find(slot.failed.begin(), slot.failed.end(), source.peer) != slot.failed.end()) continue;
          // The assignment is written under this same lock, so the next piece of the pass already
          // sees the peer as busy. With peers A and B and three open pieces, piece 1 goes to A, 2
          // to B, and 3 waits for a later pass.
          const bool busy = std::any_of(map->slots.begin(), map->slots.end(), [&](const auto& kv) {
            return kv.second.status == PieceStatus::InFlight && kv.second.assigned == source.peer;
          });
          if (busy) continue;
          slot.status = PieceStatus::InFlight;
          slot.assigned = source.peer;
          starts.emplace_back(n, &source);
          break;
        }
      }
      if (starts.empty()) {
        complete = all_done();
        // With no start possible and no piece in flight, no peer is busy, so the sources have all
        // failed what is left. While a piece is in flight the loop waits instead, because its peer
        // may be free for another piece afterwards.
        unserved = !complete && std::none_of(map->slots.begin(), map->slots.end(), [](const auto& kv) {
          return kv.second.status == PieceStatus::InFlight;
        });
        // Which pieces were left and by how many peers each was refused.
        if (unserved)
          for (const auto& [n, slot] : map->slots)
            if (slot.status != PieceStatus::Done) {
              left += fmt::format(" piece={} status={} failed_by={}", n, static_cast<int>(slot.status),
                                  slot.failed.size());
              // only_refused begins as true, so the test for a non-empty failed list keeps a piece
              // nobody was asked for from counting as refused. One piece with a timeout or bad
              // bytes is enough to withhold the ending about refusals.
              refused_by_all = refused_by_all && slot.only_refused && !slot.failed.empty();
            }
      }
    }
    if (complete) co_return Result<void>{};
    if (unserved) {
      base::log_warn(kDownloadTarget, "[download] no source left: block_number={} sources={}{}", height,
                     sources.size(), left);
      co_return fail("No available peer could provide remaining pieces for block " + std::to_string(height) +
                     (refused_by_all ? std::string(kEveryPeerRefused) : std::string()));
    }
    // Spawned once the lock is let go: a task may take it as soon as it runs.
    for (const auto& [n, source] : starts)
      asio::co_spawn(env.executor, fetch_piece(torrent, height, env, map, memory, in_memory, n, *source, *info_hash),
                     asio::detached);
    // The next pass comes after the pass pause, or as soon as a piece task ends.
    if (co_await map->changed.receive(env.limits.pass_pause))
      while (map->changed.size() > 0) (void)co_await map->changed.receive(std::chrono::milliseconds(0));
  }
}

Result<void> clear_block_pieces(const store::Store& db, std::uint32_t height, std::string_view info_hash) {
  auto tree = db.open_tree(kBlockPiecesTree);
  if (!tree) return fail(std::move(tree.error()));
  // The dashes close both fields: "12-" does not match the keys of height 120, so pieces of other
  // blocks are left alone.
  const std::string prefix = std::to_string(height) + "-" + std::string(info_hash) + "-";
  auto entries = tree->scan_prefix(base::as_bytes(prefix));
  if (!entries) return fail(std::move(entries.error()));
  // Stops at the first removal that fails, which leaves the remaining pieces in the tree; a
  // repeated call picks them up.
  for (const auto& e : *entries)
    if (auto r = tree->remove(e.key); !r) return fail(std::move(r.error()));
  return {};
}

Result<base::Bytes> create_block_file(const store::Store& db, std::uint32_t height, std::string_view info_hash) {
  auto tree = db.open_tree(kBlockPiecesTree);
  if (!tree) return fail(std::move(tree.error()));
  const std::string prefix = std::to_string(height) + "-" + std::string(info_hash) + "-";
  // Ordering by number matters because the keys are text, where "10" sorts before "2"; joined in
  // that order the block's bytes would be scrambled. There is no torrent here to count against, so
  // the pieces must all be in before this is called.
  std::map<unsigned, base::Bytes> pieces;
  auto entries = tree->scan_prefix(base::as_bytes(prefix));
  if (entries) {
    for (auto& e : *entries) {
      const std::string_view key = base::as_chars(e.key);
      // Exactly three parts: height, info hash, piece number.
      const auto first = key.find('-');
      const auto second = key.find('-', first + 1);
      if (first == std::string_view::npos || second == std::string_view::npos ||
          key.find('-', second + 1) != std::string_view::npos)
        continue;
      const std::string_view number = key.substr(second + 1);
      unsigned n = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
      // The whole suffix must be a number: "3x" stops the parse early, an empty suffix gives an
      // error, and 256 does not fit a piece number. Any of these fails the join, whereas a key
      // with the wrong number of parts is skipped.
      if (ec != std::errc() || end != number.data() + number.size() || n > 255)
        return fail("invalid digit found in string");
      pieces[n] = std::move(e.value);
    }
  }
  base::Bytes out;
  for (auto& [n, bytes] : pieces) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Result<base::Bytes> assemble_block_from_memory(const chain::Torrent& torrent, std::uint32_t height,
                                               InMemoryPieces& memory) {
  base::Bytes out;
  std::lock_guard g(memory.m);
  // The torrent's own piece list drives the join, so a gap is reported with its number instead of
  // giving a shorter block. The pieces are copied and stay in memory afterwards.
  for (std::uint8_t n : piece_list(torrent)) {
    auto it = memory.pieces.find(n);
    if (it == memory.pieces.end())
      return fail("Downloaded in-memory piece missing: block_number=" + std::to_string(height) +
                  " piece=" + std::to_string(n));
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

}  // namespace tarnwickfell::torrent
