// The torrent commands: field reading with their size refusals, the piece
// served from the piece store or the saved block, the record of a block, the
// announcement handed to the torrent system, candidates and block hashes.
#include "rpc/torrent_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chain/block.hpp"
#include "rpc/server.hpp"
#include "store/block_file.hpp"
#include "store/chain_height.hpp"
#include "torrent/piece_download.hpp"

namespace tarnwickfell::rpc {

namespace {

// Turns a peer's torrent request into an answer: torrent_command reads the request id, gathers the
// body in as many steps as torrent_request_needs asks for, decodes it and switches on the command.
// A failed read, a size refusal or a decode failure comes back as an unexpected value, while
// failures after that point become the answer's payload as text. File, database and validation
// work goes through `run`; command 34 is awaited on the torrent system directly.
#define TW_READ(var, expr)                                  \
  auto var = co_await (expr);                               \
  if (!var) co_return std::unexpected(std::move(var.error()))

base::Bytes text(std::string_view t) { return base::Bytes(t.begin(), t.end()); }

// Reads the block bytes [offset, offset + n) of the saved block file.
base::Bytes read_block_range(const store::BlockFolder& blocks, std::uint32_t height, const chain::TorrentInfo& info,
                             std::uint8_t piece, std::string_view expected) {
  // Needs a piece number of at least 1, which serve_piece checks before calling; for 0 the start
  // below would be computed from -1 turned unsigned.
  const auto path = blocks.file_of(height);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text("error: Block not found");
  // Declared once the open has succeeded, so the descriptor is closed on each return below and a
  // failed open never reaches close.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return text("error: Error reading block file metadata");
  const auto file_length = static_cast<std::uint64_t>(st.st_size);
  // Pieces are numbered from 1: piece i starts at (i - 1) * piece_length.
  const std::uint64_t offset = static_cast<std::uint64_t>(piece - 1) * info.piece_length;
  // Has to precede the subtraction below, which would otherwise wrap; it refuses an empty file
  // too. With pieces of 1,000 bytes and a file of 2,500, piece 3 starts at 2,000 and gets 500
  // bytes, while piece 4 would start at 3,000 and is refused.
  if (offset >= file_length) return text("error: Requested piece is out of bounds");
  const std::uint64_t n = std::min<std::uint64_t>(info.piece_length, file_length - offset);
  base::Bytes out(n);
  std::size_t done = 0;
  while (done < n) {
    // pread may hand back fewer bytes than asked, so the loop goes on from `done`. A result of 0
    // means the file ended before the length fstat gave; it counts as an error so that a partly
    // filled buffer is not served.
    const ssize_t r = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return text("error: Error reading block file contents");
    done += static_cast<std::size_t>(r);
  }
  // A block file that no longer matches the digest in its torrent record gives an error here
  // instead of a wrong piece.
  if (chain::piece_digest(out) != expected) return text("error: Hash mismatch");
  return out;
}

}  // namespace

// Keep this list in step with the switches below: command 41 has no case in the two body functions
// and shares their default branch, which expects an empty body.
bool is_torrent_command(std::uint8_t c) { return c == 6 || c == 7 || c == 12 || c == 34 || c == 41 || c == 42; }

namespace {

// Does no bounds check: the caller must know that four bytes stand at `at`. The bytes are widened
// before the shift so that a high top byte does not land in the sign bit of an int. Bytes 2C 01 00
// 00 give 300.
std::uint32_t le32_at(base::ByteView body, std::size_t at) {
  return static_cast<std::uint32_t>(body[at]) | (std::uint32_t{body[at + 1]} << 8) |
         (std::uint32_t{body[at + 2]} << 16) | (std::uint32_t{body[at + 3]} << 24);
}

constexpr std::size_t kPieceRequestSize = 4 + 1 + chain::kPieceDigestSize;

// Commands 6 and 34: the length L, then the height and L - 4 bytes. Command 6
// reads the height before it judges L, 34 judges L first (as each was served).
std::expected<std::size_t, std::string> record_request_needs(std::uint8_t command, base::ByteView body) {
  const std::size_t head = command == 6 ? 8 : 4;
  if (body.size() < head) return head - body.size();
  const std::uint32_t length = le32_at(body, 0);
  // L counts the four height bytes, so less than 4 is impossible, and this test must come first
  // because `length - 4` would wrap. L = 4 passes and means an empty record.
  if (length < 4)
    return std::unexpected(std::string(command == 6 ? "error: Invalid torrent payload size"
                                                    : "error: Invalid torrent submission size"));
  if (length - 4 > torrent::kMaxTorrentSubmission)
    return std::unexpected(std::string(command == 6 ? "error: Torrent payload too large"
                                                    : "error: Torrent submission payload too large"));
  // For L = 104 command 34 is told 4, then 104, then 0 bytes; command 6, which starts with 8, is
  // told 8, then 100, then 0.
  return 4 + static_cast<std::size_t>(length) - body.size();
}

}  // namespace

std::expected<std::size_t, std::string> torrent_request_needs(std::uint8_t command, base::ByteView body) {
  std::size_t whole = 0;
  switch (command) {
    case 6:
    case 34: return record_request_needs(command, body);
    case 7: whole = kPieceRequestSize; break;
    case 12:
    case 42: whole = 4; break;
    default: break;
  }
  return body.size() < whole ? whole - body.size() : 0;
}

std::expected<TorrentRequest, std::string> decode_torrent_request(std::uint8_t command, base::ByteView body) {
  // Checking the size again here is what lets the le32_at calls and the fixed offsets below read
  // without their own bounds checks.
  auto needs = torrent_request_needs(command, body);
  if (!needs) return std::unexpected(std::move(needs.error()));
  if (*needs != 0) return std::unexpected(std::string("error: Incomplete torrent request"));
  TorrentRequest r;
  switch (command) {
    case 6:
    case 34: {
      const std::uint32_t length = le32_at(body, 0);
      if (body.size() != 4 + std::size_t{length}) return std::unexpected(std::string("error: Invalid torrent request size"));
      r.height = le32_at(body, 4);
      r.record.assign(body.begin() + 8, body.end());
      if (command == 6) {
        auto parsed = chain::parse_torrent_metadata(r.record);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        // torrent_command dereferences `parsed` for command 6 without a test, so it must be set
        // whenever decoding of that command succeeds.
        r.parsed = std::move(*parsed);
      }
      break;
    }
    case 7:
      if (body.size() != kPieceRequestSize) return std::unexpected(std::string("error: Invalid torrent request size"));
      r.height = le32_at(body, 0);
      r.piece = body[4];
      r.info_hash.assign(body.begin() + 5, body.end());
      break;
    case 12:
    case 42:
      if (body.size() != 4) return std::unexpected(std::string("error: Invalid torrent request size"));
      r.height = le32_at(body, 0);
      break;
    default:
      if (!body.empty()) return std::unexpected(std::string("error: Invalid torrent request size"));
      break;
  }
  return r;
}

base::Bytes serve_piece(const RpcContext& ctx, std::uint32_t height, std::uint8_t piece, base::ByteView info_hash) {
  const store::ChainState& chain = ctx.lookups.chain;
  auto tree = chain.db.open_tree(torrent::kBlockPiecesTree);
  if (!tree) return text("error: Failed to open block_pieces tree: " + tree.error());
  const std::string key = torrent::piece_key(height, base::hex_lower(info_hash), piece);
  // A failed read of the tree is treated like a missing piece: both fall through to the saved
  // torrent record and block file.
  if (auto stored = tree->get(base::as_bytes(key)); stored && *stored) return std::move(**stored);

  const auto path = ctx.torrents->folder().canonical_torrent_path(height);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return text("error: piece not found");
  auto bytes = torrent::read_whole_file(path);
  if (!bytes) return text("error: Failed to read torrent file: " + bytes.error());
  auto record = chain::parse_torrent_metadata(*bytes);
  if (!record) return text("error: " + record.error());
  auto stored_hash = base::hex_decode(record->info.info_hash);
  if (!stored_hash) return text("error: Invalid torrent info hash: " + stored_hash.error());
  if (stored_hash->size() != chain::kPieceDigestSize) return text("error: Invalid torrent info hash length");
  // Both hashes are compared as raw bytes, lengths included, so a request for another candidate at
  // the same height is refused before the block file is opened.
  if (!std::equal(stored_hash->begin(), stored_hash->end(), info_hash.begin(), info_hash.end()))
    return text("error: Requested candidate not found");
  // Points into `record`, which must therefore live until the return. `pieces` is a list of maps,
  // and if two of them hold this number the later one wins.
  const std::string* expected = nullptr;
  for (const auto& entry : record->info.pieces)
    if (auto it = entry.find(piece); it != entry.end()) expected = &it->second;
  if (!expected || piece == 0) return text("error: Requested piece is out of bounds");
  return read_block_range(chain.blocks, height, record->info, piece, *expected);
}

base::Bytes torrent_candidate_list(const RpcContext& ctx) {
  const store::ChainState& chain = ctx.lookups.chain;
  const torrent::TorrentFolder& folder = ctx.torrents->folder();
  const std::uint32_t snapshot = store::snapshot_tree_check(chain.db).value_or(0);
  const std::uint32_t tip = store::get_block_height(chain.db).value_or(0);
  std::vector<std::pair<std::uint32_t, base::Bytes>> found;
  // The counter is 64 bits wide because a 32-bit one could never exceed a tip of 4,294,967,295 and
  // the loop would not end. Heights whose record cannot be read are skipped.
  for (std::uint64_t k = snapshot; k <= tip; ++k) {
    auto bytes = torrent::read_whole_file(folder.canonical_torrent_path(static_cast<std::uint32_t>(k)));
    if (bytes) found.emplace_back(static_cast<std::uint32_t>(k), std::move(*bytes));
  }
  // Only staged records this node validated: a peer's junk is never passed on.
  for (auto& entry : ctx.torrents->validated_staged_records(snapshot)) found.push_back(std::move(entry));
  base::Bytes out;
  base::ByteWriter w(out);
  // The count goes out first, so `found` has to be complete by now. One candidate with a 300-byte
  // record makes 4 + 4 + 4 + 300 = 312 bytes.
  w.put_le(static_cast<std::uint32_t>(found.size()));
  for (const auto& [h, bytes] : found) {
    w.put_le(h);
    w.put_le(static_cast<std::uint32_t>(bytes.size()));
    w.put_bytes(bytes);
  }
  return out;
}

asio::awaitable<protocol::ReadResult<NodeLookupAnswer>> torrent_command(RpcContext& ctx, std::string peer_text,
                                                                        protocol::SharedStream stream,
                                                                        std::uint8_t command, const BlockingRunner& run) {
  protocol::PeerStream& in = *stream;
  TW_READ(id, protocol::read_request_id(in));
  base::Bytes body;
  for (;;) {
    auto more = torrent_request_needs(command, body);
    if (!more) co_return std::unexpected(std::move(more.error()));
    if (*more == 0) break;
    TW_READ(bytes, protocol::read_bytes(in, *more));
    body.insert(body.end(), bytes->begin(), bytes->end());
  }
  auto request = decode_torrent_request(command, body);
  if (!request) co_return std::unexpected(std::move(request.error()));
  TorrentRequest& req = *request;
  NodeLookupAnswer answer{*id, {}, false};
  torrent::TorrentSystem& torrents = *ctx.torrents;
  const std::uint32_t h = req.height;
  switch (command) {
    case 6: {
      const auto sender = peers::split_host_port(peer_text);
      // The lambda refers to locals of this coroutine, which stay alive while it is suspended. A
      // failed validation is still an answer, not an end of the loop.
      answer.payload = co_await run([&]() -> base::Bytes {
        const auto& deps = torrents.deps();
        if (!deps.verify) return text("error: Verification service not initialized");
        verify::TorrentCheckEnv env;
        env.reputation = deps.reputation;
        if (sender) env.sender_ip = sender->host;
        env.cache = deps.tip_cache;
        auto valid = verify::validate_torrent_data(*req.parsed, *deps.verify, h, env);
        return valid ? text("msg: Validation passed") : text(valid.error());
      });
      break;
    }
    case 7: answer.payload = co_await run([&] { return serve_piece(ctx, h, req.piece, req.info_hash); }); break;
    case 12: {
      answer.payload = co_await run([&] {
        const auto path = torrents.folder().canonical_torrent_path(h);
        struct stat st {};
        // The separate stat tells a missing record from one that exists but cannot be read.
        if (::stat(path.c_str(), &st) != 0) return text("error: Block " + std::to_string(h) + " not found");
        auto bytes = torrent::read_whole_file(path);
        return bytes ? std::move(*bytes) : text("error: Error reading torrent file");
      });
      break;
    }
    case 34:
      // Moves the record out, so `req.record` must not be used afterwards; `h` was copied earlier.
      answer.payload = text(co_await torrents.receive_torrent(std::move(req.record), h, peer_text, stream));
      break;
    case 41: answer.payload = co_await run([&] { return torrent_candidate_list(ctx); }); break;
    case 42: {
      const auto& deps = torrents.deps();
      // Height 0 is answered even while syncing; without flags the test is skipped.
      if (deps.flags && deps.flags->mode() == store::NodeMode::Syncing && h != 0) {
        answer.payload = text("error: Node is syncing");
        break;
      }
      answer.payload = co_await run([&] {
        auto header = store::unpack_header(ctx.lookups.chain.blocks, h);
        if (!header) return text("error: Block " + std::to_string(h) + " not found");
        // The hash is computed as hex text but answered as raw bytes.
        auto hash = base::hex_decode(chain::compute_block_hash(*header));
        return hash ? std::move(*hash) : text("error: Block " + std::to_string(h) + " not found");
      });
      break;
    }
    default: break;
  }
  co_return answer;
}

}  // namespace tarnwickfell::rpc
