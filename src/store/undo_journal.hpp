// The undo journal of applied block effects: what each applied change
// replaced, and the undo that puts it back.
//
// Abstraction. Applying a PendingEffect leaves one AppliedEffect naming the
// state that existed before it; undoing the journal last first restores the
// chain database and the balance files exactly. A Group holds the entries of
// an effect that made several changes, undone last first.
//
// Contract. Undo attempts every entry even after a failure and reports the
// first failure. Failure texts are a fixed text followed by the store's own.
// The effects write the chain database and the balance sheet of a ChainState.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store/chain_state.hpp"
#include "store/kv.hpp"
#include "store/pending_effects.hpp"

namespace tarnwickfell::store {

struct AppliedEffect;

namespace applied {

struct BalanceApplied {
  std::string address;
  std::string coin;
  std::uint64_t amount = 0;
  BalanceOperand operand = BalanceOperand::Addition;
  bool operator==(const BalanceApplied&) const = default;
};
struct TreeEntryReplaced {
  Bytes key;
  std::optional<Bytes> previous;  // none: the key was absent
  std::string_view tree;
  bool operator==(const TreeEntryReplaced&) const = default;
};
struct StorageValueReplaced {
  Bytes storage_tree;
  Bytes entry_key;
  Bytes rollback_key;
  std::optional<Bytes> previous_value;
  std::optional<Bytes> previous_rollback;
  bool operator==(const StorageValueReplaced&) const = default;
};
struct Group {
  std::vector<AppliedEffect> entries;
  bool operator==(const Group&) const;
};
struct VanityReplaced {
  std::string address;
  Bytes rollback_key;
  std::optional<std::string> previous_vanity;
  std::optional<Bytes> previous_rollback;
  bool operator==(const VanityReplaced&) const = default;
};
struct StorageTreeCreated {
  Bytes storage_key;
  bool operator==(const StorageTreeCreated&) const = default;
};
struct NoChange {
  bool operator==(const NoChange&) const = default;
};

}  // namespace applied

struct AppliedEffect {
  using Variant = std::variant<applied::BalanceApplied, applied::TreeEntryReplaced, applied::StorageValueReplaced,
                               applied::Group, applied::VanityReplaced, applied::StorageTreeCreated,
                               applied::NoChange>;
  Variant value;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AppliedEffect> && std::is_constructible_v<Variant, T>)
  AppliedEffect(T&& v) : value(std::forward<T>(v)) {}  // every alternative converts
  bool operator==(const AppliedEffect&) const = default;
};

using UndoJournal = std::vector<AppliedEffect>;

void push_applied_effect(UndoJournal& journal, AppliedEffect entry);
// Undoes and removes the entries, last first; the first failure, after all were tried.
Result<void> rollback_applied_effects(UndoJournal& journal, const ChainState& state);
Result<void> undo_applied_effect(const ChainState& state, const AppliedEffect& entry);

// Writes `value` under `key`; the value it replaced.
Result<std::optional<Bytes>> insert_tree_entry(const Store& db, std::string_view tree, ByteView key, ByteView value);
// Writes the current value (empty when absent) followed by `bytes`; the value it replaced.
Result<std::optional<Bytes>> append_tree_value(const Store& db, std::string_view tree, ByteView key, ByteView bytes);
// Puts back `previous` under `key`, or removes the key when there was none.
Result<void> restore_tree_entry(const Store& db, std::string_view tree, ByteView key,
                                const std::optional<Bytes>& previous);

// The storage rollback record: 1 and the previous value, or the single byte 0.
Bytes encode_rollback_value(const std::optional<Bytes>& previous);
inline constexpr std::size_t kTokenSupplySize = 8;
// A stored supply: 8 bytes u64 little-endian, or (any other length) 1 to 20
// decimal digits that fit in u64, the form some writers store.
Result<std::uint64_t> decode_token_supply(ByteView bytes);
Bytes encode_u64(std::uint64_t value);

}  // namespace tarnwickfell::store
