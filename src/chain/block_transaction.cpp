// Dispatch over the kinds of a decoded block transaction: one table row per
// kind ties its record type to its decoder, encoder and hash.
#include "chain/block_transaction.hpp"

#include <fmt/format.h>

namespace tarnwickfell::chain {
namespace {

// Routes work on a BlockTransaction, a std::variant of record types, to the functions of the kind
// it holds. KindCodec ties a record type to its kind and puts its decode, encode and hash
// functions under common names. Decoding starts from a type code and searches the alternatives for
// the matching kind; the other codec calls start from a value and let std::visit pick the codec.
// The primary template has no body, so an alternative without a specialization fails to compile.
// Signatures bypass the codecs and are found by which fields a record has.
template <class Record>
struct KindCodec;

// decode_body returns auto because the decoders yield different record types. encode_record and
// hash_record keep one return type for all kinds, since std::visit needs the same type from every
// alternative.
#define TW_KIND_CODEC(Record, Kind, decode, encode, hash)                          \
  template <>                                                                      \
  struct KindCodec<Record> {                                                       \
    static constexpr TransactionKind kind = TransactionKind::Kind;                 \
    static auto decode_body(base::ByteView body, std::uint8_t code) { return decode(body, code); } \
    static std::expected<base::Bytes, std::string> encode_record(const Record& tx) { return encode(tx); } \
    static std::string hash_record(const Record& tx) { return hash(tx); }          \
  };

// Row order has no effect, as lookup goes by record type. Record and kind names may differ:
// ContractPaymentTransaction belongs to LoanPayment.
TW_KIND_CODEC(GenesisTransaction, Genesis, genesis_from_bytes, genesis_record_bytes, genesis_tx_hash)
TW_KIND_CODEC(RewardsTransaction, Rewards, rewards_from_bytes, rewards_to_bytes, rewards_tx_hash)
TW_KIND_CODEC(TransferTransaction, Transfer, transfer_from_bytes, transfer_to_bytes, transfer_tx_hash)
TW_KIND_CODEC(CreateTokenTransaction, CreateToken, create_token_from_bytes, create_token_to_bytes,
              create_token_tx_hash)
TW_KIND_CODEC(CreateNftTransaction, CreateNft, create_nft_from_bytes, create_nft_to_bytes, create_nft_hash)
TW_KIND_CODEC(MarketingTransaction, Marketing, marketing_from_bytes, marketing_to_bytes, marketing_tx_hash)
TW_KIND_CODEC(SwapTransaction, Swap, swap_from_bytes, swap_to_bytes, swap_tx_hash)
TW_KIND_CODEC(LoanContractTransaction, LoanContract, loan_contract_from_bytes, loan_contract_to_bytes,
              loan_contract_tx_hash)
TW_KIND_CODEC(ContractPaymentTransaction, LoanPayment, loan_payment_from_bytes, loan_payment_to_bytes,
              contract_payment_tx_hash)
TW_KIND_CODEC(CollateralClaimTransaction, CollateralClaim, collateral_claim_from_bytes,
              collateral_claim_to_bytes, collateral_claim_tx_hash)
TW_KIND_CODEC(BurnTransaction, Burn, burn_from_bytes, burn_to_bytes, burn_tx_hash)
TW_KIND_CODEC(IssueTokenTransaction, IssueToken, issue_token_from_bytes, issue_token_to_bytes,
              issue_token_tx_hash)
TW_KIND_CODEC(VanityAddressTransaction, VanityAddress, vanity_address_from_bytes, vanity_address_to_bytes,
              vanity_address_tx_hash)
TW_KIND_CODEC(StorageKeyTransaction, StorageKey, storage_key_from_bytes, storage_key_to_bytes, storage_key_tx_hash)
TW_KIND_CODEC(DeleteKeyTransaction, DeleteKey, delete_key_from_bytes, delete_key_to_bytes, delete_key_tx_hash)
TW_KIND_CODEC(ProposalKeyTransaction, ProposalKey, proposal_key_from_bytes, proposal_key_to_bytes,
              proposal_key_tx_hash)
TW_KIND_CODEC(ProposalVoteTransaction, ProposalVote, proposal_vote_from_bytes, proposal_vote_to_bytes,
              proposal_vote_tx_hash)
TW_KIND_CODEC(ActivationVoteTransaction, ActivationVote, activation_vote_from_bytes, activation_vote_to_bytes,
              activation_vote_tx_hash)

#undef TW_KIND_CODEC

// The twelve storage values share one codec definition.
template <class V>
struct KindCodec<StorageValueTransaction<V>> {
  // The kind comes from StorageValueKind<V>, so a further value type needs a kind there and a
  // place in the variant, but no new codec.
  static constexpr TransactionKind kind = StorageValueKind<V>::kind;
  static auto decode_body(base::ByteView body, std::uint8_t code) { return storage_value_from_bytes<V>(body, code); }
  static std::expected<base::Bytes, std::string> encode_record(const StorageValueTransaction<V>& tx) {
    return storage_value_to_bytes(tx);
  }
  static std::string hash_record(const StorageValueTransaction<V>& tx) { return storage_value_tx_hash(tx); }
};

// Tries each alternative in turn; the one whose kind carries `code` decodes.
template <std::size_t I = 0>
std::expected<BlockTransaction, std::string> decode_as(std::uint8_t code, base::ByteView body) {
  // The end test must be if constexpr: std::variant_alternative_t with an index past the last
  // alternative doesn't compile, so that branch has to be discarded.
  if constexpr (I == std::variant_size_v<BlockTransaction>) {
    return std::unexpected(fmt::format("Unknown transaction type: {}", code));
  } else {
    using Record = std::variant_alternative_t<I, BlockTransaction>;
    // For a code carried by the third alternative, I = 0 and I = 1 recurse and I = 2 decodes. Were
    // two kinds to share a code, the earlier alternative would win.
    if (code != type_code(KindCodec<Record>::kind)) return decode_as<I + 1>(code, body);
    auto record = KindCodec<Record>::decode_body(body, code);
    if (!record) return std::unexpected(std::move(record.error()));
    // The index names the alternative outright, so no converting constructor has to choose among
    // the record types.
    return BlockTransaction(std::in_place_index<I>, std::move(*record));
  }
}

}  // namespace

TransactionKind transaction_kind(const BlockTransaction& tx) {
  // decltype(r) is a const reference, while KindCodec is specialized for plain record types, hence
  // std::decay_t.
  return std::visit([](const auto& r) { return KindCodec<std::decay_t<decltype(r)>>::kind; }, tx);
}

std::expected<BlockTransaction, std::string> decode_transaction(std::uint8_t type_code, base::ByteView body) {
  // The parameter hides the type_code function inside this body; decode_as, whose parameter is
  // named code, makes the comparison.
  return decode_as(type_code, body);
}

std::expected<base::Bytes, std::string> encode_transaction(const BlockTransaction& tx) {
  return std::visit([](const auto& r) { return KindCodec<std::decay_t<decltype(r)>>::encode_record(r); }, tx);
}

std::string transaction_hash(const BlockTransaction& tx) {
  return std::visit([](const auto& r) { return KindCodec<std::decay_t<decltype(r)>>::hash_record(r); }, tx);
}

std::optional<std::string> transaction_signature(const BlockTransaction& tx) {
  auto signature = transaction_signature_view(tx);
  if (!signature) return std::nullopt;
  // Copies the characters, so the result may outlive tx, unlike the view it is made from.
  return std::string(*signature);
}

std::optional<std::string_view> transaction_signature_view(const BlockTransaction& tx) {
  // The view borrows from tx, which must outlive it unchanged; the visitor takes its argument by
  // reference so that no temporary copy is viewed.
  return std::visit(
      [](const auto& t) -> std::optional<std::string_view> {
        // Tested first, so a record with both fields gives signature2. The choice is made per type
        // at compile time, which lets records with neither field compile.
        if constexpr (requires { t.signature2; }) {
          return t.signature2;
        } else if constexpr (requires { t.signature; }) {
          return t.signature;
        } else {
          return std::nullopt;
        }
      },
      tx);
}

}  // namespace tarnwickfell::chain
