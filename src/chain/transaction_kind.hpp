// Transaction kinds: the one-byte type code in front of every transaction
// body and the fixed body length that the code alone determines.
//
// A reader of concatenated records (block bytes, the submission command, a
// torrent piece) finds each record's end from its type code through
// tx_body_length: there is no length prefix and no separator, so an unknown
// code cannot be skipped and a wrong body length misframes every later record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnwickfell::chain {

enum class TransactionKind : std::uint8_t {
  Genesis = 0,
  Rewards = 1,
  Transfer = 2,
  CreateToken = 3,
  CreateNft = 4,
  Marketing = 5,
  Swap = 6,
  LoanContract = 7,
  LoanPayment = 8,
  CollateralClaim = 9,
  Burn = 10,
  IssueToken = 11,
  VanityAddress = 12,
  StorageKey = 100,
  StorageBool = 101,
  StorageU8 = 102,
  StorageU16 = 103,
  StorageU32 = 104,
  StorageU64 = 105,
  StorageU128 = 106,
  StorageString = 107,
  StorageI8 = 108,
  StorageI16 = 109,
  StorageI32 = 110,
  StorageI64 = 111,
  StorageI128 = 112,
  DeleteKey = 113,
  ProposalKey = 200,
  ProposalVote = 201,
  ActivationVote = 202,
};

constexpr std::uint8_t type_code(TransactionKind kind) { return static_cast<std::uint8_t>(kind); }

// Body length of each kind, type code excluded.
constexpr std::size_t body_length(TransactionKind kind) {
  switch (kind) {
    case TransactionKind::Genesis: return 48;
    case TransactionKind::Rewards: return 12;
    case TransactionKind::Transfer: return 749;
    case TransactionKind::CreateToken: return 724;
    case TransactionKind::CreateNft: return 921;
    case TransactionKind::Marketing: return 860;
    case TransactionKind::Swap: return 1470;
    case TransactionKind::LoanContract: return 1491;
    case TransactionKind::LoanPayment: return 780;
    case TransactionKind::CollateralClaim: return 732;
    case TransactionKind::Burn: return 727;
    case TransactionKind::IssueToken: return 723;
    case TransactionKind::VanityAddress: return 722;
    case TransactionKind::StorageKey: return 700;
    case TransactionKind::StorageBool:
    case TransactionKind::StorageU8:
    case TransactionKind::StorageI8: return 783;
    case TransactionKind::StorageU16:
    case TransactionKind::StorageI16: return 784;
    case TransactionKind::StorageU32:
    case TransactionKind::StorageI32: return 786;
    case TransactionKind::StorageU64:
    case TransactionKind::StorageI64: return 790;
    case TransactionKind::StorageU128:
    case TransactionKind::StorageI128: return 798;
    case TransactionKind::StorageString: return 994;
    case TransactionKind::DeleteKey: return 782;
    case TransactionKind::ProposalKey: return 732;
    case TransactionKind::ProposalVote: return 733;
    case TransactionKind::ActivationVote: return 865;
  }
  return 0;
}

// Type code plus body.
constexpr std::size_t framed_length(TransactionKind kind) { return 1 + body_length(kind); }

// The kind of a type code, or nothing for a code that names no kind.
std::optional<TransactionKind> transaction_kind_from_code(std::uint8_t code);

// Body length of the kind a type code names; 0 for a code that names no kind.
std::size_t tx_body_length(std::uint8_t code);

}  // namespace tarnwickfell::chain
