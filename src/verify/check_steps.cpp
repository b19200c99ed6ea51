// Signer, fee, duplicate and address steps shared by the per-kind checks.
// Each returns the one refusal text of its rule.
#include "verify/check_steps.hpp"

#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "verify/balance_check.hpp"
#include "verify/block_reads.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {

std::optional<base::Bytes> registered_public_key(const VerifyContext& ctx, std::string_view address) {
  auto record = chain::get_registered_wallet(ctx.chain_view, address);
  if (!record || !*record) return std::nullopt;
  return std::move(**record);
}

Step signer_check(const VerifyContext& ctx, std::string_view address, std::string_view hash,
                  std::string_view signature, std::string_view not_registered, std::string_view bad_signature) {
  const auto key = registered_public_key(ctx, address);
  if (!key) return refuse(std::string(not_registered));
  // A transaction pending in this node's mempool had its signature verified
  // at submission; the registry rule above still runs.
  if (ctx.skip_signature) return {};
  // Within a block the key is decoded (and its wallet key rule judged) once.
  const bool valid = ctx.reads ? ctx.reads->prepared_key(*key)->verify(hash, signature)
                               : chain::verify_signature_raw_key(hash, signature, *key);
  if (!valid) return refuse(std::string(bad_signature));
  return {};
}

Step fee_floor(std::uint64_t fee, std::uint64_t floor, std::string_view prefix) {
  if (fee < floor) return refuse(std::string(prefix) + std::to_string(floor) + ".");
  return {};
}

std::uint64_t one_percent_rounded_up(std::uint64_t value) { return value / 100 + (value % 100 != 0 ? 1 : 0); }

Step duplicate_check(const VerifyContext& ctx, std::string_view hash) {
  auto fresh = verify_db(ctx.db(), kTxidTree, hash);
  if (!fresh) return refuse(fresh.error());
  if (!*fresh) return refuse("This transaction already exists.");
  return {};
}

Step fee_funds_and_duplicate(const VerifyContext& ctx, std::string_view payer, std::uint64_t fee,
                             std::uint64_t floor, std::string_view fee_prefix, std::string_view funds_text,
                             std::string_view hash) {
  if (auto r = fee_floor(fee, floor, fee_prefix); !r) return r;
  if (!balance_check(base_coin_ticker(), ctx, payer, 0, fee)) return refuse(std::string(funds_text));
  return duplicate_check(ctx, hash);
}

Step valid_address(std::string_view address, std::string_view text) {
  if (!chain::address_is_valid(address)) return refuse(std::string(text));
  return {};
}

Step registered_address(const VerifyContext& ctx, std::string_view address, std::string_view label) {
  auto resolved = chain::require_registered_address(ctx.chain_view, address, label);
  if (!resolved) return refuse(resolved.error());
  return {};
}

}  // namespace tarnwickfell::verify
