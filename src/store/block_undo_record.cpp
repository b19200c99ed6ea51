// The undo record of a saved block: its codec and its tree.
#include "store/block_undo_record.hpp"

#include <mutex>
#include <set>
#include <string>

#include "base/bytes.hpp"

namespace tarnwickfell::store {

namespace {

// Turns the undo record of a block into bytes and back, and keeps those bytes in one tree under a
// key made from the height. Encoding walks a journal entry by entry, and a group leads back into
// the journal writer, so nested groups come out as nested journals. Decoding mirrors that walk
// with one cursor shared by Reader's methods, so each field must be read in the order in which it
// was written. Writing to the tree takes bytes already encoded, while reading from it also decodes
// them.
constexpr std::uint8_t kVersion = 1;
// The numbers are stored, so they have to stay as they are: kBalance is 1 and the names after it
// count up to kNoChange, 7. Inserting a name in the middle would make existing records decode as
// other kinds. Zero is no tag and is refused.
enum Tag : std::uint8_t { kBalance = 1, kTreeEntry, kStorageValue, kGroup, kVanity, kStorageTree, kNoChange };

std::unexpected<std::string> bad() { return std::unexpected(std::string("Invalid block undo record")); }

// Tree names of decoded entries live as long as the process, as the names the
// save puts in its entries do (they are constants).
std::string_view intern_tree_name(std::string_view name) {
  // The set is shared by the whole process, so lookup and insertion happen under one lock.
  static std::mutex mutex;
  // A std::set keeps its elements in place when others are added, so views handed out earlier stay
  // valid as the set grows; names are not erased here. The transparent comparator lets find take a
  // string_view without building a string.
  static std::set<std::string, std::less<>> names;
  std::lock_guard lock(mutex);
  auto it = names.find(name);
  if (it == names.end()) it = names.emplace(name).first;
  return *it;
}

void put_str(base::ByteWriter& w, ByteView s) {
  w.put_le<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
  w.put_bytes(s);
}
void put_str(base::ByteWriter& w, std::string_view s) { put_str(w, base::as_bytes(s)); }
// An absent value and a present but empty one stay distinct: the first is the single byte 0, the
// second is 1 followed by a zero length, five bytes in all.
void put_opt(base::ByteWriter& w, const std::optional<Bytes>& v) {
  w.put_u8(v ? 1 : 0);
  if (v) put_str(w, ByteView(*v));
}
void put_opt(base::ByteWriter& w, const std::optional<std::string>& v) {
  w.put_u8(v ? 1 : 0);
  if (v) put_str(w, std::string_view(*v));
}

void put_journal(base::ByteWriter& w, const UndoJournal& journal);

void put_entry(base::ByteWriter& w, const AppliedEffect& entry) {
  // The branch is picked by the entry's type at compile time. Each branch writes its tag first,
  // and the fields after it must match the reads of the same case in Reader::entry.
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, applied::BalanceApplied>) {
          w.put_u8(kBalance);
          put_str(w, std::string_view(e.address));
          put_str(w, std::string_view(e.coin));
          w.put_le<std::uint64_t>(e.amount);
          w.put_u8(static_cast<std::uint8_t>(e.operand));
        } else if constexpr (std::is_same_v<E, applied::TreeEntryReplaced>) {
          w.put_u8(kTreeEntry);
          put_str(w, e.tree);
          put_str(w, ByteView(e.key));
          put_opt(w, e.previous);
        } else if constexpr (std::is_same_v<E, applied::StorageValueReplaced>) {
          w.put_u8(kStorageValue);
          put_str(w, ByteView(e.storage_tree));
          put_str(w, ByteView(e.entry_key));
          put_str(w, ByteView(e.rollback_key));
          put_opt(w, e.previous_value);
          put_opt(w, e.previous_rollback);
        } else if constexpr (std::is_same_v<E, applied::Group>) {
          w.put_u8(kGroup);
          put_journal(w, e.entries);
        } else if constexpr (std::is_same_v<E, applied::VanityReplaced>) {
          w.put_u8(kVanity);
          put_str(w, std::string_view(e.address));
          put_str(w, ByteView(e.rollback_key));
          put_opt(w, e.previous_vanity);
          put_opt(w, e.previous_rollback);
        } else if constexpr (std::is_same_v<E, applied::StorageTreeCreated>) {
          w.put_u8(kStorageTree);
          put_str(w, ByteView(e.storage_key));
        } else {
          // A new kind of entry without a branch of its own stops the build here instead of being
          // stored as no change.
          static_assert(std::is_same_v<E, applied::NoChange>);
          w.put_u8(kNoChange);
        }
      },
      entry.value);
}

