// Block transactions as JSON: the variant object, the signed record and the
// unsigned record's members in each kind's order.
#include "client/block_json.hpp"

#include <utility>

namespace tarnwickfell::client {
namespace {

namespace json = base::json;

// Members in the order they are added.
class Members {
 public:
  // The C++ type of the value selects the json::Value constructor and so the JSON form, which is
  // why bytes and 16-bit numbers come through add_u8 and add_u16 instead. Returning the object
  // itself lets one statement chain a record's members, and the order of that chain is the order
  // of the record.
  template <class T>
  Members& add(std::string name, T value) {
    object_.set(std::move(name), json::Value(std::move(value)));
    return *this;
  }
  // Widens the byte to unsigned first, because std::uint8_t is normally a character type and must
  // reach json::Value as a number: 200 is handed over as the unsigned value 200.
  Members& add_u8(std::string name, std::uint8_t value) { return add(std::move(name), static_cast<unsigned>(value)); }
  Members& add_u16(std::string name, std::uint16_t value) { return add(std::move(name), static_cast<unsigned>(value)); }
  // Moves the object out, so a Members is spent after this call and is not to be added to or taken
  // from again.
  json::Object take() { return std::move(object_); }

 private:
  json::Object object_;
};

// The variant's name and the signed record {unsigned_key: unsigned, then...}.
struct Rendered {
  // Used as the single outer key by transaction_json; signed_record_json drops it.
  std::string variant;
  json::Object signed_record;
};

// Sets the unsigned record first, so it heads the signed record, and then adds the members of the
// second group in their own order. For a transfer this gives {"unsigned_transfer": {...},
// "signature": ...}. Both groups are taken by value because take() empties them.
Rendered wrap(std::string variant, std::string unsigned_key, Members unsigned_members, Members after) {
  Rendered r{std::move(variant), {}};
  r.signed_record.set(std::move(unsigned_key), json::Value(unsigned_members.take()));
  // take() returns a new object by value, which the range-based for keeps alive until the loop
  // ends. The bindings are const, so names and values are passed on without being moved.
  for (const auto& [name, value] : after.take()) r.signed_record.set(name, value);
  return r;
}

// The second group for kinds whose signed record ends in one signature and nothing else. Kinds
// with a "hash" or two signatures build that group themselves.
Members signature(const std::string& s) {
  Members m;
  m.add("signature", s);
  return m;
}

// Chooses the JSON number type for a stored value at compile time. The 8-bit and 16-bit types are
// widened within their own signedness, so an std::int8_t of -5 becomes the int -5 and an
// std::uint8_t of 251 stays 251.
template <class V>
json::Value storage_value(const V& v) {
  if constexpr (std::is_same_v<V, std::uint8_t> || std::is_same_v<V, std::uint16_t>) {
    return json::Value(static_cast<unsigned>(v));
  } else if constexpr (std::is_same_v<V, std::int8_t> || std::is_same_v<V, std::int16_t>) {
    return json::Value(static_cast<int>(v));
  } else {
    // Wider integers, bool and strings go to json::Value as they are; bool is a type of its own
    // and does not match the std::uint8_t test above.
    return json::Value(v);
  }
}

// Gives the type's part of the variant name, resolved at compile time by exact type match. The
// last branch takes whatever is not listed above it, so a new value type needs its own branch
// before that one or it will be named "I128".
template <class V>
constexpr std::string_view storage_variant() {
  if constexpr (std::is_same_v<V, bool>) return "Bool";
  else if constexpr (std::is_same_v<V, std::uint8_t>) return "U8";
  else if constexpr (std::is_same_v<V, std::uint16_t>) return "U16";
  else if constexpr (std::is_same_v<V, std::uint32_t>) return "U32";
  else if constexpr (std::is_same_v<V, std::uint64_t>) return "U64";
  else if constexpr (std::is_same_v<V, base::u128>) return "U128";
  else if constexpr (std::is_same_v<V, std::string>) return "String";
  else if constexpr (std::is_same_v<V, std::int8_t>) return "I8";
  else if constexpr (std::is_same_v<V, std::int16_t>) return "I16";
  else if constexpr (std::is_same_v<V, std::int32_t>) return "I32";
  else if constexpr (std::is_same_v<V, std::int64_t>) return "I64";
  else return "I128";
}

// Changes only the letters A to Z, independent of the locale; digits pass through, so "U128"
// becomes "u128".
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The visitor std::visit calls with the alternative a transaction holds, one overload for each
// kind and a template for the storage values. An overload fills the unsigned members, then lets
// wrap put the signed record around them. Variant name and unsigned key are spelled out in each
// overload because neither can be derived from the other: "Lender" goes with
// "unsigned_loan_contract". Member names and their order are part of the output, so rearranging a
// chain changes the document.
struct Printer {
  Rendered operator()(const chain::GenesisTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("message", tx.message);
    // The empty braces make an empty Members, so the loop in wrap adds nothing and the unsigned
    // record stands alone.
    return wrap("Genesis", "unsigned", std::move(u), {});
  }
  Rendered operator()(const chain::RewardsTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("timestamp", tx.timestamp).add("value", tx.value);
    return wrap("Rewards", "unsigned", std::move(u), {});
  }
  Rendered operator()(const chain::TransferTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("value", tx.value).add("coin", tx.coin)
        .add("nft_series", tx.nft_series).add("sender", tx.sender).add("receiver", tx.receiver)
        .add("txfee", tx.txfee);
    return wrap("Transfer", "unsigned_transfer", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::CreateTokenTransaction& tx) const {
    Members u;
    // hard_limit goes through add_u8 and is therefore printed as a number, not as true or false.
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("creator", tx.creator).add("ticker", tx.ticker)
        .add("number", tx.number).add_u8("hard_limit", tx.hard_limit).add("txfee", tx.txfee);
    return wrap("Token", "unsigned_create_token", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::CreateNftTransaction& tx) const {
    Members u;
    // series and ownership_type are small integers and need add_u8; count and the texts are given
    // to json::Value in their own types.
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("creator", tx.creator).add_u8("series", tx.series)
        .add_u8("ownership_type", tx.ownership_type).add("nft_name", tx.nft_name).add("item_ipfs", tx.item_ipfs)
        .add("count", tx.count).add("desc", tx.desc).add("txfee", tx.txfee);
    return wrap("Nft", "unsigned_create_nft", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::MarketingTransaction& tx) const {
    Members u;
    // Two widths meet here: impression and click are passed as bytes, while impression_value and
    // click_value are passed as 16-bit numbers. Sending one of the latter through add_u8 would cut
    // it to its low eight bits, so that 300 would print as 44.
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("campaign", tx.campaign).add("ad_type", tx.ad_type)
        .add("keyword", tx.keyword).add("displayed", tx.displayed).add_u8("impression", tx.impression)
        .add_u8("click", tx.click).add_u16("impression_value", tx.impression_value)
        .add_u16("click_value", tx.click_value).add("advertiser", tx.advertiser).add("txfee", tx.txfee);
    return wrap("Marketing", "unsigned_marketing", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::SwapTransaction& tx) const {
    Members u;
    // Everything that belongs to the first side carries the suffix 1 and to the second side the
    // suffix 2. The timestamp and the offer's expiration are shared.
    u.add_u8("txtype", tx.txtype).add("timestamp", tx.timestamp).add("offer_expiration", tx.offer_expiration)
        .add("ticker1", tx.ticker1).add("nft_series1", tx.nft_series1).add("value1", tx.value1)
        .add("ticker2", tx.ticker2).add("nft_series2", tx.nft_series2).add("value2", tx.value2)
        .add("sender1", tx.sender1).add("sender2", tx.sender2).add("tip1", tx.tip1).add("tip2", tx.tip2)
        .add("txfee1", tx.txfee1).add("txfee2", tx.txfee2);
    // Two signatures are needed, so signature() does not fit; "signature1" is added first and
    // therefore printed first.
    Members after;
    after.add("signature1", tx.signature1).add("signature2", tx.signature2);
    return wrap("Swap", "unsigned_swap", std::move(u), std::move(after));
  }
  Rendered operator()(const chain::LoanContractTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("timestamp", tx.timestamp).add("loan_coin", tx.loan_coin)
        .add("loan_amount", tx.loan_amount).add("lender", tx.lender).add("collateral", tx.collateral)
        .add("collateral_amount", tx.collateral_amount).add("borrower", tx.borrower)
        .add("payment_period", tx.payment_period).add_u8("payment_number", tx.payment_number)
        .add("payment_amount", tx.payment_amount).add_u8("grace_period", tx.grace_period)
        .add("max_late_value", tx.max_late_value).add("txfee", tx.txfee);
    // The transaction's own id stands beside the unsigned record, not inside it, under the name
    // "hash" and ahead of both signatures.
    Members after;
    after.add("hash", tx.txid).add("signature1", tx.signature1).add("signature2", tx.signature2);
    return wrap("Lender", "unsigned_loan_contract", std::move(u), std::move(after));
  }
  Rendered operator()(const chain::ContractPaymentTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("timestamp", tx.timestamp).add("payback_amount", tx.payback_amount)
        .add("contract_hash", tx.contract_hash).add("address", tx.address).add("tip", tx.tip)
        .add("txfee", tx.txfee);
    // "hash" is this payment's own id, whereas "contract_hash" inside the unsigned record is a
    // separate field of the transaction. The two must not be swapped.
    Members after;
    after.add("hash", tx.txid).add("signature", tx.signature);
    return wrap("Borrower", "unsigned_contract_payment", std::move(u), std::move(after));
  }
  Rendered operator()(const chain::CollateralClaimTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("contract_hash", tx.contract_hash)
        .add("address", tx.address).add("txfee", tx.txfee);
    return wrap("Collateral", "unsigned_collateral_claim", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::BurnTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("address", tx.address).add("coin", tx.coin)
        .add("nft_series", tx.nft_series).add("value", tx.value).add("txfee", tx.txfee);
    return wrap("Burn", "unsigned_burn", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::IssueTokenTransaction& tx) const {
    Members u;
    // Has the members of a token creation except hard_limit, and its own variant name and key, so
    // the two overloads cannot share one record.
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("creator", tx.creator).add("ticker", tx.ticker)
        .add("number", tx.number).add("txfee", tx.txfee);
    return wrap("IssueToken", "unsigned_issue_token", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::VanityAddressTransaction& tx) const {
    Members u;
    // The time member is called "timestamp" here and in rewards, swaps, loans and payments, but
    // "time" in the other kinds that have one. The names follow the structs' fields, so they
    // should not be made uniform.
    u.add_u8("txtype", tx.txtype).add("timestamp", tx.timestamp).add("address", tx.address)
        .add("vanity_address", tx.vanity_address).add("txfee", tx.txfee);
    return wrap("Vanity", "unsigned_vanity_address", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::StorageKeyTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("address", tx.address).add("txfee", tx.txfee);
    return wrap("StorageKey", "unsigned_storagekey", std::move(u), signature(tx.signature));
  }
  // One template covers the storage value types. For std::uint8_t the suffix is "U8", which gives
  // the variant "StorageU8" and the key "unsigned_storageu8".
  template <class V>
  Rendered operator()(const chain::StorageValueTransaction<V>& tx) const {
    constexpr std::string_view suffix = storage_variant<V>();
    constexpr bool is_string = std::is_same_v<V, std::string>;
    Members u;
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("storagekey", tx.storagekey).add("key", tx.key);
    // storage_value already returns a json::Value, so add only passes it through its own
    // conversion. That keeps the narrow integer types away from the plain add.
    u.add("value", storage_value(tx.value)).add("address", tx.address);
    // Only the string form has "previous", and it sits between "address" and "txfee". With if
    // constexpr the access to tx.previous is discarded for other types, so their structs need no
    // such field.
    if constexpr (is_string) u.add("previous", tx.previous);
    u.add("txfee", tx.txfee);
    // Strings use the bare key "unsigned_storage" although their variant is "StorageString"; the
    // other types append the lower-case suffix, as in "unsigned_storagei64".
    const std::string key = is_string ? "unsigned_storage" : "unsigned_storage" + lower(suffix);
    return wrap("Storage" + std::string(suffix), key, std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::DeleteKeyTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("storagekey", tx.storagekey).add("key", tx.key)
        .add("address", tx.address).add("txfee", tx.txfee);
    return wrap("DeleteKey", "unsigned_deletekey", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::ProposalKeyTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("proposal_hash", tx.proposal_hash)
        .add("address", tx.address).add("txfee", tx.txfee);
    return wrap("ProposalKey", "unsigned_proposalkey", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::ProposalVoteTransaction& tx) const {
    Members u;
    // The vote is a small integer and is printed as a number, not as a boolean.
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("proposal_key", tx.proposal_key)
        .add("address", tx.address).add_u8("vote", tx.vote).add("txfee", tx.txfee);
    return wrap("ProposalVote", "unsigned_proposalvote", std::move(u), signature(tx.signature));
  }
  Rendered operator()(const chain::ActivationVoteTransaction& tx) const {
    Members u;
    u.add_u8("txtype", tx.txtype).add("time", tx.time).add("proposal_key", tx.proposal_key)
        .add("development_hash", tx.development_hash).add("development_location", tx.development_location)
        .add("address", tx.address).add_u8("vote", tx.vote).add("txfee", tx.txfee);
    return wrap("ActivationVote", "unsigned_activationvote", std::move(u), signature(tx.signature));
  }
};

}  // namespace

// Keeps only the signed record of the temporary Rendered and lets the variant name go. Since
// transaction_json uses the same Printer, both give the same record for the same transaction.
base::json::Value signed_record_json(const chain::BlockTransaction& tx) {
  return json::Value(std::visit(Printer{}, tx).signed_record);
}

base::json::Value transaction_json(const chain::BlockTransaction& tx) {
  Rendered r = std::visit(Printer{}, tx);
  json::Object outer;
  // Name and record are separate members of r, so moving both in one call is sound in either order
  // of evaluation. The outer object ends up with one member, for example {"Burn":
  // {"unsigned_burn": {...}, "signature": ...}}.
  outer.set(std::move(r.variant), json::Value(std::move(r.signed_record)));
  return json::Value(std::move(outer));
}

// Appends without touching earlier elements, so the caller's order of calls becomes the order in
// the array.
void serialize_transaction_json(const chain::BlockTransaction& tx, base::json::Array& transactions) {
  transactions.push_back(transaction_json(tx));
}

}  // namespace tarnwickfell::client
