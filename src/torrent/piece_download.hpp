// Piece download: fetching one block's pieces from the node's miner peers
// as its torrent record describes them, and joining them into the block.
//
// Abstraction. A download holds the block's DownloadLock (one per height and
// info hash), walks a TorrentMap of piece slots, gives each piece to one
// peer at a time and each peer one piece at a time, and stores verified
// pieces in the tree `block_pieces` (or, while syncing, in memory). A peer
// that failed a piece is not asked for it again within the download.
//
// Layout. PieceRequest: 07, request id (3), height u32 LE, piece u8 (from 1),
// info hash (16 raw bytes); 25 bytes. The answer is one or more reply frames
// under that id whose payloads, joined, are the piece; a payload beginning
// "error:" is a refusal. Tree `block_pieces`: key "<height>-<info hash
// hex>-<piece>", value the piece bytes.
//
// Contract. Every piece request has a deadline per reply frame and one for
// the whole piece; the download has an overall deadline, so a trickling peer
// or a lost task never holds the download lock for ever. Piece tasks run
// detached on the executor and report only through their slot. The slot
// table's mutex is held for one update, never across a wait. Store calls
// are short LMDB operations made inline.
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chain/torrent.hpp"
#include "peers/registry.hpp"
#include "peers/response_channels.hpp"
#include "store/chain_state.hpp"
#include "torrent/torrent_files.hpp"

namespace tarnwickfell::torrent {

inline constexpr std::string_view kBlockPiecesTree = "block_pieces";
inline constexpr std::size_t kPieceRequestSize = 25;
inline constexpr std::string_view kDownloadTarget = "tarnwickfell::torrent::torrenting_system::download_pieces";

std::string piece_key(std::uint32_t height, std::string_view info_hash, std::uint8_t piece);
base::Bytes encode_piece_request(const protocol::RequestId& id, std::uint32_t height, std::uint8_t piece,
                                 base::ByteView info_hash);

// The process-wide set of active downloads ("<height>:<info hash>").
class DownloadLocks;

class DownloadLock {
 public:
  DownloadLock() = default;
  DownloadLock(DownloadLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
  DownloadLock(DownloadLock&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)) {}
  DownloadLock& operator=(DownloadLock&& o) noexcept;
  DownloadLock(const DownloadLock&) = delete;
  DownloadLock& operator=(const DownloadLock&) = delete;
  ~DownloadLock() { release(); }
  void release();
  const std::string& key() const { return key_; }

 private:
  DownloadLocks* owner_ = nullptr;
  std::string key_;
};

class DownloadLocks {
 public:
  std::optional<DownloadLock> try_acquire(std::uint32_t height, std::string_view info_hash);
  bool active(std::uint32_t height, std::string_view info_hash) const;

