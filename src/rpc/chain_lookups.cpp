// Chain lookup payloads: heights, headers, blocks, transactions, per-kind
// counts and the token list, with the error texts peers and tools expect.
#include "rpc/chain_lookups.hpp"

#include <fstream>
#include <map>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "mempool/lookups.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "store/header_index.hpp"
#include "store/txid_lookup.hpp"
#include "verify/store_chain_view.hpp"

namespace tarnwickfell::rpc {
namespace {

// Error texts and payloads leave through the same byte type, so an error carries no mark besides
// its wording.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

void append_le32(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  base::store_le(b, v);
  out.insert(out.end(), b, b + 4);
}

void append_le64(Bytes& out, std::uint64_t v) {
  std::uint8_t b[8];
  base::store_le(b, v);
  out.insert(out.end(), b, b + 8);
}

// Stops at the maximum instead of wrapping to 0.
void saturating_add(std::uint64_t& v) {
  if (v != UINT64_MAX) ++v;
}

// Reads the whole file into memory. No value means that it could not be opened; an empty file
// gives empty bytes.
std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The record at a 1-based position (0 reads as 1) of a block file's bytes.
std::optional<ByteView> record_at(ByteView file, std::uint32_t position) {
  // The file is walked record by record from the first offset, each length following from the kind
  // byte. For position 3 two records are stepped over; positions 0 and 1 skip the loop.
  std::size_t pos = store::kFirstRecordOffset;
  for (std::uint32_t n = 1; n < position; ++n) {
    if (pos >= file.size()) return std::nullopt;
    const auto len = store::tx_record_length(file[pos]);
    // A length of 0 means the kind has no known length, so the start of the next record cannot be
    // found.
    if (len == 0) return std::nullopt;
    pos += len;
  }
  if (pos >= file.size()) return std::nullopt;
  const auto len = store::tx_record_length(file[pos]);
  // The record must lie wholly inside the file, so one cut off at the end is refused rather than
  // returned short.
  if (len == 0 || pos + len > file.size()) return std::nullopt;
  return file.subspan(pos, len);
}

// Takes the difficulty from the header in the block file at that height; an unreadable header
// gives no value.
std::optional<std::uint64_t> header_difficulty(const LookupContext& ctx, std::uint32_t height) {
  auto header = store::unpack_header(ctx.chain.blocks, height);
  if (!header) return std::nullopt;
  return header->unmined_block.next_block_difficulty;
}

// Shared by the lookups by height and by hash, which differ only in whether the not-found text
// names the height.
Bytes encode_block(const store::Result<store::DecodedBlock>& block, std::uint32_t height, bool with_height) {
  if (!block) return text(with_height ? "error: Block " + std::to_string(height) + " not found" : "error: Block not found");
  auto bytes = chain::block_to_bytes(*block);
  if (!bytes) return text("error: Unable to serialize block");
  return *bytes;
}

}  // namespace

// Works in two passes: the txid index is grouped by height, then each block file is read once for
// all its positions. Whatever cannot be read is left out, and if the index cannot be opened all
// counts stay at their initial values.
TxCounts count_stored_transactions(const store::ChainState& chain) {
  TxCounts c;
  auto tree = chain.db.tree_for_reading(base::as_bytes(store::kTxidTree));
  if (!tree) return c;
  std::map<std::uint64_t, std::vector<std::uint32_t>> by_height;
  (void)tree->visit_prefix({}, store::Direction::Forward, [&](ByteView, ByteView value) {
    // Counted before the location is parsed, so this figure can exceed the sum of the per-kind
    // totals when a location, file or record is unreadable or its kind is above 12.
    ++c.txid_entries;
    if (auto at = store::parse_txid_location(value)) by_height[at->height].push_back(at->position);
    return true;
  });
  for (const auto& [height, positions] : by_height) {
    auto file = read_file(chain.blocks.file_of(height));
    if (!file) continue;
    for (auto position : positions) {
      auto record = record_at(*file, position);
      if (!record) continue;
      const std::uint8_t kind = (*record)[0];
      // The kind is used as an array index below, so values outside 1 to 12 must be dropped first.
      if (kind < 1 || kind > 12) continue;
      saturating_add(c.total[kind]);
      // Kind 1 records also count as non-zero when the 8 bytes from offset 5 are not all zero; 5 +
      // 8 gives the minimum size of 13. Other kinds never raise `non_zero` here.
      if (kind == 1 && record->size() >= 13 && base::load_le<std::uint64_t>(record->data() + 5) != 0)
        saturating_add(c.non_zero[1]);
    }
  }
  return c;
}

// Each kind takes 1 + 8 + 8 = 17 bytes, so twelve kinds give 204. Kinds without transactions are
// written too, which keeps the size constant.
Bytes encode_tx_counts(const TxCounts& c) {
  Bytes out;
  out.reserve(kTxCountReplySize);
  for (std::uint8_t kind = 1; kind <= 12; ++kind) {
    out.push_back(kind);
    append_le64(out, c.total[kind]);
    append_le64(out, c.non_zero[kind]);
  }
  return out;
}

// Returns the stored counts while the tip is unchanged, else walks the chain again. The tip
// includes the header bytes, so another block at the same height also causes a new count.
TxCounts TxCountCache::counts(const store::ChainState& chain) {
  std::optional<std::pair<std::uint32_t, Bytes>> tip;
  // The tip is read before the walk. If a block arrives in between, the newer counts are kept
  // under the older tip, and the next call recounts; reading it afterwards could keep old counts
  // under the new tip.
  if (auto h = store::get_block_height(chain.db)) {
    auto header = store::block_header_at(chain.db, *h);
    if (header && *header) tip.emplace(*h, **header);
  }
  // The lock is held through the walk, so callers arriving together wait for one result instead of
  // each reading all block files.
  std::lock_guard g(m_);
  // An unreadable tip never matches, not even a stored empty one, so such calls walk every time.
  if (tip && tip_ == tip) return cached_;
  cached_ = count_stored_transactions(chain);
  ++walks_;
  tip_ = std::move(tip);  // an unreadable tip is never cached
  return cached_;
}

// Takes the same lock as `counts`, which changes the number, and so waits for a running walk.
std::uint64_t TxCountCache::walks() const {
  std::lock_guard g(m_);
  return walks_;
}

// Gathers height, difficulty, counts and mempool figures, then writes them in one fixed order.
// Height and difficulty are required and their failure replaces the reply.
Bytes network_info(const LookupContext& ctx, std::uint32_t now) {
  auto height = store::get_block_height(ctx.chain.db);
  if (!height) return text("Error: Calcaulting Network Info");
  auto diff = header_difficulty(ctx, *height);
  if (!diff) return text("Error: Calcaulting Network Info");
  const TxCounts counts = ctx.counts ? ctx.counts->counts(ctx.chain) : count_stored_transactions(ctx.chain);
  // Without a mempool these zeros stand in at widths of 4 and 8 bytes, so the fields after the
  // counts are still present.
  Bytes pending(4, 0), fee(8, 0);
  if (ctx.mempool) {
    pending = mempool::count_pending_transactions(*ctx.mempool);
    fee = mempool::mempool_largest_fee(*ctx.mempool);
  }
  Bytes out;
  out.push_back(1);
  out.insert(out.end(), ctx.network_name.begin(), ctx.network_name.end());
  append_le32(out, now);
  out.insert(out.end(), ctx.address_suffix.begin(), ctx.address_suffix.end());
  append_le32(out, *height);
  append_le64(out, *diff);
  append_le32(out, static_cast<std::uint32_t>(counts.txid_entries));
  out.insert(out.end(), pending.begin(), pending.end());
  out.insert(out.end(), fee.begin(), fee.end());
  return out;
}

// An unreadable height is answered as 0, not as an error text, so the reply has 4 bytes either
// way.
Bytes block_height(const LookupContext& ctx) {
  Bytes out;
  append_le32(out, store::read_block_height(ctx.chain.db).value_or(0));
  return out;
}

Bytes time_bytes(std::uint32_t now) {
  Bytes out;
  append_le32(out, now);
  return out;
}

// A missing height and an unreadable header lead to the same error text. On success the reply is 4
// + 8 = 12 bytes.
Bytes difficulty(const LookupContext& ctx) {
  auto height = store::get_block_height(ctx.chain.db);
  auto diff = height ? header_difficulty(ctx, *height) : std::nullopt;
  if (!diff) return text("Error loading block rewuest_difficulty");
  Bytes out;
  append_le32(out, *height);
  append_le64(out, *diff);
  return out;
}

Bytes block_by_height(const LookupContext& ctx, std::uint32_t height) {
  return encode_block(store::load_by_block_number(ctx.chain.blocks, height), height, true);
}

// If the height cannot be read, the block at height 0 is looked up instead.
Bytes latest_block(const LookupContext& ctx) {
  const std::uint32_t height = store::get_block_height(ctx.chain.db).value_or(0);
  return block_by_height(ctx, height);
}

// The hash tree gives the height and the block file gives the block. The outer result tells a
// failed read, the inner optional a hash that is not there.
Bytes block_by_hash(const LookupContext& ctx, ByteView hash) {
  auto tree = ctx.chain.db.tree_for_reading(base::as_bytes(store::kBlockHashesTree));
  if (!tree) return text("error: Failed to open tree: " + tree.error());
  auto value = tree->get(hash);
  if (!value) return text("error: Failed to get value from tree: " + value.error());
  if (!*value) return text("error: Failed to retrieve the value from the database");
  // The size is checked before the load below, which reads four bytes from the value.
  if ((*value)->size() != 4) return text("error: Value has incorrect length");
  const auto height = base::load_le<std::uint32_t>((*value)->data());
  return encode_block(store::load_by_block_number(ctx.chain.blocks, height), height, false);
}

// Follows the same two routes as the history's transaction lookup, but answers with the 4-byte
// height and the complete record, signatures included.
Bytes transaction_by_txid(const LookupContext& ctx, ByteView txid) {
  if (!ctx.mempool) {
    auto at = store::find_txid_location(ctx.chain.db, ctx.chain.blocks, txid);
    if (!at) return text(store::wire_text(at.error().failure));
    auto record = store::read_block_record_at(at->path, at->location.position);
    if (!record) return text(store::wire_text(store::TxLookupFailure::BlockUnreadable));
    Bytes out;
    append_le32(out, static_cast<std::uint32_t>(at->location.height));
    out.insert(out.end(), record->begin(), record->end());
    return out;
  }
  verify::StoreChainView view(ctx.chain);
  auto found = mempool::mempool_original_by_hash(*ctx.mempool, view, txid);
  if (!found) return text(found.error());
  Bytes out;
  append_le32(out, found->height);
  out.insert(out.end(), found->record.begin(), found->record.end());
  return out;
}

Bytes tx_count(const LookupContext& ctx) {
  return encode_tx_counts(ctx.counts ? ctx.counts->counts(ctx.chain) : count_stored_transactions(ctx.chain));
}

// A failed read and an absent height give the same text; the double dereference unwraps the result
// and then the optional.
Bytes block_header_by_height(const LookupContext& ctx, std::uint32_t height) {
  auto header = store::block_header_at(ctx.chain.db, height);
  if (!header || !*header) return text("error: Block height not found");
  return **header;
}

// Goes through the height, so a known hash without a stored header ends in the height text and not
// in the hash text.
Bytes block_header_by_hash(const LookupContext& ctx, ByteView hash) {
  auto height = store::block_height_of_hash(ctx.chain.db, hash);
  if (!height || !*height) return text("error: Block hash not found");
  return block_header_by_height(ctx, **height);
}

// Joins the stored headers in key order with no count or separator, so a reader has to split them
// by the header size.
Bytes block_headers(const LookupContext& ctx) {
  auto tree = ctx.chain.db.tree_for_reading(base::as_bytes(store::kBlockHeadersTree));
  if (!tree) return text("error: Failed to open tree: " + tree.error());
  Bytes out;
  auto r = tree->visit_prefix({}, store::Direction::Forward, [&](ByteView, ByteView value) {
    out.insert(out.end(), value.begin(), value.end());
    return true;
  });
  if (!r) return text("error: Failed to read block headers: " + r.error());
  return out;
}

// Joins two trees by token key: the names come from the first, the origin from the second. A token
// without a readable origin is left out of the list rather than failing it.
Bytes token_list(const LookupContext& ctx) {
  auto tokens = ctx.chain.db.tree_for_reading(base::as_bytes(std::string_view("tokens")));
  if (!tokens) return text("error: Failed to open tree: " + tokens.error());
  auto origins = ctx.chain.db.tree_for_reading(base::as_bytes(std::string_view("token_origins")));
  if (!origins) return text("error: Failed to open tree: " + origins.error());
  std::vector<Bytes> keys;
  auto r = tokens->visit_prefix({}, store::Direction::Forward, [&](ByteView key, ByteView) {
    keys.emplace_back(key.begin(), key.end());
    return true;
  });
  if (!r) return text("error: Failed to read tokens: " + r.error());
  Bytes out;
  for (const auto& key : keys) {
    const std::string_view name = base::as_chars(key);
    // Drops names that are blank once trimmed. Trimming applies only to valid UTF-8, so a key with
    // other bytes is kept.
    if (base::utf8_valid(name) && base::trim_white_space(name).empty()) continue;
    auto origin = origins->get(key);
    if (!origin || !*origin) continue;
    // An origin may be stored as 32 raw bytes, shown here as 64 hex digits, or already as text.
    // Text of another length than 64 is skipped below, since it would break the fixed entry size.
    std::string origin_text =
        (*origin)->size() == 32 ? base::hex_lower(**origin) : std::string(base::as_chars(**origin));
    if (origin_text.size() != 64) continue;
    // The key is cut or padded with blanks to 15 bytes, so an entry is 15 + 64 = 79 bytes and the
    // list needs no separators.
    Bytes entry(key.begin(), key.begin() + std::min<std::size_t>(key.size(), 15));
    entry.resize(15, ' ');
    out.insert(out.end(), entry.begin(), entry.end());
    out.insert(out.end(), origin_text.begin(), origin_text.end());
  }
  return out;
}

}  // namespace tarnwickfell::rpc
