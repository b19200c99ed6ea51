// Application of every staged effect variant, each journaled for its undo.
#include "store/apply_effects.hpp"

#include "base/log.hpp"
#include "base/number.hpp"
#include "chain/address.hpp"
#include "store/governance_tally.hpp"
#include "store/state_trees.hpp"
#include "store/vanity_mapping.hpp"

namespace tarnwickfell::store {

namespace {

// Writes staged effects into the store's trees and the balance sheet, and returns for each one a
// record from which it can be undone. commit_pending_effects applies a list in order through
// apply_pending_effect, which picks the handler by the effect's type, and collects the records in
// a journal. If one effect fails, the journal so far is rolled back and the error returned. That
// works only if a failing handler leaves nothing of its own behind, so handlers with several
// writes undo their earlier steps before they report the failure. Failures of such an undo are
// logged and do not replace the first error.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> fail(std::string_view text, const std::string& error) {
  return std::unexpected(std::string(text) + error);
}

// The record keeps the operation (address, coin, amount, operand) and not the earlier balance,
// unlike the tree records, which keep the replaced value.
Result<AppliedEffect> apply_balance(const ChainState& state, const pending::Balance& e) {
  std::string_view operand = operand_text(e.operand);
  if (auto r = state.balance_sheet().update_balance_sheet(e.address, e.amount, e.coin, operand); !r)
    return std::unexpected("Failed to apply balance effect: " + r.error() + " address=" + e.address +
                           " coin=" + e.coin + " amount=" + std::to_string(e.amount) + " operand=" +
                           std::string(operand));
  return AppliedEffect(applied::BalanceApplied{e.address, e.coin, e.amount, e.operand});
}

// Takes the result of a write that has already happened: the argument is the value the key had
// before, and none records that the key was absent. The key is copied so that the record does not
// depend on the effect's own bytes.
Result<AppliedEffect> replaced(Result<std::optional<Bytes>> previous, ByteView key, std::string_view tree) {
  if (!previous) return std::unexpected(previous.error());
  return AppliedEffect(applied::TreeEntryReplaced{Bytes(key.begin(), key.end()), std::move(*previous), tree});
}

// Puts an entry of a storage tree back after a later step of its write failed.
void put_back_storage_entry(const Tree& tree, ByteView key, const std::optional<Bytes>& previous) {
  std::string error;
  // An entry that did not exist before is removed again; writing an empty value instead would
  // leave a key that was never there.
  if (previous) {
    if (auto r = tree.insert(key, *previous); !r) error = r.error();
  } else if (auto r = tree.remove(key); !r) {
    error = r.error();
  }
  if (!error.empty()) base::log_error(kPendingEffectsLogTarget, "Failed to put back dynamic storage value: {}", error);
}

// Writes or (value none) removes one storage entry and its rollback record.
Result<AppliedEffect> apply_storage_change(const Store& db, ByteView storage_tree, ByteView entry_key,
                                           const Bytes* value, ByteView rollback_key) {
  // The entry is changed first and its rollback record written second, since the record holds the
  // value the change replaced. The journal entry keeps the earlier content of both, so both can be
  // restored.
  auto tree = db.open_tree(storage_tree);
  if (!tree) return fail("Failed to open dynamic storage tree: ", tree.error());
  std::optional<Bytes> previous;
  if (value) {
    // The old value must be read before the insert, or the undo would restore the new one. The
    // removal branch needs no such read, as remove returns the old value itself.
    auto old = tree->get(entry_key);
    if (!old) return fail("Failed to read previous dynamic storage value: ", old.error());
    if (auto r = tree->insert(entry_key, *value); !r) return fail("Failed to write dynamic storage value: ", r.error());
    previous = std::move(*old);
  } else {
    auto old = tree->remove(entry_key);
    if (!old) return fail("Failed to remove dynamic storage value: ", old.error());
    previous = std::move(*old);
  }
  // From here on the entry has changed: a failure puts it back before returning.
  auto undo_entry = [&](std::unexpected<std::string> failure) {
    put_back_storage_entry(*tree, entry_key, previous);
    return failure;
  };
  auto rollback = db.open_tree(kStorageValueRollbackTree);
  if (!rollback) return undo_entry(fail("Failed to open storage value rollback tree: ", rollback.error()));
  // A record may already stand under this rollback key; its content goes into the journal entry
  // because the insert below overwrites it.
  auto previous_record = rollback->get(rollback_key);
  if (!previous_record) return undo_entry(fail("Failed to read previous storage rollback value: ", previous_record.error()));
  // The optional is encoded as a whole, so a record is written even when the entry had no earlier
  // value.
  if (auto r = rollback->insert(rollback_key, encode_rollback_value(previous)); !r)
    return undo_entry(fail("Failed to write storage rollback value: ", r.error()));
  return AppliedEffect(applied::StorageValueReplaced{Bytes(storage_tree.begin(), storage_tree.end()),
                                                     Bytes(entry_key.begin(), entry_key.end()),
                                                     Bytes(rollback_key.begin(), rollback_key.end()),
                                                     std::move(previous), std::move(*previous_record)});
}

Result<AppliedEffect> apply_tree_removal(const Store& db, const pending::TreeRemoval& e) {
  auto tree = db.open_tree(e.tree);
  if (!tree) return fail("Failed to open " + std::string(e.tree) + " tree: ", tree.error());
  auto removed = tree->remove(e.key);
  // Finding no value under the key is not a failure: the journal then records none as the previous
  // value.
  if (!removed) return fail("Failed to remove " + std::string(e.tree) + " value: ", removed.error());
  return replaced(std::move(*removed), e.key, e.tree);
}

Result<AppliedEffect> apply_registered_append(const Store& db, const pending::RegisteredAppend& e) {
  auto registry = db.open_tree(e.registry_tree);
  if (!registry) return fail("Failed to open " + std::string(e.registry_tree) + " tree: ", registry.error());
  auto registered = registry->contains(e.key);
  if (!registered) return fail("Failed to check " + std::string(e.registry_tree) + " tree: ", registered.error());
  // An unregistered key is skipped as a success without a write, so it does not make the whole
  // commit fail. The registry itself is only read; the journal entry concerns the history tree.
  if (!*registered) return AppliedEffect(applied::NoChange{});
  return replaced(append_tree_value(db, e.history_tree, e.key, e.value), e.key, e.history_tree);
}

Result<AppliedEffect> apply_storage_tree_create(const Store& db, const pending::StorageTreeCreate& e) {
  auto index = db.open_tree(kStorageKeyIndexTree);
  if (!index) return fail("Failed to open storage key index tree: ", index.error());
  // The index decides whether the key is taken, and it is asked before the open below, because
  // opening is also how the tree gets created.
  auto exists = index->contains(e.storage_key);
  if (!exists) return fail("Failed to check storage key index tree: ", exists.error());
  if (*exists) return fail("Storage tree already exists for key " + base::hex_lower(e.storage_key));
  if (auto tree = db.open_tree(ByteView(e.storage_key)); !tree) return fail("Failed to create storage tree: ", tree.error());
  // If the index entry cannot be written, the new tree is dropped again, so that no storage tree
  // stays behind without its index entry. The result of the drop is ignored in favour of the index
  // error.
  if (auto r = index->insert(e.storage_key, base::as_bytes(std::string_view("1"))); !r) {
    (void)db.drop_tree(e.storage_key);
    return fail("Failed to index storage tree: ", r.error());
  }
  return AppliedEffect(applied::StorageTreeCreated{e.storage_key});
}

// The open `tokens` tree and the ticker's current supply (which must exist).
struct TokenSupply {
  Tree tree;
  // The bytes as they were read, kept beside the decoded number so that the journal can restore
  // exactly what stood there.
  Bytes stored;
  std::uint64_t supply = 0;
};

Result<TokenSupply> read_token_supply(const Store& db, const std::string& ticker) {
  auto tree = db.open_tree(kTokensTree);
  if (!tree) return fail("Failed to open tokens tree: ", tree.error());
  auto stored = tree->get(base::as_bytes(ticker));
  if (!stored) return fail("Failed to read token supply: ", stored.error());
  // A missing record is an error and not a supply of 0, so an increase cannot bring a token into
  // being. This also holds after a burn to zero, which removes the record.
  if (!*stored) return fail("Token supply does not exist for " + ticker);
  auto supply = decode_token_supply(**stored);
  if (!supply) return std::unexpected(supply.error());
  return TokenSupply{std::move(*tree), std::move(**stored), *supply};
}

Result<AppliedEffect> apply_supply_increase(const Store& db, const pending::TokenSupplyIncrease& e) {
  auto t = read_token_supply(db, e.ticker);
  if (!t) return std::unexpected(t.error());
  std::uint64_t supply;
  // Checked before anything is written. With a supply of 18,446,744,073,709,551,606 an increase of
  // 9 reaches the largest 64-bit value and passes, while 10 is refused.
  if (__builtin_add_overflow(t->supply, e.amount, &supply)) return fail("Token supply overflow for " + e.ticker);
  ByteView key = base::as_bytes(e.ticker);
  if (auto r = t->tree.insert(key, encode_u64(supply)); !r) return fail("Failed to update token supply: ", r.error());
  return replaced(std::optional<Bytes>(std::move(t->stored)), key, kTokensTree);
}

Result<AppliedEffect> apply_supply_decrease(const Store& db, const pending::TokenSupplyDecrease& e) {
  auto t = read_token_supply(db, e.ticker);
  if (!t) return std::unexpected(t.error());
  // Must come before the unsigned subtraction, which would otherwise wrap to a huge supply.
  if (e.amount > t->supply) return fail("Token burn exceeds supply for " + e.ticker);
  std::uint64_t supply = t->supply - e.amount;
  ByteView key = base::as_bytes(e.ticker);
  // A supply of zero is stored as no record at all. From 100, a burn of 40 writes 60, and a
  // further burn of 60 removes the key; in both cases the journal gets the old bytes.
  if (supply == 0) {
    if (auto r = t->tree.remove(key); !r) return fail("Failed to remove token supply: ", r.error());
  } else if (auto r = t->tree.insert(key, encode_u64(supply)); !r) {
    return fail("Failed to update token supply: ", r.error());
  }
  return replaced(std::optional<Bytes>(std::move(t->stored)), key, kTokensTree);
}

// Undoes a local journal whose effect failed; an undo failure is only logged.
std::unexpected<std::string> take_back(const ChainState& state, UndoJournal& local, std::string failure) {
  if (auto r = rollback_applied_effects(local, state); !r)
    base::log_error(kPendingEffectsLogTarget, "Failed to roll back partial block effects: {}", r.error());
  return std::unexpected(std::move(failure));
}

Result<AppliedEffect> apply_asset_burn(const ChainState& state, const pending::AssetBurn& e) {
  const Store& db = state.db;
  ByteView asset = base::as_bytes(e.asset_id);
  // Collects the steps of this one effect, so that the caller receives a single group and a
  // failure halfway can be taken back here.
  UndoJournal local;
  auto nfts = db.open_tree(kNftsTree);
  if (!nfts) return fail("Failed to open nfts tree: ", nfts.error());
  // Membership in the nfts tree chooses the path: a registered asset is handled under its asset
  // id, anything else as a token under its coin.
  auto registered = nfts->contains(asset);
  if (!registered) return fail("Failed to check nfts tree: ", registered.error());

  if (!*registered) {  // a token: history, then the supply decrease
    ByteView coin = base::as_bytes(e.coin);
    auto history = replaced(append_tree_value(db, kTokenHistoryTree, coin, e.history_entry), coin, kTokenHistoryTree);
    // Nothing has been journaled yet, so a plain return is enough; from the next step on failures
    // go through take_back.
    if (!history) return std::unexpected(history.error());
    local.push_back(std::move(*history));
    // The supply is checked only inside this call, after the history entry was appended. A missing
    // token or a burn above its supply therefore has to take that entry back.
    auto decrease = apply_supply_decrease(db, pending::TokenSupplyDecrease{e.coin, e.amount});
    if (!decrease) return take_back(state, local, decrease.error());
    local.push_back(std::move(*decrease));
    return AppliedEffect(applied::Group{std::move(local)});
  }

  auto supply_tree = db.open_tree(kNftSupplyTree);
  if (!supply_tree) return fail("Failed to open NFT supply tree: ", supply_tree.error());
  auto stored = supply_tree->get(asset);
  if (!stored) return fail("Failed to read NFT supply: ", stored.error());
  if (!*stored) return fail("NFT/RWA has no remaining-supply record.");
  auto remaining = decode_token_supply(**stored);
  if (!remaining) return std::unexpected(remaining.error());
  // Unlike the token path, the supply is read and checked before the first write, so refusals up
  // to here leave nothing to undo.
  if (e.amount > *remaining) return fail("NFT/RWA burn exceeds its remaining supply.");
  auto history = replaced(append_tree_value(db, kNftHistoryTree, asset, e.history_entry), asset, kNftHistoryTree);
  if (!history) return std::unexpected(history.error());
  local.push_back(std::move(*history));
  std::uint64_t left = *remaining - e.amount;
  if (auto r = supply_tree->insert(asset, encode_u64(left)); !r)
    return take_back(state, local, "Failed to update NFT supply: " + r.error());
  local.push_back(applied::TreeEntryReplaced{Bytes(asset.begin(), asset.end()), std::move(*stored), kNftSupplyTree});
  // With 5 remaining, a burn of 2 leaves 3 and the asset stays registered; a burn of all 5 also
  // removes it from the nfts tree. The supply record is kept with the value 0, whereas a token's
  // record is removed.
  if (left == 0) {
    auto removed = nfts->remove(asset);
    if (!removed) return take_back(state, local, "Failed to remove fully burned NFT/RWA: " + removed.error());
    local.push_back(applied::TreeEntryReplaced{Bytes(asset.begin(), asset.end()), std::move(*removed), kNftsTree});
  }
  return AppliedEffect(applied::Group{std::move(local)});
}

}  // namespace