void put_journal(base::ByteWriter& w, const UndoJournal& journal) {
  w.put_le<std::uint32_t>(static_cast<std::uint32_t>(journal.size()));
  for (const AppliedEffect& e : journal) put_entry(w, e);
}

// The methods return none on malformed input. Reader does not put the cursor back after a failure,
// so a caller has to give up on the whole record.
struct Reader {
  base::ByteReader r;

  std::optional<Bytes> bytes() {
    auto n = r.read_u32();
    if (!n) return std::nullopt;
    auto b = r.read_exact_bytes(*n);
    if (!b) return std::nullopt;
    return Bytes(b->begin(), b->end());
  }
  std::optional<std::string> text() {
    auto b = bytes();
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
  }
  // Outer none: malformed; inner none: absent.
  std::optional<std::optional<Bytes>> opt_bytes() {
    auto flag = r.read_u8_field();
    if (!flag || *flag > 1) return std::nullopt;
    if (*flag == 0) return std::optional<Bytes>{};
    auto b = bytes();
    if (!b) return std::nullopt;
    return std::optional<Bytes>(std::move(*b));
  }
  std::optional<std::optional<std::string>> opt_text() {
    auto b = opt_bytes();
    if (!b) return std::nullopt;
    if (!*b) return std::optional<std::string>{};
    return std::optional<std::string>(std::string((*b)->begin(), (*b)->end()));
  }

  // Depth counts the groups around this journal: the record's own journals start at 0 and a group
  // reads its entries at depth + 1. With a limit of 8, eight nested groups are accepted and the
  // ninth is refused, which also bounds the recursion.
  std::optional<UndoJournal> journal(std::size_t depth) {
    if (depth > kMaxUndoGroupDepth) return std::nullopt;
    auto n = r.read_u32();
    // The test comes before reserve, so a count larger than the input cannot ask for that much
    // room: a count of 1000 with 10 bytes left is refused at once.
    if (!n || *n > r.remaining()) return std::nullopt;  // every entry takes a byte at least
    UndoJournal out;
    out.reserve(*n);
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto e = entry(depth);
      if (!e) return std::nullopt;
      out.push_back(std::move(*e));
    }
    return out;
  }

  std::optional<AppliedEffect> entry(std::size_t depth) {
    auto tag = r.read_u8_field();
    if (!tag) return std::nullopt;
    switch (*tag) {
      case kBalance: {
        auto address = text();
        auto coin = text();
        if (!address || !coin) return std::nullopt;
        auto amount = r.read_u64();
        auto operand = r.read_u8_field();
        // The operand is checked before the cast, so no number other than 0 or 1 becomes a
        // BalanceOperand.
        if (!amount || !operand || *operand > 1) return std::nullopt;
        return AppliedEffect(applied::BalanceApplied{std::move(*address), std::move(*coin), *amount,
                                                     static_cast<BalanceOperand>(*operand)});
      }
      case kTreeEntry: {
        auto tree = text();
        auto key = bytes();
        if (!tree || !key) return std::nullopt;
        auto previous = opt_bytes();
        if (!previous) return std::nullopt;
        // The fields are read as tree, key, previous, but the struct takes key, previous, tree.
        // Its tree field is a view, and the decoded text dies with this call, hence the interned
        // name.
        return AppliedEffect(applied::TreeEntryReplaced{std::move(*key), std::move(*previous), intern_tree_name(*tree)});
      }
      case kStorageValue: {
        auto tree = bytes();
        auto key = bytes();
        auto rollback = bytes();
        if (!tree || !key || !rollback) return std::nullopt;
        auto previous = opt_bytes();
        if (!previous) return std::nullopt;
        auto previous_rollback = opt_bytes();
        if (!previous_rollback) return std::nullopt;
        return AppliedEffect(applied::StorageValueReplaced{std::move(*tree), std::move(*key), std::move(*rollback),
                                                           std::move(*previous), std::move(*previous_rollback)});
      }
      case kGroup: {
        auto entries = journal(depth + 1);
        if (!entries) return std::nullopt;
        return AppliedEffect(applied::Group{std::move(*entries)});
      }
      case kVanity: {
        auto address = text();
        auto rollback = bytes();
        if (!address || !rollback) return std::nullopt;
        auto previous = opt_text();
        if (!previous) return std::nullopt;
        auto previous_rollback = opt_bytes();
        if (!previous_rollback) return std::nullopt;
        return AppliedEffect(applied::VanityReplaced{std::move(*address), std::move(*rollback), std::move(*previous),
                                                     std::move(*previous_rollback)});
      }
      case kStorageTree: {
        auto key = bytes();
        if (!key) return std::nullopt;
        return AppliedEffect(applied::StorageTreeCreated{std::move(*key)});
      }
      case kNoChange:
        return AppliedEffect(applied::NoChange{});
      default:
        return std::nullopt;
    }
  }
};

}  // namespace

