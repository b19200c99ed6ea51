// The checks of the token kinds: creating a token and issuing more of it.
// Declared in kind_checks.hpp.
#include <limits>

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "store/txid_lookup.hpp"
#include "verify/asset_rules.hpp"
#include "verify/balance_check.hpp"
#include "verify/check_steps.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/token_checks.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {
namespace {

// Decides whether a new token may be created and whether more of an existing one may be issued.
// Creation needs a free name, both among mined assets and among pending creations. Issuing needs
// the original creator, found by following the token's origin hash back to its creation
// transaction, a token without a hard cap, and room left in a 64-bit supply. Both checks end with
// the fee, funds and duplicate step, each with its own fee floor.
inline constexpr std::uint64_t kCreateTokenFee = 50'000'000'000;
inline constexpr std::uint64_t kIssueTokenFee = 10'000'000'000;
inline constexpr std::string_view kTokenOrigins = "token_origins";
inline constexpr std::string_view kTokenLimits = "token_limits";
constexpr const char* kTickerLength = "Ticker length must be 15 characters. Consider padding with empty spaces";
constexpr const char* kTickerForm = "Ticker must normalize to 3-15 lowercase alphanumeric characters.";
constexpr const char* kTickerIsNft = "Ticker is already the name of an NFT/RWA.";
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The creator text of the token's origin transaction, or none on any failure.
std::optional<std::string> token_creator(const VerifyContext& ctx, std::string_view ticker) {
  auto tree = ctx.db().tree_for_reading(base::as_bytes(kTokenOrigins));
  if (!tree) return std::nullopt;
  auto value = tree->get(base::as_bytes(ticker));
  // The stored value is the origin txid as hex text, not raw bytes, so it is checked as text and
  // then decoded.
  if (!value || !*value || !base::utf8_valid(**value)) return std::nullopt;
  auto hash = base::hex_decode(base::as_chars(**value));
  if (!hash) return std::nullopt;
  auto record = store::transaction_by_txid(ctx.db(), ctx.chain.blocks, *hash);
  // The first byte of a record is its kind code. The empty test must stay ahead of the index, and
  // a record of another kind cannot name a token's creator.
  if (!record || record->empty() || (*record)[0] != chain::type_code(chain::TransactionKind::CreateToken))
    return std::nullopt;
  // The parser expects the body without the kind byte, hence the skip of one.
  auto origin = chain::create_token_from_bytes(base::ByteView(*record).subspan(1));
  if (!origin) return std::nullopt;
  return origin->creator;
}

}  // namespace

// Goes from the ticker's form to the creator's address and signature, and only then to the name
// lookups. The ticker must be padded to the full width before it is judged, as the same padded
// text is the key in the trees.
CheckResult verify_create_token(const chain::CreateTokenTransaction& tx, const VerifyContext& ctx) {
  const std::string hash = chain::create_token_tx_hash(tx);
  if (tx.ticker.size() != kTickerWidth) return refuse(kTickerLength);
  if (!is_canonical_asset_id(tx.ticker)) return refuse(kTickerForm);
  if (is_reserved_ticker(tx.ticker)) return refuse("Ticker is reserved for the base coin.");
  if (auto r = valid_address(tx.creator, "Sender Wallet Address is Invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.creator, "Sender Wallet Address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.creator, hash, tx.signature, "Sender Wallet Address is not registered.",
                            "Invalid signature the Transfer Transaction.");
      !r)
    return refuse(r.error());
  auto taken = tree_has_key(ctx.db(), kTokensTree, base::as_bytes(tx.ticker));
  if (!taken) return refuse(taken.error());
  if (*taken) return refuse("Ticker already exists exist.");
  // Tokens and NFTs share one name space.
  auto holder = asset_name_holder(ctx.db(), tx.ticker);
  if (!holder) return refuse(holder.error());
  // Both a single NFT and a series block the name. A token holding it was already refused above
  // with its own text.
  if (*holder == NameHolder::Nft || *holder == NameHolder::Series) return refuse(kTickerIsNft);
  // Of two pending creations of one name only one can ever be mined.
  auto pending = pending_creation(ctx, tx.ticker, CreatedKind::Token);
  // Failing to read the pending creations refuses the transaction, because an unread rival could
  // hold the same name.
  if (!pending) return refuse("Failed to read the pending creations: " + pending.error());
  if (*pending) return refuse(std::string(kDuplicateCreation));
  // The field is a flag, not an amount. The cap itself is enforced in verify_issue_token through
  // the token's limit record.
  if (tx.hard_limit > 1) return refuse("hard_limit must be 0 or 1.");
  if (auto r = fee_funds_and_duplicate(ctx, tx.creator, tx.txfee, kCreateTokenFee,
                                       "Create token transaction fee is below the minimum required fee of ",
                                       "Insuficient funds for this Transfer Transaction!", hash);
      !r)
    return refuse(r.error());
  return std::string();
}