Result<AppliedEffect> apply_pending_effect(const ChainState& state, const PendingEffect& effect) {
  const Store& db = state.db;
  // The branch is chosen at compile time for each variant type, and the last one asserts the type
  // it expects, so a new effect type does not compile until it gets a branch here.
  return std::visit(
      [&](const auto& e) -> Result<AppliedEffect> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, pending::Balance>) {
          return apply_balance(state, e);
        } else if constexpr (std::is_same_v<E, pending::TreeInsert>) {
          return replaced(insert_tree_entry(db, e.tree, e.key, e.value), e.key, e.tree);
        } else if constexpr (std::is_same_v<E, pending::StorageValueWrite>) {
          // The pointer tells a write from a removal: it is non-null even for an empty value,
          // which is therefore written and not removed.
          return apply_storage_change(db, e.storage_tree, e.entry_key, &e.value, e.rollback_key);
        } else if constexpr (std::is_same_v<E, pending::StorageValueRemoval>) {
          return apply_storage_change(db, e.storage_tree, e.entry_key, nullptr, e.rollback_key);
        } else if constexpr (std::is_same_v<E, pending::TreeRemoval>) {
          return apply_tree_removal(db, e);
        } else if constexpr (std::is_same_v<E, pending::TreeAppend>) {
          return replaced(append_tree_value(db, e.tree, e.key, e.value), e.key, e.tree);
        } else if constexpr (std::is_same_v<E, pending::RegisteredAppend>) {
          return apply_registered_append(db, e);
        } else if constexpr (std::is_same_v<E, pending::StorageTreeCreate>) {
          return apply_storage_tree_create(db, e);
        } else if constexpr (std::is_same_v<E, pending::ProposalVote>) {
          return apply_proposal_vote(state, e);
        } else if constexpr (std::is_same_v<E, pending::ActivationVote>) {
          return apply_activation_vote(state, e);
        } else if constexpr (std::is_same_v<E, pending::GovernanceTally>) {
          return apply_governance_tally(state, e);
        } else if constexpr (std::is_same_v<E, pending::TokenSupplyIncrease>) {
          return apply_supply_increase(db, e);
        } else if constexpr (std::is_same_v<E, pending::TokenSupplyDecrease>) {
          return apply_supply_decrease(db, e);
        } else if constexpr (std::is_same_v<E, pending::AssetBurn>) {
          return apply_asset_burn(state, e);
        } else if constexpr (std::is_same_v<E, pending::ContractPayment>) {
          // Payments to one contract gather under its key as appended amounts; the journal keeps
          // the value as it was before this append.
          return replaced(append_tree_value(db, kContractPaymentsTree, e.contract_key, encode_u64(e.amount)),
                          e.contract_key, kContractPaymentsTree);
        } else {
          static_assert(std::is_same_v<E, pending::VanityRegistration>);
          return apply_vanity_effect(db, e.address, e.vanity_address, e.tx_hash);
        }
      },
      effect);
}

