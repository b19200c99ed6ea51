// One decoded transaction of a block, whatever its kind, and the dispatch
// from a type code to the kind's decoder, encoder and hash.
//
// BlockTransaction holds exactly one kind record; each alternative's `txtype`
// names its kind. decode_transaction refuses a type code that has no decoder
// here with "Unknown transaction type: " and the code in decimal.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/hex.hpp"
#include "chain/delete_key.hpp"
#include "chain/governance_kinds.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/marketing.hpp"
#include "chain/kinds/swap.hpp"
#include "chain/kinds/vanity_address.hpp"
#include "chain/storage_kinds.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

using BlockTransaction =
    std::variant<GenesisTransaction, RewardsTransaction, TransferTransaction, CreateTokenTransaction,
                 CreateNftTransaction, MarketingTransaction, SwapTransaction, LoanContractTransaction,
                 ContractPaymentTransaction, CollateralClaimTransaction, BurnTransaction, IssueTokenTransaction,
                 VanityAddressTransaction, StorageKeyTransaction, StorageBoolTransaction, StorageU8Transaction,
                 StorageU16Transaction, StorageU32Transaction, StorageU64Transaction, StorageU128Transaction,
                 StorageStringTransaction, StorageI8Transaction, StorageI16Transaction, StorageI32Transaction,
                 StorageI64Transaction, StorageI128Transaction, DeleteKeyTransaction, ProposalKeyTransaction,
                 ProposalVoteTransaction, ActivationVoteTransaction>;

// The kind whose codec made (or will encode) the record.
TransactionKind transaction_kind(const BlockTransaction& tx);

// The body of a record whose type code the caller has read.
std::expected<BlockTransaction, std::string> decode_transaction(std::uint8_t type_code, base::ByteView body);

// The framed record: type code and body.
std::expected<base::Bytes, std::string> encode_transaction(const BlockTransaction& tx);

std::string transaction_hash(const BlockTransaction& tx);

// The signature a mempool row is found by: none for genesis and rewards,
// signature2 for swap and loan contract, the signature of every other kind.
std::optional<std::string> transaction_signature(const BlockTransaction& tx);
// The same signature, borrowed from `tx` (a block's ten thousand signatures
// are asked of the mempool without copying them).
std::optional<std::string_view> transaction_signature_view(const BlockTransaction& tx);

}  // namespace tarnwickfell::chain