// Proves who signed before asking whether that signer is the token's creator; the comparison below
// relies on tx.creator being backed by the signature.
CheckResult verify_issue_token(const chain::IssueTokenTransaction& tx, const VerifyContext& ctx) {
  const std::string hash = chain::issue_token_tx_hash(tx);
  if (auto r = valid_address(tx.creator, "Sender Wallet Address is Invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.creator, "Sender Wallet Address"); !r) return refuse(r.error());
  if (auto r = signer_check(ctx, tx.creator, hash, tx.signature, "Sender Wallet Address is not registered.",
                            "Invalid signature the Issue Token Transaction.");
      !r)
    return refuse(r.error());
  if (tx.ticker.size() != kTickerWidth) return refuse(kTickerLength);
  if (!is_canonical_asset_id(tx.ticker)) return refuse(kTickerForm);
  if (is_reserved_ticker(tx.ticker)) return refuse("Ticker is reserved for the base coin.");
  // Looks in the origins tree, since the creator is resolved from that same entry.
  auto known = tree_has_key(ctx.db(), kTokenOrigins, base::as_bytes(tx.ticker));
  if (!known) return refuse(known.error());
  if (!*known) return refuse("Token does not exist.");
  if (tx.number == 0) return refuse("Issue amount must be greater than 0.");
  const auto creator = token_creator(ctx, tx.ticker);
  // token_creator gives one "none" for every failure, so a missing record, an unreadable block and
  // a malformed creation all end in this text.
  if (!creator) return refuse("Token creator could not be resolved.");
  if (*creator != tx.creator) return refuse("Only the original token creator can issue more tokens.");

  auto limits = ctx.db().tree_for_reading(base::as_bytes(kTokenLimits));
  // An open failure is carried over as a failed read, letting the next line treat no tree, no
  // entry and an empty entry alike.
  auto limit = limits ? limits->get(base::as_bytes(tx.ticker)) : std::unexpected(limits.error());
  if (!limit || !*limit || (*limit)->empty()) return refuse("Token limit metadata not found.");
  // A first byte of 1 marks a hard cap; other values let the issue go on. The empty test above
  // makes this index valid.
  if ((**limit)[0] == 1) return refuse("This token has a hard cap and cannot issue more tokens.");
  // The supply must stay an amount: the chain's, the pending issues' and this one's.
  auto supply = token_supply_on_chain(ctx.db(), tx.ticker);
  if (!supply) return refuse(supply.error());
  auto pending = pending_issue_units(ctx, tx.ticker);
  if (!pending) return refuse("Failed to read the pending token issues: " + pending.error());
  // Subtracts instead of adding so that nothing wraps, and the first test keeps the second
  // subtraction from going below zero. With a supply 10 below the maximum and 4 pending, 6 units
  // are left: issuing 6 passes and 7 is refused.
  if (*pending > kU64Max - *supply || tx.number > kU64Max - *supply - *pending) return refuse(std::string(kSupplyLimit));

  if (auto r = fee_funds_and_duplicate(ctx, tx.creator, tx.txfee, kIssueTokenFee,
                                       "Issue token transaction fee is below the minimum required fee of ",
                                       "Insuficient funds for this Issue Token Transaction!", hash);
      !r)
    return refuse(r.error());
  return std::string();
}

}  // namespace tarnwickfell::verify