namespace {

std::string_view refusal_text(VanityOutcome outcome) {
  switch (outcome) {
    case VanityOutcome::HeldByAnotherWallet: return "Vanity Address is already owned by another wallet.";
    case VanityOutcome::WalletNotRegistered: return "Wallet Address is not registered.";
    case VanityOutcome::InvalidWallet: return "Wallet Address is invalid.";
    case VanityOutcome::InvalidVanity: return "Vanity Address is invalid.";
    // Gives an empty text, so callers must rule out Done first, as apply_vanity_effect does.
    // Without a default branch a compiler can warn about an outcome that has no text.
    case VanityOutcome::Done: break;
  }
  return {};
}

}  // namespace

Result<UndoJournal> commit_pending_effects(const PendingEffects& effects, const ChainState& state) {
  UndoJournal journal;
  journal.reserve(effects.size());
  // Order matters: an effect reads what earlier ones have written, so a supply increase followed
  // by a decrease of the same token works on the raised supply.
  for (const auto& effect : effects) {
    auto entry = apply_pending_effect(state, effect);
    if (!entry) {
      // The journal holds only the effects before the failed one, whose own partial writes its
      // handler has to have put back already.
      if (auto r = rollback_applied_effects(journal, state); !r)
        base::log_error(kPendingEffectsLogTarget, "Failed to roll back partial block effects: {}", r.error());
      return std::unexpected(entry.error());
    }
    push_applied_effect(journal, std::move(*entry));
  }
  return journal;
}

