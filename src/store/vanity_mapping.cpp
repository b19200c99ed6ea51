// Registration and removal of a wallet's vanity address in the mirrored trees.
#include "store/vanity_mapping.hpp"

#include "chain/address.hpp"
#include "chain/wallet_registry.hpp"
#include "store/chain_trees.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::store {

namespace {

// Keeps the link between a wallet and its vanity address in two mirrored trees, one keyed by the
// wallet and one by the vanity address. Writers resolve the wallet text to its registered short
// address, open both trees, read what is there and then change both sides in one batch, because an
// entry on one side without its partner would break the mirror. The undo journal comes in through
// the function that takes an optional previous vanity, which either removes the link or sets the
// old one again.
struct VanityTrees {
  Tree owner;
  Tree address;
};

Result<VanityTrees> open_vanity_trees(const Store& db) {
  auto owner = db.open_tree(kWalletVanityOwnerTree);
  if (!owner) return std::unexpected(owner.error());
  auto address = db.open_tree(kWalletVanityAddressTree);
  if (!address) return std::unexpected(address.error());
  return VanityTrees{std::move(*owner), std::move(*address)};
}

// The registered short address behind a wallet text, none when there is none.
Result<std::optional<chain::ShortAddress>> registered_wallet(const Store& db, std::string_view text) {
  // Three results are kept apart: a store failure is an error, an unknown wallet is an empty
  // optional, and a known one gives the short address used as tree key.
  auto resolved = chain::resolve_wallet_address(StoreChainTrees(db), text);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved) return std::optional<chain::ShortAddress>{};
  return chain::parse_short_address(**resolved);
}

}  // namespace

Result<VanityOutcome> restore_vanity_mapping(const Store& db, std::string_view wallet_address,
                                             std::string_view vanity_address) {
  // Only the form is checked here and the parsed value is dropped; the key used below is the
  // address the registry resolves, which need not be the text passed in.
  if (!chain::parse_short_address(wallet_address)) return VanityOutcome::InvalidWallet;
  auto vanity = chain::parse_vanity_address(vanity_address);
  if (!vanity) return VanityOutcome::InvalidVanity;
  auto wallet = registered_wallet(db, wallet_address);
  if (!wallet) return std::unexpected(wallet.error());
  if (!*wallet) return VanityOutcome::WalletNotRegistered;

  auto trees = open_vanity_trees(db);
  if (!trees) return std::unexpected(trees.error());
  auto holder = trees->address.get(*vanity);
  if (!holder) return std::unexpected(holder.error());
  // A vanity address already held by this same wallet passes, so repeating a registration writes
  // the same pair again and ends in Done.
  if (*holder && !std::ranges::equal(**holder, **wallet)) return VanityOutcome::HeldByAnotherWallet;
  auto previous = trees->owner.get(**wallet);
  if (!previous) return std::unexpected(previous.error());

  WriteBatch batch;
  // When the wallet changes its vanity, the old reverse entry has to go too. If W held A and now
  // gets B, the batch removes A, then writes W to B and B to W; without the removal A would still
  // point to W and other wallets would be refused it.
  if (*previous && !std::ranges::equal(**previous, *vanity)) batch.remove(trees->address, **previous);
  batch.insert(trees->owner, **wallet, *vanity);
  batch.insert(trees->address, *vanity, **wallet);
  if (auto r = db.apply(batch); !r) return std::unexpected(r.error());
  return VanityOutcome::Done;
}

// An unregistered wallet or one without a vanity counts as success with nothing written, so a
// second call does no harm.
Result<void> undo_vanity_trees(const Store& db, std::string_view wallet_address) {
  auto wallet = registered_wallet(db, wallet_address);
  if (!wallet) return std::unexpected(wallet.error());
  if (!*wallet) return {};
  auto trees = open_vanity_trees(db);
  if (!trees) return std::unexpected(trees.error());
  // Read before the removal because the held vanity is the key of the entry in the other tree.
  auto held = trees->owner.get(**wallet);
  if (!held) return std::unexpected(held.error());
  if (!*held) return {};
  WriteBatch batch;
  batch.remove(trees->owner, **wallet);
  batch.remove(trees->address, **held);
  return db.apply(batch);
}

Result<void> restore_vanity_state(const Store& db, std::string_view wallet_address,
                                  const std::optional<std::string>& previous) {
  if (!previous) {
    if (auto r = undo_vanity_trees(db, wallet_address); !r)
      return std::unexpected("Failed to remove vanity mapping: " + r.error());
    return {};
  }
  // The vanity set since then needs no separate removal, as the mapping call drops it while
  // writing the old one. Its refusals are ordinary outcomes, but in an undo they mean the old
  // state is not back, so they are turned into errors here. The wallet must still be registered at
  // this point.
  auto outcome = restore_vanity_mapping(db, wallet_address, *previous);
  if (!outcome) return std::unexpected("Failed to restore vanity mapping: " + outcome.error());
  switch (*outcome) {
    case VanityOutcome::Done: return {};
    case VanityOutcome::HeldByAnotherWallet: return std::unexpected(std::string("Failed to restore vanity mapping: conflict"));
    case VanityOutcome::WalletNotRegistered:
      return std::unexpected(std::string("Failed to restore vanity mapping: owner missing"));
    case VanityOutcome::InvalidWallet: return std::unexpected(std::string("Failed to restore vanity mapping: invalid owner"));
    case VanityOutcome::InvalidVanity: return std::unexpected(std::string("Failed to restore vanity mapping: invalid vanity"));
  }
  return {};
}

// None covers both an unregistered wallet and a registered one without a vanity; callers cannot
// tell them apart from the result.
Result<std::optional<std::string>> vanity_of_address(const Store& db, std::string_view address) {
  auto wallet = registered_wallet(db, address);
  if (!wallet) return std::unexpected(wallet.error());
  if (!*wallet) return std::optional<std::string>{};
  auto owner = db.tree_for_reading(base::as_bytes(kWalletVanityOwnerTree));
  if (!owner) return std::unexpected(owner.error());
  auto held = owner->get(**wallet);
  if (!held) return std::unexpected(held.error());
  if (!*held) return std::optional<std::string>{};
  return chain::format_vanity_address(**held);
}

}  // namespace tarnwickfell::store
