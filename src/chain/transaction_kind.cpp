// Transaction kinds: decoding a type code and the per-code body length table
// that every reader of concatenated records uses.
#include "chain/transaction_kind.hpp"

#include <array>

namespace tarnwickfell::chain {
namespace {

constexpr TransactionKind kAllKinds[] = {
    TransactionKind::Genesis,       TransactionKind::Rewards,      TransactionKind::Transfer,
    TransactionKind::CreateToken,   TransactionKind::CreateNft,    TransactionKind::Marketing,
    TransactionKind::Swap,          TransactionKind::LoanContract, TransactionKind::LoanPayment,
    TransactionKind::CollateralClaim, TransactionKind::Burn,       TransactionKind::IssueToken,
    TransactionKind::VanityAddress, TransactionKind::StorageKey,   TransactionKind::StorageBool,
    TransactionKind::StorageU8,     TransactionKind::StorageU16,   TransactionKind::StorageU32,
    TransactionKind::StorageU64,    TransactionKind::StorageU128,  TransactionKind::StorageString,
    TransactionKind::StorageI8,     TransactionKind::StorageI16,   TransactionKind::StorageI32,
    TransactionKind::StorageI64,    TransactionKind::StorageI128,  TransactionKind::DeleteKey,
    TransactionKind::ProposalKey,   TransactionKind::ProposalVote, TransactionKind::ActivationVote,
};

// Body length by type code, 0 where the code names no kind.
constexpr std::array<std::uint16_t, 256> make_length_table() {
  std::array<std::uint16_t, 256> table{};
  for (TransactionKind kind : kAllKinds) table[type_code(kind)] = static_cast<std::uint16_t>(body_length(kind));
  return table;
}

constexpr auto kBodyLengths = make_length_table();

}  // namespace

std::optional<TransactionKind> transaction_kind_from_code(std::uint8_t code) {
  if (kBodyLengths[code] == 0) return std::nullopt;
  return static_cast<TransactionKind>(code);
}

std::size_t tx_body_length(std::uint8_t code) { return kBodyLengths[code]; }

}  // namespace tarnwickfell::chain