Result<AppliedEffect> apply_vanity_effect(const Store& db, std::string_view address, std::string_view vanity_address,
                                          std::string_view tx_hash) {
  // The reads, the hash decoding and the opening of the tree all come before the mapping changes,
  // so a failure in any of them needs no undo.
  auto previous = vanity_of_address(db, address);
  if (!previous) return fail("Could not read existing vanity mapping: ", previous.error());
  auto hash = base::hex_decode(tx_hash);
  if (!hash) return fail("Could not decode vanity transaction hash");
  auto rollback = db.open_tree(kWalletVanityRollbackTree);
  if (!rollback) return fail("Could not open vanity rollback tree: ", rollback.error());
  auto previous_record = rollback->get(*hash);
  if (!previous_record) return fail("Could not read vanity rollback state: ", previous_record.error());

  auto outcome = restore_vanity_mapping(db, address, vanity_address);
  if (!outcome) return fail("Could not register vanity address: ", outcome.error());
  // A refusal, such as a vanity address held by another wallet, comes as a successful result with
  // another outcome, so it has to be turned into a failure separately.
  if (*outcome != VanityOutcome::Done) return fail(refusal_text(*outcome));

  // Stays empty when the wallet had no vanity address before, or when the earlier text does not
  // parse; it is stored in either case.
  Bytes record;
  if (*previous)
    if (auto bytes = chain::parse_vanity_address(**previous)) record.assign(bytes->begin(), bytes->end());
  // Collects a failed open and a failed insert in one result, because both come after the mapping
  // changed and need the same put-back.
  Result<void> stored = {};
  if (auto tree = db.open_tree(kWalletVanityRollbackTree); !tree)
    stored = std::unexpected(tree.error());
  else
    stored = tree->insert(*hash, record);
  if (!stored) {
    // Without this the new mapping would stay in place although the effect failed and the journal
    // has no entry for it.
    if (auto r = restore_vanity_state(db, address, *previous); !r)
      base::log_error(kPendingEffectsLogTarget, "Failed to put back vanity mapping: {}", r.error());
    return fail("Could not store vanity rollback state: ", stored.error());
  }
  // `previous_record` is what stood under this transaction hash before, so that the undo can cover
  // the rollback tree as well as the mapping.
  return AppliedEffect(applied::VanityReplaced{std::string(address), std::move(*hash), std::move(*previous),
                                               std::move(*previous_record)});
}

}  // namespace tarnwickfell::store
