// The checks of the kinds that give a wallet something of its own: a vanity
// name and a storage key. Declared in kind_checks.hpp.
#include <algorithm>

#include "chain/address.hpp"
#include "chain/wallet_registry.hpp"
#include "verify/asset_rules.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/balance_check.hpp"
#include "verify/check_steps.hpp"
#include "verify/vanity_checks.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {
namespace {

// The fee floor of a vanity claim; the storage key's floor below is a hundred times as high.
inline constexpr std::uint64_t kVanityFee = 500'000'000;
inline constexpr std::uint64_t kStorageKeyFee = 50'000'000'000;

// One wallet holds a vanity name: the claim is refused when the chain gives
// the name to another wallet or, for a submission, another wallet's claim of
// it already waits in the mempool (the save could never apply a second one).
std::expected<void, std::string> vanity_name_free(const VerifyContext& ctx, const chain::VanityAddressTransaction& tx) {
  const auto name = chain::parse_vanity_address(tx.vanity_address);
  if (!name) return {};  // not a vanity name: the save's own refusal
  // A failed read refuses with its own text instead of passing for a free name; a successful read
  // is empty when no wallet holds the name.
  auto owner = ctx.chain_view.read_tree(chain::kWalletVanityTree, *name);
  if (!owner) return std::unexpected("Failed to read the vanity owners: " + owner.error());
  const auto claimer = chain::parse_short_address(tx.address);
  // A name the claimer already holds passes here. If tx.address does not parse as a short address,
  // no match can be shown, so a held name counts as taken.
  if (*owner && (!claimer || !std::ranges::equal(**owner, *claimer))) return std::unexpected(std::string(kVanityTaken));
  auto pending = pending_vanity_claim(ctx, tx.vanity_address, tx.address);
  if (!pending) return std::unexpected("Failed to read the pending vanity claims: " + pending.error());
  if (*pending) return std::unexpected(std::string(kVanityTaken));
  return {};
}

}  // namespace

// Settles the form of both addresses first, then signature, fee and funds, and asks who holds the
// name near the end, when its spelling is known to be the canonical one. The first refusal is
// returned; success is an empty string.
CheckResult verify_vanity(const chain::VanityAddressTransaction& tx, const VerifyContext& ctx) {
  const std::string hash = chain::vanity_address_tx_hash(tx);
  if (auto r = valid_address(tx.address, "Wallet Address is Invalid."); !r) return refuse(r.error());
  if (auto r = valid_address(tx.vanity_address, "Vanity Address is Invalid."); !r) return refuse(r.error());
  auto resolved = chain::resolve_wallet_address(ctx.chain_view, tx.address);
  if (!resolved || !*resolved) return refuse("Wallet Address is not registered.");
  // Being resolvable is not enough: an address that resolves to a different text is refused, so
  // the signer, the payer and the claimer compared in vanity_name_free all go by the one
  // registered spelling.
  if (**resolved != tx.address) return refuse("Wallet Address must use its canonical registered short address.");
  const auto normalized = chain::canonical_address_text(tx.vanity_address);
  if (!normalized) return refuse("Vanity Address could not be normalized.");
  // The text is compared, not rewritten: a claim in another spelling is refused, so one name
  // cannot be claimed under two spellings.
  if (*normalized != tx.vanity_address) return refuse("Vanity Address must use its normalized lowercase padded form.");
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, "Wallet Address is not registered.",
                            "Invalid signature for the Vanity Address Transaction.");
      !r)
    return refuse(r.error());
  if (auto r = fee_floor(tx.txfee, kVanityFee, "Vanity address transaction fee is below the minimum required fee of ");
      !r)
    return refuse(r.error());
  // The amount is 0 because a claim moves no coins; only the fee has to be covered, in the base
  // coin.
  if (!balance_check(base_coin_ticker(), ctx, tx.address, 0, tx.txfee))
    return refuse("Insuficient funds for this Vanity Address Transaction!");
  if (tx.vanity_address == tx.address) return refuse("Vanity Address cannot be the same as the wallet address.");
  if (auto r = vanity_name_free(ctx, tx); !r) return refuse(r.error());
  if (auto r = duplicate_check(ctx, hash); !r) return refuse(r.error());
  return std::string();
}

CheckResult verify_storage_key(const chain::StorageKeyTransaction& tx, const VerifyContext& ctx) {
  // The type is a field of the transaction itself, so it is compared before the hash and the other
  // checks.
  if (tx.txtype != chain::type_code(chain::TransactionKind::StorageKey))
    return refuse("Storage key transaction type is invalid.");
  const std::string hash = chain::storage_key_tx_hash(tx);
  if (auto r = valid_address(tx.address, "Storage key wallet address is invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.address, "Storage key wallet address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, "Storage key wallet address is not registered.",
                            "Invalid signature for the Storage Key Transaction.");
      !r)
    return refuse(r.error());
  // One shared step stands where verify_vanity has separate fee, balance and duplicate steps; it
  // takes the hash for the duplicate lookup and the texts for a low fee and for missing funds.
  if (auto r = fee_funds_and_duplicate(ctx, tx.address, tx.txfee, kStorageKeyFee,
                                       "Storage key transaction fee is below the minimum required fee of ",
                                       "Insuficient funds for this Storage Key Transaction!", hash);
      !r)
    return refuse(r.error());
  return std::string();
}

}  // namespace tarnwickfell::verify
