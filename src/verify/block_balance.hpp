// What one transaction of a block takes from whom, and what those payers can
// afford: the summary the block-wide rules judge (batch_state.hpp).
//
// Contract. `block_balance` only reads (chain database, balance files,
// mempool). It lists debits only; what a transaction gives plays no part.
// Reservation keys are canonical so that one account and one asset always
// meet under one key, however a record spells them: the address is the
// registered wallet it resolves to (else its canonical text), the coin is
// the base-coin ticker when it names the base coin, else the asset id in the
// balance sheet's normal form (white space removed, lower case). Every sum is
// checked for overflow; every difference is floored at 0.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chain/block_transaction.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

// (canonical address, normal coin id)
using ReservationKey = std::pair<std::string, std::string>;

struct Debit {
  std::string address;  // as the record writes it
  std::string coin;     // as the debit table builds it
  std::uint64_t amount = 0;
};

struct LoanPaymentFigures {
  std::string contract_hash;  // as written in the payment
  std::uint64_t payback = 0;
  std::uint64_t recorded = 0;        // payments already in the chain
  std::uint64_t contract_total = 0;  // payment_number * payment_amount
};

// The hash the block-wide rules spread reservation keys by.
std::size_t reservation_key_hash(const ReservationKey& key);

// A text of the block-wide duplicate sets with its std::hash, made where the
// summary is built (the prepare pass, on any pool thread) so that the steps
// in block order only compare: a signature is over a thousand characters.
struct HashedText {
  std::string_view text;
  std::size_t hash = 0;
  static HashedText of(std::string_view text) { return {text, std::hash<std::string_view>{}(text)}; }
};

// One key's figures: the summed debit, the funds this transaction may use,
// and the texts the record used (for the failure text and the lookups).
struct KeyFigures {
  std::uint64_t debit = 0;
  std::uint64_t available = 0;
  std::string address;
  std::string coin;
  std::size_t key_hash = 0;  // reservation_key_hash of its key
};

struct TransactionBalanceSummary {
  std::string hash;
  std::size_t hash_hash = 0;  // std::hash of `hash`
  // Views of the transaction's own signature fields: the summary is valid
  // while the transaction it was built from is.
  std::vector<HashedText> signatures;
  std::optional<LoanPaymentFigures> loan_payment;
  std::map<ReservationKey, KeyFigures> debits;
  // Asset created by this transaction, once per block ("token:<ticker>",
  // "nft:<name>", "nft-series:<name>"); a token's name is no NFT's either.
  std::optional<std::string> created_asset;
  // The vanity name a claim takes (its canonical text) and the claiming wallet.
  struct VanityClaim {
    std::string vanity;
    std::string wallet;
  };
  std::optional<VanityClaim> vanity_claim;
  // An issue of more units of a token: its ticker, the units and the supply
  // the chain holds before the block.
  struct TokenIssue {
    std::string ticker;
    std::uint64_t number = 0;
    std::uint64_t chain_supply = 0;
  };
  std::optional<TokenIssue> token_issue;
};

// Appends unless the amount is 0.
void push_debit(std::vector<Debit>& debits, std::string_view address, std::string_view coin,
                std::uint64_t amount);

// The reservation key of an address and coin text.
ReservationKey reservation_key(const VerifyContext& ctx, std::string_view address, std::string_view coin);

// The debit list of a transaction in table order, or the overflow / asset
// texts of the swap, loan contract and loan payment.
std::expected<std::vector<Debit>, std::string> transaction_debits(const chain::BlockTransaction& tx,
                                                                  const VerifyContext& ctx);

// The loan contract a payment or claim names.
std::expected<chain::LoanContractTransaction, std::string> check_loan_contract_reference(
    std::string_view contract_hash, const VerifyContext& ctx);

std::expected<TransactionBalanceSummary, std::string> block_balance(const chain::BlockTransaction& tx,
                                                                    const VerifyContext& ctx,
                                                                    bool already_pending);

}  // namespace tarnwickfell::verify