 private:
  friend class DownloadLock;
  void drop(const std::string& key);
  mutable std::mutex m_;
  std::set<std::string> keys_;
};

enum class PieceStatus : std::uint8_t { Pending = 0, Failed = 1, InFlight = 2, Done = 3 };

struct PieceSlot {
  PieceStatus status = PieceStatus::Pending;
  std::optional<std::string> assigned;
  std::vector<std::string> failed;
  // Every failure so far was a peer saying it does not hold the piece (no
  // silence, no bad bytes).
  bool only_refused = true;
};

struct TorrentMap {
  explicit TorrentMap(asio::any_io_executor executor) : changed(std::move(executor), 512) {}
  std::mutex m;
  std::map<std::uint8_t, PieceSlot> slots;  // under m
  // A piece task ended: wakes the download loop before its pass pause is over.
  protocol::BoundedChannel<std::uint8_t> changed;
};

struct InMemoryPieces {
  std::mutex m;
  std::map<std::uint8_t, base::Bytes> pieces;  // under m
};

Result<std::shared_ptr<TorrentMap>> new_torrent_map(const chain::Torrent& torrent, asio::any_io_executor executor);
Result<void> mark_piece_done(TorrentMap& map, std::uint8_t piece);
// `refused`: the peer said it does not hold the piece.
Result<void> mark_piece_failed(TorrentMap& map, std::uint8_t piece, const std::string& peer, bool refused = false);

struct PieceSource {
  std::string peer;  // "<ip>:<port>"
  protocol::SharedStream stream;
};

// The peers known to hold a block, by its torrent's info hash: those that
// announced the torrent (a node announces a block only once it holds it) or
// served its record on request. Pieces are asked of them only, so peers that
// have not taken the block yet are not asked and refuse nothing. Addresses
// are kept in the 16-byte form the registry uses. Bounded: at most
// `kHeldBlocks` hashes (the oldest leave first) and `kHoldersPerBlock`
// addresses each.
class BlockHolders {
 public:
  static constexpr std::size_t kHeldBlocks = 2048;
  static constexpr std::size_t kHoldersPerBlock = 64;
  // `peer_text`: "<ip>:<port>" or a bare IP.
  void add(std::string_view info_hash, std::string_view peer_text);
  std::vector<base::Bytes> of(std::string_view info_hash) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::vector<base::Bytes>, std::less<>> holders_;
  std::deque<std::string> order_;  // hashes, oldest first
};

// Miner entries that may serve pieces: ready ones, or with `wide` also those
// whose registry sync and network announcement are done; those that left
// fewer piece requests unanswered in a row come first, in a random order
// among equals (so the nodes that fetch one block spread their asks over its
// holders). With `holders` (not empty) only the entries of those addresses.
std::vector<PieceSource> piece_sources(const peers::ConnectionRegistry& registry, bool wide,
                                       const std::vector<base::Bytes>& holders = {});
// Miner entries with registry sync and network announcement done (the
// announcement's targets).
std::vector<PieceSource> announce_targets(const peers::ConnectionRegistry& registry);

// The piece asks of downloads that failed lately, node-wide, by peer, block
// (info hash) and piece. Every download of a block consults it, so a peer
// that failed a piece (refused it, or left it unanswered) is not asked for
// it again within `spacing` by any download, however many run meanwhile:
// the downloads of an orphan check's proofs, of announcements and of a
// sync's retries would otherwise ask one peer for one piece over and over,
// past the flood limit of its requests. A piece it gave is not remembered
// (its bytes are kept). The direct asks that gather evidence against a peer
// (request_piece alone: a probe of a staged record's sender, a header its
// sync peer is asked for) are always made afresh. Bounded: at most
// kMostKept asks, the oldest leave first. Safe from any thread.
class PieceAsks {
 public:
  static constexpr std::chrono::milliseconds kSpacing{10'000};
  static constexpr std::size_t kMostKept = 4096;
  explicit PieceAsks(std::chrono::milliseconds spacing = kSpacing) : spacing_(spacing) {}
  // The failure text of an ask of this piece of that peer within the spacing.
  std::optional<std::string> recent_failure(std::string_view peer, base::ByteView info_hash, std::uint8_t piece) const;
  void note_failure(std::string_view peer, base::ByteView info_hash, std::uint8_t piece, std::string text);

 private:
  struct Failed {
    std::chrono::steady_clock::time_point at;
    std::string text;
  };
  static std::string key_of(std::string_view peer, base::ByteView info_hash, std::uint8_t piece);
  std::chrono::milliseconds spacing_;
  mutable std::mutex m_;
  std::map<std::string, Failed, std::less<>> failed_;  // under m_
  std::deque<std::string> order_;                      // keys, oldest first, under m_
};

struct DownloadLimits {
  std::chrono::milliseconds reply_wait{10'000};      // per reply frame
  std::chrono::milliseconds piece_deadline{60'000};  // per piece request
  std::chrono::milliseconds download_deadline{300'000};
  std::chrono::milliseconds pass_pause{50};
  std::chrono::milliseconds lock_wait{30'000};
};

struct DownloadEnv {
  store::ChainState chain;
  peers::ConnectionRegistry* registry = nullptr;
  peers::ResponseChannelTable* channels = nullptr;
  asio::any_io_executor executor;
  DownloadLimits limits;
  // Who holds which block; none, or no holder known for a block: every peer
  // that may serve pieces is asked.
  const BlockHolders* holders = nullptr;
  // The failed asks no download makes again meanwhile (none: every ask is made).
  PieceAsks* asks = nullptr;
};

// Whether a download's failure text is an ordinary event: another task
// downloads the same block already.
bool is_download_already_active(std::string_view text);

// One attempt, or with `wait` every 50 ms for up to the lock wait.
asio::awaitable<Result<DownloadLock>> acquire_download_lock(DownloadLocks& locks, const DownloadEnv& env,
                                                            std::uint32_t height, std::string info_hash, bool wait);

// The height the chain expects next: tip + 1, or at height 0, 1 when the
// genesis block exists and 0 otherwise.
Result<std::uint32_t> expected_next_height(const store::ChainState& chain, std::uint32_t* tip = nullptr);

Result<std::string> expected_piece_digest(const chain::Torrent& torrent, std::uint8_t piece);

// How request_piece's failure begins when the peer answered with a refusal
// text instead of the piece.
inline constexpr std::string_view kNoPieceText = "Peer could not provide piece: ";
// A download that found no ready (or synced) miner peer to ask; the height follows.
inline constexpr std::string_view kNoPeerForBlockText = "No connected miner peers available for block ";
// How a download's failure ends when no peer is left to ask and every peer
// asked said it does not hold the pieces left: the block is gone from them
// all (each took another branch), which asking again does not change.
inline constexpr std::string_view kEveryPeerRefused = "; every peer asked said it does not hold them";

// One piece from one peer, within the piece's deadline.
asio::awaitable<Result<base::Bytes>> request_piece(const DownloadEnv& env, const PieceSource& source,
                                                   std::uint32_t height, std::uint8_t piece,
                                                   std::uint32_t piece_length, std::uint64_t length,
                                                   base::ByteView info_hash);

asio::awaitable<Result<void>> download_pieces(const chain::Torrent& torrent, std::uint32_t height,
                                              const DownloadEnv& env, std::shared_ptr<TorrentMap> map,
                                              std::shared_ptr<InMemoryPieces> memory, bool in_memory,
                                              bool keep_below_tip, bool wide_peers);

Result<void> clear_block_pieces(const store::Store& db, std::uint32_t height, std::string_view info_hash);
// The block joined from tree `block_pieces` in piece order.
Result<base::Bytes> create_block_file(const store::Store& db, std::uint32_t height, std::string_view info_hash);
Result<base::Bytes> assemble_block_from_memory(const chain::Torrent& torrent, std::uint32_t height,
                                               InMemoryPieces& memory);

}  // namespace tarnwickfell::torrent
