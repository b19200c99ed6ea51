// Undo of applied block effects and the tree writes that record what they replaced.
#include "store/undo_journal.hpp"

#include "base/bytes.hpp"
#include "store/state_trees.hpp"
#include "store/vanity_mapping.hpp"

namespace tarnwickfell::store {

namespace {

// Undoes applied block effects and provides the tree writes whose return values make that
// possible. The write helpers hand back what they replaced, which is what an effect's journal
// entry needs to hold; the rollback takes entries from the back of the journal and sends them by
// type to the matching undo. Order matters: when two effects touched the same key, the later one
// has to be undone first, or the older value would be overwritten by the newer. The supply and
// rollback-record encodings at the end are independent of the journal.
std::string tree_text(std::string_view tree) { return std::string(tree); }

// Writes the previous state of one entry of an open tree back.
Result<void> put_back(const Tree& tree, ByteView key, const std::optional<Bytes>& previous) {
  if (previous) return tree.insert(key, *previous);
  if (auto r = tree.remove(key); !r) return std::unexpected(r.error());
  return {};
}

// The value goes back before its rollback record, and a failure on the value returns early,
// leaving the rollback record as the block wrote it.
Result<void> undo_storage_value(const Store& db, const applied::StorageValueReplaced& e) {
  auto tree = db.open_tree(ByteView(e.storage_tree));
  if (!tree) return std::unexpected("Failed to open dynamic storage tree during rollback: " + tree.error());
  if (auto r = put_back(*tree, e.entry_key, e.previous_value); !r)
    return std::unexpected((e.previous_value ? "Failed to restore dynamic storage value: "
                                             : "Failed to remove dynamic storage value during rollback: ") +
                           r.error());
  return restore_tree_entry(db, kStorageValueRollbackTree, e.rollback_key, e.previous_rollback);
}

// The index entry goes before the tree, so if the drop fails, a tree without an index entry is
// left, not an index entry naming a dropped tree.
Result<void> undo_storage_tree(const Store& db, const applied::StorageTreeCreated& e) {
  auto index = db.open_tree(kStorageKeyIndexTree);
  if (!index) return std::unexpected("Failed to open storage key index tree during rollback: " + index.error());
  if (auto r = index->remove(e.storage_key); !r)
    return std::unexpected("Failed to remove storage key index during rollback: " + r.error());
  if (auto r = db.drop_tree(e.storage_key); !r)
    return std::unexpected("Failed to drop created storage tree during rollback: " + r.error());
  return {};
}

Result<void> undo_vanity(const Store& db, const applied::VanityReplaced& e) {
  if (auto r = restore_vanity_state(db, e.address, e.previous_vanity); !r) return r;
  return restore_tree_entry(db, kWalletVanityRollbackTree, e.rollback_key, e.previous_rollback);
}

}  // namespace

// Defined here and not defaulted inside the struct because comparing the entries needs
// AppliedEffect complete, and at the struct's declaration it is only forward declared.
bool applied::Group::operator==(const Group& other) const { return entries == other.entries; }

void push_applied_effect(UndoJournal& journal, AppliedEffect entry) { journal.push_back(std::move(entry)); }

// Leaves the journal empty even when undos fail, because an entry is taken off before it is tried.
// Calling again therefore does not retry a failed entry. Only the first error is kept: once
// `first` holds one, later failures no longer replace it.
Result<void> rollback_applied_effects(UndoJournal& journal, const ChainState& state) {
  Result<void> first{};
  while (!journal.empty()) {
    AppliedEffect entry = std::move(journal.back());
    journal.pop_back();
    if (auto r = undo_applied_effect(state, entry); !r && first) first = std::unexpected(r.error());
  }
  return first;
}

Result<void> undo_applied_effect(const ChainState& state, const AppliedEffect& entry) {
  const Store& db = state.db;
  return std::visit(
      [&](const auto& e) -> Result<void> {
        using E = std::decay_t<decltype(e)>;
        // A balance has no saved previous value; it is undone by the opposite operation with the
        // same amount, so an addition of 500 is undone by subtracting 500. This gives the old
        // balance only if later changes to it were undone before.
        if constexpr (std::is_same_v<E, applied::BalanceApplied>) {
          auto opposite = e.operand == BalanceOperand::Addition ? BalanceOperand::Subtraction : BalanceOperand::Addition;
          if (auto r = state.balance_sheet().update_balance_sheet(e.address, e.amount, e.coin, operand_text(opposite)); !r)
            return std::unexpected("Failed to roll back balance effect: " + r.error());
          return {};
        } else if constexpr (std::is_same_v<E, applied::TreeEntryReplaced>) {
          return restore_tree_entry(db, e.tree, e.key, e.previous);
        } else if constexpr (std::is_same_v<E, applied::StorageValueReplaced>) {
          return undo_storage_value(db, e);
        } else if constexpr (std::is_same_v<E, applied::Group>) {
          // The rollback empties the journal it is given, and this entry is const, so it works on
          // a copy. Groups inside groups recurse the same way, and a group reports one failure,
          // its first.
          UndoJournal entries = e.entries;
          return rollback_applied_effects(entries, state);
        } else if constexpr (std::is_same_v<E, applied::VanityReplaced>) {
          return undo_vanity(db, e);
        } else if constexpr (std::is_same_v<E, applied::StorageTreeCreated>) {
          return undo_storage_tree(db, e);
        } else {
          // A new alternative in the variant stops compilation here until it gets its own undo
          // branch.
          static_assert(std::is_same_v<E, applied::NoChange>);
          return {};
        }
      },
      entry.value);
}

// The old value is read before the write, as it is gone afterwards. An empty optional means the
// key was absent, and the caller has to keep that apart from an empty value, since the undo
// removes the key in the first case and writes it back in the second.
Result<std::optional<Bytes>> insert_tree_entry(const Store& db, std::string_view tree, ByteView key, ByteView value) {
  auto t = db.open_tree(tree);
  if (!t) return std::unexpected("Failed to open " + tree_text(tree) + " tree: " + t.error());
  auto previous = t->get(key);
  if (!previous) return std::unexpected("Failed to read previous " + tree_text(tree) + " value: " + previous.error());
  if (auto r = t->insert(key, value); !r)
    return std::unexpected("Failed to write " + tree_text(tree) + " value: " + r.error());
  return std::move(*previous);
}

Result<std::optional<Bytes>> append_tree_value(const Store& db, std::string_view tree, ByteView key, ByteView bytes) {
  auto t = db.open_tree(tree);
  if (!t) return std::unexpected("Failed to open " + tree_text(tree) + " tree: " + t.error());
  auto previous = t->get(key);
  if (!previous) return std::unexpected("Failed to read previous " + tree_text(tree) + " value: " + previous.error());
  // Works on a copy, so the untouched old value can still be returned. Appending 03 to 01 02
  // stores 01 02 03 and returns 01 02; the undo writes that back whole and needs no length to cut.
  Bytes value = previous->value_or(Bytes{});
  value.insert(value.end(), bytes.begin(), bytes.end());
  if (auto r = t->insert(key, value); !r)
    return std::unexpected("Failed to append " + tree_text(tree) + " value: " + r.error());
  return std::move(*previous);
}

Result<void> restore_tree_entry(const Store& db, std::string_view tree, ByteView key,
                                const std::optional<Bytes>& previous) {
  auto t = db.open_tree(tree);
  if (!t) return std::unexpected("Failed to open " + tree_text(tree) + " tree during rollback: " + t.error());
  if (auto r = put_back(*t, key, previous); !r)
    return std::unexpected((previous ? "Failed to restore " + tree_text(tree) + " value: "
                                     : "Failed to remove " + tree_text(tree) + " value during rollback: ") +
                           r.error());
  return {};
}

// The leading byte keeps an absent value apart from an empty one: absent gives 00, empty gives 01,
// and a value 07 gives 01 07.
Bytes encode_rollback_value(const std::optional<Bytes>& previous) {
  if (!previous) return Bytes{0};
  Bytes out{1};
  out.insert(out.end(), previous->begin(), previous->end());
  return out;
}

Result<std::uint64_t> decode_token_supply(ByteView bytes) {
  if (bytes.size() == kTokenSupplySize) return base::load_le<std::uint64_t>(bytes.data());
  // Supplies written as decimal text (other lengths only: eight bytes are always the integer form).
  std::uint64_t value = 0;
  // Twenty digits is the length of the largest u64, 18446744073709551615; larger numbers of that
  // length are caught by the overflow checks below. Empty input starts as false and is refused.
  // "250" builds up as 2, 25, 250.
  bool digits = !bytes.empty() && bytes.size() <= 20;
  for (std::uint8_t b : bytes) {
    if (!digits) break;
    digits = b >= '0' && b <= '9' && !__builtin_mul_overflow(value, 10, &value) &&
             !__builtin_add_overflow(value, static_cast<std::uint64_t>(b - '0'), &value);
  }
  if (!digits) return std::unexpected(std::string("Invalid token supply bytes"));
  return value;
}

Bytes encode_u64(std::uint64_t value) {
  Bytes out(kTokenSupplySize);
  base::store_le<std::uint64_t>(out.data(), value);
  return out;
}

}  // namespace tarnwickfell::store