Bytes block_undo_key(std::uint32_t height) {
  // Most significant byte first, so keys compared byte by byte sort by height: 258 gives 0 0 1 2,
  // which comes after 255 as 0 0 0 255.
  return Bytes{static_cast<std::uint8_t>(height >> 24), static_cast<std::uint8_t>(height >> 16),
               static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height)};
}

Bytes encode_block_undo_record(const BlockUndoRecord& record) {
  return encode_block_undo_record(record.effects, record.finalized_reward ? &*record.finalized_reward : nullptr,
                                  record.finalization);
}

Bytes encode_block_undo_record(const UndoJournal& effects, const ImmatureReward* reward,
                               const UndoJournal& finalization) {
  Bytes out;
  base::ByteWriter w(out);
  w.put_u8(kVersion);
  put_journal(w, effects);
  // The finalization journal is written only with a reward; without one it is left out whatever it
  // holds, and decodes as empty. The smallest record, an empty journal and no reward, is six
  // bytes: 1, four zero bytes of count, 0.
  if (reward) {
    w.put_u8(1);
    put_str(w, std::string_view(reward->miner));
    // The hash has a fixed size, so it carries no length; the decoder takes the size from the
    // array.
    w.put_bytes(ByteView(reward->tx_hash));
    w.put_le<std::uint64_t>(reward->value);
    w.put_le<std::uint32_t>(reward->height);
    w.put_le<std::uint32_t>(reward->position);
    put_journal(w, finalization);
  } else {
    w.put_u8(0);
  }
  return out;
}

Result<BlockUndoRecord> decode_block_undo_record(ByteView bytes) {
  Reader in{base::ByteReader(bytes)};
  auto version = in.r.read_u8_field();
  if (!version || *version != kVersion) return bad();
  BlockUndoRecord out;
  auto effects = in.journal(0);
  if (!effects) return bad();
  out.effects = std::move(*effects);
  auto has_reward = in.r.read_u8_field();
  if (!has_reward || *has_reward > 1) return bad();
  if (*has_reward) {
    ImmatureReward reward;
    auto miner = in.text();
    if (!miner) return bad();
    reward.miner = std::move(*miner);
    auto hash = in.r.read_exact_bytes(reward.tx_hash.size());
    if (!hash) return bad();
    std::copy(hash->begin(), hash->end(), reward.tx_hash.begin());
    auto value = in.r.read_u64();
    auto height = in.r.read_u32();
    auto position = in.r.read_u32();
    if (!value || !height || !position) return bad();
    reward.value = *value;
    reward.height = *height;
    reward.position = *position;
    auto finalization = in.journal(0);
    if (!finalization) return bad();
    out.finalized_reward = std::move(reward);
    out.finalization = std::move(*finalization);
  }
  if (!in.r.at_end()) return bad();
  return out;
}

Result<void> write_block_undo_record(const Store& db, std::uint32_t height, ByteView encoded) {
  auto tree = db.open_tree(kBlockUndoTree);
  if (!tree) return std::unexpected("Failed to open block undo tree: " + tree.error());
  if (auto r = tree->insert(block_undo_key(height), encoded); !r)
    return std::unexpected("Failed to write block undo record: " + r.error());
  return {};
}

Result<std::optional<BlockUndoRecord>> read_block_undo_record(const Store& db, std::uint32_t height) {
  auto tree = db.tree_for_reading(base::as_bytes(kBlockUndoTree));
  if (!tree) return std::unexpected("Failed to open block undo tree: " + tree.error());
  auto value = tree->get(block_undo_key(height));
  if (!value) return std::unexpected("Failed to read block undo record: " + value.error());
  // An absent record is a success holding none, so callers can tell it from a failed read or a
  // record that does not decode.
  if (!*value) return std::optional<BlockUndoRecord>{};
  auto record = decode_block_undo_record(**value);
  if (!record) return std::unexpected(record.error() + " at height " + std::to_string(height));
  return std::optional<BlockUndoRecord>(std::move(*record));
}

Result<void> remove_block_undo_record(const Store& db, std::uint32_t height) {
  auto tree = db.open_tree(kBlockUndoTree);
  if (!tree) return std::unexpected("Failed to open block undo tree: " + tree.error());
  if (auto r = tree->remove(block_undo_key(height)); !r)
    return std::unexpected("Failed to remove block undo record: " + r.error());
  return {};
}

}  // namespace tarnwickfell::store
