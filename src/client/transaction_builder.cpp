// The JSON transaction builder: the fields of each kind read in order, the
// signed record built and handed to the kind's encoder.
#include "client/transaction_builder.hpp"

#include <array>
#include <limits>
#include <utility>

#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/delete_key.hpp"
#include "chain/governance_kinds.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/marketing.hpp"
#include "chain/kinds/swap.hpp"
#include "chain/kinds/vanity_address.hpp"
#include "chain/storage_kinds.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::client {
namespace {

namespace json = base::json;
using chain::TransactionKind;
using Built = std::expected<base::Bytes, std::string>;

// Turns a parsed JSON object into the bytes of one signed transaction.
// create_transaction_from_json finds the kind number, cuts it to eight bits and sends storage
// kinds through a table, the others to one build function per kind. The build functions pull their
// fields through a FieldReader that keeps the first failure, so the order of the reads decides
// which message the caller gets. Storage kinds use two readers, one for the fields and one for the
// top-level signature. A record reaches its encoder only after the readers have been tested for
// failure, and an encoder's own error comes back behind a prefix naming the kind.
constexpr std::string_view kMissingTimestamp = "Missing timestamp.";
constexpr std::string_view kMissingTxfee = "Missing or invalid txfee.";
constexpr std::string_view kMissingSignature = "Missing transaction signature.";

// Null goes in and null comes out, so lookups can be chained without tests in between: in
// kind_number a missing nested key gives a null object, then a null member, then no number.
const json::Object* object_of(const json::Value* value) { return value == nullptr ? nullptr : value->as_object(); }

// A whole JSON number from 0 to 2^64-1; nothing for any other value.
std::optional<std::uint64_t> integer_of(const json::Value* value) {
  // A quoted number is refused here, so "txfee": "5" is reported just like an absent field. In
  // this builder only the two readers of `value` below also parse text.
  if (value == nullptr || value->kind() != json::Kind::UInt) return std::nullopt;
  return value->as_u64();
}

// A null object behaves like an empty one. That lets a FieldReader be built over a source that is
// no object and still end in an ordinary "Missing ..." message.
const json::Value* member(const json::Object* object, std::string_view key) {
  return object == nullptr ? nullptr : object->find(key);
}

// `time` is tried when `timestamp` is absent and also when it is there but holds no whole number:
// {"timestamp": "x", "time": 7} gives 7. When both are whole numbers, `timestamp` wins.
std::optional<std::uint64_t> read_timestamp(const json::Object* object) {
  if (auto t = integer_of(member(object, "timestamp"))) return t;
  return integer_of(member(object, "time"));
}

// Reads `value` for the signed storage kinds, as a JSON number or as decimal text. The two forms
// differ in range: 9223372036854775808 (2^63) written as a number gives nothing, while the same
// digits in quotes are parsed in 128 bits and accepted. A larger i128 value therefore has to be
// sent as text.
std::optional<base::i128> read_signed_value(const json::Object* object) {
  const json::Value* value = member(object, "value");
  if (value == nullptr) return std::nullopt;
  if (value->kind() == json::Kind::UInt || value->kind() == json::Kind::Int) {
    const auto v = value->as_i64();  // JSON numbers count only within the signed 64-bit range
    if (!v) return std::nullopt;
    return static_cast<base::i128>(*v);
  }
  if (const std::string* text = value->as_string()) {
    auto parsed = base::parse_integer<base::i128>(base::trim_white_space(*text));
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  return std::nullopt;
}

// The unsigned counterpart: a JSON number may use the full range up to 2^64-1, and anything larger
// has to come as text. A negative JSON number is neither a UInt nor a string, so it gives nothing.
std::optional<base::u128> read_unsigned128_value(const json::Object* object) {
  const json::Value* value = member(object, "value");
  if (auto v = integer_of(value)) return static_cast<base::u128>(*v);
  if (const std::string* text = value == nullptr ? nullptr : value->as_string()) {
    auto parsed = base::parse_integer<base::u128>(base::trim_white_space(*text));
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  return std::nullopt;
}

// Reads the fields of one source object in order; the first failure sticks
// and every later read is skipped, so only it is reported.
class FieldReader {
 public:
  explicit FieldReader(const json::Object* object) : object_(object) {}

  bool failed() const { return error_.has_value(); }
  // Call it only when failed() is true, since it dereferences the optional, and only once: the
  // text is moved out, but the optional stays set, so failed() goes on being true.
  std::string take_error() { return std::move(*error_); }
  // Keeps the earlier message when one is set. Helpers outside the class can therefore report
  // through it without hiding the failure that came first.
  void fail(std::string_view message) {
    if (!error_) error_ = std::string(message);
  }

  // Reads a required whole number. After a failure it returns zero, which lets a build function go
  // on filling its record in a straight line and test once at the end; that zero must never reach
  // an encoder.
  template <class T = std::uint64_t>
  T integer(std::string_view key, std::string_view message) {
    if (failed()) return T{};
    const auto v = integer_of(member(object_, key));
    if (!v) fail(message);
    // A number too wide for T is no failure here: 257 read as std::uint8_t gives 1.
    return static_cast<T>(v.value_or(0));  // low bits kept
  }
  // Absent, or no whole number, gives 0 and sets no error. It does not look at failed() either,
  // because it has no message that could displace the first one.
  template <class T = std::uint64_t>
  T optional_integer(std::string_view key) {
    return static_cast<T>(integer_of(member(object_, key)).value_or(0));
  }
  // Accepts both spellings through read_timestamp and keeps the low 32 bits, the width of the
  // result. The failure text names `timestamp` whichever of the two keys the sender meant to use.
  std::uint32_t timestamp() {
    if (failed()) return 0;
    const auto t = read_timestamp(object_);
    if (!t) fail(kMissingTimestamp);
    return static_cast<std::uint32_t>(t.value_or(0));
  }
  // The first of `keys` that holds an integer.
  std::uint64_t integer_of_either(std::string_view first, std::string_view second, std::string_view message) {
    if (failed()) return 0;
    auto v = integer_of(member(object_, first));
    // The second key is tried also when the first is present with another type, so a text under
    // the first does not block a number under the second.
    if (!v) v = integer_of(member(object_, second));
    if (!v) fail(message);
    return v.value_or(0);
  }
  // An empty string is present and passes; only an absent key or a value of another JSON type
  // fails with `message`.
  std::string text(std::string_view key, std::string_view message) {
    if (failed()) return {};
    const json::Value* value = member(object_, key);
    const std::string* s = value == nullptr ? nullptr : value->as_string();
    if (s == nullptr) {
      fail(message);
      return {};
    }
    return *s;
  }
  bool boolean(std::string_view key, std::string_view message) {
    if (failed()) return false;
    const json::Value* value = member(object_, key);
    const auto b = value == nullptr ? std::nullopt : value->as_bool();
    // The test is on the optional, not on the boolean inside it: a JSON false is a good value and
    // passes, while a number or a text fails.
    if (!b) fail(message);
    return b.value_or(false);
  }
  // For reads that need another rule than the methods above. Such a read goes round the error
  // state, so the caller has to test failed() before it and report through fail() after it, as
  // read_storage_value does.
  const json::Object* object() const { return object_; }

 private:
  // Borrowed, so the parsed JSON must outlive the reader. Null is allowed and makes every required
  // field read as missing.
  const json::Object* object_;
  std::optional<std::string> error_;
};

// Expects a record whose fields were all read without a failure. `encoder` returns an expected of
// bytes; its error text is joined to `prefix`, so the message says which kind was refused and then
// why.
template <class Record, class Encoder>
Built encode(const Record& record, Encoder encoder, std::string_view prefix) {
  auto bytes = encoder(record);
  if (!bytes) return std::unexpected(std::string(prefix) + bytes.error());
  return std::move(*bytes);
}

// The last step of the kinds with one signature: `signature` from `f`, then
// the encoder, unless a field has failed.
template <class Record, class Encoder>
Built sign_and_encode(FieldReader& f, Record& tx, Encoder encoder, std::string_view prefix) {
  // The signature is read last, so its absence is reported only when the earlier reads from `f`
  // succeeded. The test below covers `f` alone: a caller that filled the record from another
  // reader must test that one first.
  tx.signature = f.text("signature", kMissingSignature);
  if (f.failed()) return std::unexpected(f.take_error());
  return encode(tx, encoder, prefix);
}

// --- kinds read from the top-level object --------------------------------

Built build_transfer(std::uint8_t code, FieldReader& f) {
  chain::TransferTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.value = f.integer("value", "Missing transaction value.");
  tx.coin = f.text("coin", "Missing or invalid coin.");
  // Optional: a transfer without the field is built with series 0, and so is one where the field
  // holds no whole number.
  tx.nft_series = f.optional_integer<std::uint32_t>("nft_series");
  tx.sender = f.text("sender", "Missing sender wallet address.");
  tx.receiver = f.text("receiver", "Missing receiver wallet address.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::transfer_to_bytes, "Failed to serialize transfer transaction: ");
}

Built build_create_token(std::uint8_t code, FieldReader& f) {
  chain::CreateTokenTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.creator = f.text("creator", "Missing creator wallet address.");
  tx.ticker = f.text("ticker", "Missing or invalid ticker.");
  tx.number = f.integer("number", "Missing number of tokens.");
  tx.hard_limit = f.integer<std::uint8_t>("hard_limit", "Missing hard_limit.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::create_token_to_bytes, "Failed to serialize token transaction: ");
}

Built build_create_nft(std::uint8_t code, FieldReader& f) {
  chain::CreateNftTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.creator = f.text("creator", "Missing creator wallet address.");
  tx.series = f.integer<std::uint8_t>("series", "Missing series.");
  tx.ownership_type = f.integer<std::uint8_t>("ownership_type", "Missing ownership_type.");
  tx.nft_name = f.text("nft_name", "Missing or invalid NFT name.");
  tx.item_ipfs = f.text("item_ipfs", "Missing or invalid item IPFS.");
  tx.count = f.integer<std::uint32_t>("count", "Missing count.");
  tx.desc = f.text("desc", "Missing or invalid description.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::create_nft_to_bytes, "Failed to serialize NFT transaction: ");
}

Built build_marketing(std::uint8_t code, FieldReader& f) {
  chain::MarketingTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.campaign = f.integer("campaign", "Missing campaign.");
  tx.ad_type = f.text("ad_type", "Missing ad type.");
  tx.keyword = f.text("keyword", "Missing keyword.");
  tx.displayed = f.text("displayed", "Missing display location.");
  tx.impression = f.integer<std::uint8_t>("impression", "Missing impression.");
  tx.click = f.integer<std::uint8_t>("click", "Missing click.");
  // Two bytes wide, unlike `impression` and `click` above: the template argument has to match the
  // width of the record field, since it decides which bits survive the read.
  tx.impression_value = f.integer<std::uint16_t>("impression_value", "Missing impression value.");
  tx.click_value = f.integer<std::uint16_t>("click_value", "Missing click value.");
  tx.advertiser = f.text("advertiser", "Missing advertiser wallet address.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::marketing_to_bytes, "Failed to serialize marketing transaction: ");
}

Built build_swap(std::uint8_t code, FieldReader& f) {
  chain::SwapTransaction tx;
  tx.txtype = code;
  tx.timestamp = f.timestamp();
  tx.offer_expiration = f.integer<std::uint32_t>("offer_expiration", "Missing offer expiration.");
  tx.ticker1 = f.text("ticker1", "Missing or invalid ticker1.");
  // Each side of the swap has its own optional series, 0 when left out, while every other field of
  // both sides is required.
  tx.nft_series1 = f.optional_integer<std::uint32_t>("nft_series1");
  tx.value1 = f.integer("value1", "Missing transaction value1.");
  tx.ticker2 = f.text("ticker2", "Missing or invalid ticker2.");
  tx.nft_series2 = f.optional_integer<std::uint32_t>("nft_series2");
  tx.value2 = f.integer("value2", "Missing transaction value2.");
  tx.sender1 = f.text("sender1", "Missing sender1 wallet address.");
  tx.sender2 = f.text("sender2", "Missing sender2 wallet address.");
  tx.tip1 = f.integer("tip1", "Missing tip1.");
  tx.tip2 = f.integer("tip2", "Missing tip2.");
  tx.txfee1 = f.integer("txfee1", "Missing txfee1.");
  tx.txfee2 = f.integer("txfee2", "Missing txfee2.");
  // Two signatures, so sign_and_encode does not fit. The failure test it would have made is
  // repeated below; without it a record with empty texts and zeros would go to the encoder.
  tx.signature1 = f.text("signature1", "Missing signature1.");
  tx.signature2 = f.text("signature2", "Missing signature2.");
  if (f.failed()) return std::unexpected(f.take_error());
  return encode(tx, chain::swap_to_bytes, "Failed to serialize swap transaction: ");
}

Built build_loan_contract(std::uint8_t code, FieldReader& f) {
  LoanContractFields fields;
  // Read before the timestamp, so an empty object is answered with "Missing collateral amount."
  // where the other kinds say "Missing timestamp.". Moving this line changes which message is
  // seen.
  fields.collateral_amount = f.integer_of_either("collateral_amount", "collateral_value", "Missing collateral amount.");
  fields.timestamp = f.timestamp();
  fields.loan_coin = f.text("loan_coin", "Missing or invalid loan coin.");
  fields.loan_amount = f.integer("loan_amount", "Missing loan amount.");
  fields.lender = f.text("lender", "Missing lender wallet address.");
  fields.collateral = f.text("collateral", "Missing or invalid collateral.");
  fields.borrower = f.text("borrower", "Missing borrower wallet address.");
  fields.payment_period = f.text("payment_period", "Missing payment period.");
  fields.payment_number = f.integer<std::uint8_t>("payment_number", "Missing payment number.");
  fields.payment_amount = f.integer("payment_amount", "Missing payment amount.");
  fields.grace_period = f.integer<std::uint8_t>("grace_period", "Missing grace period.");
  fields.max_late_value = f.integer("max_late_value", "Missing max late value.");
  fields.txfee = f.integer("txfee", kMissingTxfee);
  chain::LoanContractTransaction tx;
  // Only the unsigned base part of the record is assigned; the hash and the two signatures belong
  // to the derived type and are filled in afterwards. This runs even when a read has failed, which
  // does no harm: it just moves zeros and empty texts, and the test before encode stops the build.
  static_cast<chain::UnsignedLoanContractTransaction&>(tx) = new_loan_contract_record(code, std::move(fields));
  tx.txid = f.text("hash", "Missing transaction hash.");
  tx.signature1 = f.text("signature1", "Missing signature1.");
  tx.signature2 = f.text("signature2", "Missing signature2.");
  if (f.failed()) return std::unexpected(f.take_error());
  return encode(tx, chain::loan_contract_to_bytes, "Failed to serialize loan contract transaction: ");
}

Built build_loan_payment(std::uint8_t code, FieldReader& f) {
  chain::ContractPaymentTransaction tx;
  tx.txtype = code;
  tx.timestamp = f.timestamp();
  tx.payback_amount = f.integer("payback_amount", "Missing payback amount.");
  tx.contract_hash = f.text("contract_hash", "Missing contract hash.");
  tx.address = f.text("address", "Missing sender wallet address.");
  // Optional, 0 when left out. The fee that follows is required, so a payment without a tip is
  // built but one without a fee is refused.
  tx.tip = f.optional_integer("tip");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  // The hash is taken from the JSON key `hash` and stored as `txid`; it is not computed in this
  // function.
  tx.txid = f.text("hash", "Missing transaction hash.");
  return sign_and_encode(f, tx, chain::loan_payment_to_bytes, "Failed to serialize contract payment transaction: ");
}

Built build_collateral_claim(std::uint8_t code, FieldReader& f) {
  chain::CollateralClaimTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.contract_hash = f.text("contract_hash", "Missing contract hash.");
  tx.address = f.text("address", "Missing sender wallet address.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::collateral_claim_to_bytes, "Failed to serialize collateral claim transaction: ");
}

Built build_burn(std::uint8_t code, FieldReader& f) {
  chain::BurnTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.address = f.text("address", "Missing burner wallet address.");
  tx.coin = f.text("coin", "Missing or invalid coin.");
  tx.nft_series = f.optional_integer<std::uint32_t>("nft_series");
  tx.value = f.integer("value", "Missing burn value.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::burn_to_bytes, "Failed to serialize burn transaction: ");
}

Built build_issue_token(std::uint8_t code, FieldReader& f) {
  chain::IssueTokenTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.creator = f.text("creator", "Missing creator wallet address.");
  tx.ticker = f.text("ticker", "Missing or invalid ticker.");
  tx.number = f.integer("number", "Missing number of issued tokens.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::issue_token_to_bytes, "Failed to serialize issue-token transaction: ");
}

Built build_vanity_address(std::uint8_t code, FieldReader& f) {
  chain::VanityAddressTransaction tx;
  tx.txtype = code;
  tx.timestamp = f.timestamp();
  tx.address = f.text("address", "Missing sender wallet address.");
  // Handed on as the JSON holds it: no trimming, lower-casing or padding is done at this point.
  tx.vanity_address = f.text("vanity_address", "Missing vanity address.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::vanity_address_to_bytes, "Failed to serialize vanity transaction: ");
}

Built build_proposal_key(std::uint8_t code, FieldReader& f) {
  chain::ProposalKeyTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.proposal_hash = f.text("proposal_hash", "Missing proposal document hash.");
  tx.address = f.text("address", "Missing proposal creator wallet address.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::proposal_key_to_bytes, "Failed to serialize proposal-key transaction: ");
}

Built build_proposal_vote(std::uint8_t code, FieldReader& f) {
  chain::ProposalVoteTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.proposal_key = f.text("proposal_key", "Missing proposal key.");
  tx.address = f.text("address", "Missing proposal voter wallet address.");
  tx.vote = f.integer<std::uint8_t>("vote", "Missing or invalid proposal vote.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::proposal_vote_to_bytes, "Failed to serialize proposal-vote transaction: ");
}

Built build_activation_vote(std::uint8_t code, FieldReader& f) {
  chain::ActivationVoteTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.proposal_key = f.text("proposal_key", "Missing proposal key.");
  tx.development_hash = f.text("development_hash", "Missing implementation document hash.");
  tx.development_location = f.text("development_location", "Missing implementation document location.");
  tx.address = f.text("address", "Missing activation voter wallet address.");
  tx.vote = f.integer<std::uint8_t>("vote", "Missing or invalid activation vote.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  return sign_and_encode(f, tx, chain::activation_vote_to_bytes, "Failed to serialize activation-vote transaction: ");
}

// --- storage kinds: fields from the source object, signature from the top --

struct StorageKindInfo {
  TransactionKind kind;
  // The top-level key under which the fields of this kind may sit, and where kind_number also
  // looks for a `txtype`. It cannot be derived from value_name: the string kind uses
  // "unsigned_storage", with no type at its end.
  std::string_view nested_key;
  std::string_view value_name;  // "u8", "i64", ... as the value messages name it
  std::string_view prefix;
};

// In the order in which a nested key may supply the kind.
constexpr std::array<StorageKindInfo, 14> kStorageKinds{{
    {TransactionKind::StorageKey, "unsigned_storagekey", "", "Failed to serialize storage-key transaction: "},
    {TransactionKind::StorageBool, "unsigned_storagebool", "bool", "Failed to serialize storage-bool transaction: "},
    {TransactionKind::StorageU8, "unsigned_storageu8", "u8", "Failed to serialize storage-u8 transaction: "},
    {TransactionKind::StorageU16, "unsigned_storageu16", "u16", "Failed to serialize storage-u16 transaction: "},
    {TransactionKind::StorageU32, "unsigned_storageu32", "u32", "Failed to serialize storage-u32 transaction: "},
    {TransactionKind::StorageU64, "unsigned_storageu64", "u64", "Failed to serialize storage-u64 transaction: "},
    {TransactionKind::StorageU128, "unsigned_storageu128", "u128", "Failed to serialize storage-u128 transaction: "},
    {TransactionKind::StorageString, "unsigned_storage", "string", "Failed to serialize storage-string transaction: "},
    {TransactionKind::DeleteKey, "unsigned_deletekey", "", "Failed to serialize delete-key transaction: "},
    {TransactionKind::StorageI8, "unsigned_storagei8", "i8", "Failed to serialize storage-i8 transaction: "},
    {TransactionKind::StorageI16, "unsigned_storagei16", "i16", "Failed to serialize storage-i16 transaction: "},
    {TransactionKind::StorageI32, "unsigned_storagei32", "i32", "Failed to serialize storage-i32 transaction: "},
    {TransactionKind::StorageI64, "unsigned_storagei64", "i64", "Failed to serialize storage-i64 transaction: "},
    {TransactionKind::StorageI128, "unsigned_storagei128", "i128", "Failed to serialize storage-i128 transaction: "},
}};

// Null tells the caller that the code is no storage kind, and create_transaction_from_json then
// goes on to its own switch. The code is compared as a number, so the order of the table has no
// effect here.
const StorageKindInfo* storage_kind_info(std::uint8_t code) {
  for (const auto& info : kStorageKinds)
    if (chain::type_code(info.kind) == code) return &info;
  return nullptr;
}

// For the u8 entry this gives "Missing u8 value.".
std::string missing_value_text(const StorageKindInfo& info) { return "Missing " + std::string(info.value_name) + " value."; }

// The storage value of kind V from the source object.
template <class V>
V read_storage_value(FieldReader& f, const StorageKindInfo& info) {
  // The 128-bit and signed branches below read the object directly, so the reader's rule of
  // skipping after a failure is applied here by hand.
  if (f.failed()) return V{};
  const std::string missing = missing_value_text(info);
  // The branch is chosen at compile time, and its order matters: bool is an integral type too and
  // would otherwise end in the last branch, which wants a number. i128 is named beside
  // std::is_signed_v because the trait need not hold for an extended 128-bit type.
  if constexpr (std::is_same_v<V, bool>) {
    return f.boolean("value", missing);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return f.text("value", missing);
  } else if constexpr (std::is_same_v<V, base::u128>) {
    const auto v = read_unsigned128_value(f.object());
    if (!v) f.fail(missing);
    return v.value_or(0);
  } else if constexpr (std::is_same_v<V, base::i128> || std::is_signed_v<V>) {
    const auto v = read_signed_value(f.object());
    if (!v) {
      f.fail(missing);
      return V{};
    }
    // The value is still 128 bits wide here, so the range is tested before the cast can lose
    // anything: -129 for i8 gives "Invalid i8 value.", while -128 passes. For i128 itself there is
    // nothing to narrow.
    if constexpr (!std::is_same_v<V, base::i128>) {
      if (*v < std::numeric_limits<V>::min() || *v > std::numeric_limits<V>::max()) {
        f.fail("Invalid " + std::string(info.value_name) + " value.");
        return V{};
      }
    }
    return static_cast<V>(*v);
  } else {
    // The unsigned kinds up to 64 bits take JSON numbers only, no text, and follow the low-bits
    // rule of integer(): 300 for u8 becomes 44.
    return f.integer<V>("value", missing);
  }
}

// One body for every kind that stores a value; V fixes the record type, the way `value` is read
// and the encoder. `f` supplies the fields and `top` only the signature. They are separate readers
// with separate errors, even when both look at the same object.
template <class V>
Built build_storage_value(std::uint8_t code, const StorageKindInfo& info, FieldReader& f, FieldReader& top) {
  chain::StorageValueTransaction<V> tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.storagekey = f.text("storagekey", "Missing storage key hash.");
  tx.key = f.text("key", "Missing storage field key.");
  tx.value = read_storage_value<V>(f, info);
  tx.address = f.text("address", "Missing storage writer wallet address.");
  // Only the string kind has this field. The compile-time test leaves the statement out for the
  // other types, so they neither require `previous` nor report it.
  if constexpr (std::is_same_v<V, std::string>) tx.previous = f.text("previous", "Missing previous string hash.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  // This test cannot be left to sign_and_encode, which looks at `top` alone: a field missing from
  // the source would then be encoded as zero or empty text. It also puts field errors ahead of a
  // missing signature.
  if (f.failed()) return std::unexpected(f.take_error());
  return sign_and_encode(top, tx, chain::storage_value_to_bytes<V>, info.prefix);
}

Built build_storage_key(std::uint8_t code, const StorageKindInfo& info, FieldReader& f, FieldReader& top) {
  chain::StorageKeyTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.address = f.text("address", "Missing storage key creator wallet address.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  // As in build_storage_value, the source reader has to be tested before the signature is read
  // through the other one.
  if (f.failed()) return std::unexpected(f.take_error());
  return sign_and_encode(top, tx, chain::storage_key_to_bytes, info.prefix);
}

// Follows the path of a storage write, but has no `value` to read, so value_name in `info` is not
// used.
Built build_delete_key(std::uint8_t code, const StorageKindInfo& info, FieldReader& f, FieldReader& top) {
  chain::DeleteKeyTransaction tx;
  tx.txtype = code;
  tx.time = f.timestamp();
  tx.storagekey = f.text("storagekey", "Missing storage key hash.");
  tx.key = f.text("key", "Missing storage field key.");
  tx.address = f.text("address", "Missing storage owner wallet address.");
  tx.txfee = f.integer("txfee", kMissingTxfee);
  if (f.failed()) return std::unexpected(f.take_error());
  return sign_and_encode(top, tx, chain::delete_key_to_bytes, info.prefix);
}

Built build_storage(std::uint8_t code, const StorageKindInfo& info, const json::Object* top_object) {
  // The kind's own nested object when the key is there, whatever it holds.
  const json::Value* nested = member(top_object, info.nested_key);
  // A nested key that holds something other than an object does not fall back to the top level:
  // the source is then null and the build ends with "Missing timestamp.".
  FieldReader f(nested != nullptr ? nested->as_object() : top_object);
  // The signature stays outside the nested object, as in {"unsigned_storageu8": {...},
  // "signature": "..."}; one placed inside it is not looked at.
  FieldReader top(top_object);
  // The table knows the kind only at run time, but the record type must be fixed at compile time;
  // this switch joins the two. A new storage kind needs a table entry and a case here, or it ends
  // in the error after the switch.
  switch (info.kind) {
    case TransactionKind::StorageKey: return build_storage_key(code, info, f, top);
    case TransactionKind::DeleteKey: return build_delete_key(code, info, f, top);
    case TransactionKind::StorageBool: return build_storage_value<bool>(code, info, f, top);
    case TransactionKind::StorageU8: return build_storage_value<std::uint8_t>(code, info, f, top);
    case TransactionKind::StorageU16: return build_storage_value<std::uint16_t>(code, info, f, top);
    case TransactionKind::StorageU32: return build_storage_value<std::uint32_t>(code, info, f, top);
    case TransactionKind::StorageU64: return build_storage_value<std::uint64_t>(code, info, f, top);
    case TransactionKind::StorageU128: return build_storage_value<base::u128>(code, info, f, top);
    case TransactionKind::StorageString: return build_storage_value<std::string>(code, info, f, top);
    case TransactionKind::StorageI8: return build_storage_value<std::int8_t>(code, info, f, top);
    case TransactionKind::StorageI16: return build_storage_value<std::int16_t>(code, info, f, top);
    case TransactionKind::StorageI32: return build_storage_value<std::int32_t>(code, info, f, top);
    case TransactionKind::StorageI64: return build_storage_value<std::int64_t>(code, info, f, top);
    case TransactionKind::StorageI128: return build_storage_value<base::i128>(code, info, f, top);
    default: break;
  }
  return std::unexpected(std::string(kNoSuchTransactionType));
}

// The kind number: `txtype` at the top level, else the first nested storage
// object that carries an integer `txtype`.
std::optional<std::uint64_t> kind_number(const json::Object* top) {
  if (auto n = integer_of(member(top, "txtype"))) return n;
  // The nested key merely supplies the number. The number then chooses the kind, and build_storage
  // looks again under that kind's own key. So when a `txtype` names another storage kind than the
  // key it sits under, the fields are not read from that object.
  for (const auto& info : kStorageKinds) {
    if (auto n = integer_of(member(object_of(member(top, info.nested_key)), "txtype"))) return n;
  }
  return std::nullopt;
}

}  // namespace

// Gives callers outside this builder the same rule as the kinds above, with `time` as the second
// choice. A value that is no object gives nothing.
std::optional<std::uint64_t> json_read_timestamp(const base::json::Value& object) {
  return read_timestamp(object.as_object());
}

// Follows the signed rule, so decimal text is accepted as well as a number, and an unsigned number
// above 2^63-1 has to be quoted.
std::optional<base::i128> json_read_value(const base::json::Value& object) {
  return read_signed_value(object.as_object());
}

// `fields` is taken by value so that its texts can be moved into the record. The copy goes member
// by member: a field added to LoanContractFields must be added here too, or the record keeps its
// default without any error.
chain::UnsignedLoanContractTransaction new_loan_contract_record(std::uint8_t txtype, LoanContractFields fields) {
  chain::UnsignedLoanContractTransaction tx;
  tx.txtype = txtype;
  tx.timestamp = fields.timestamp;
  tx.loan_coin = std::move(fields.loan_coin);
  tx.loan_amount = fields.loan_amount;
  tx.lender = std::move(fields.lender);
  tx.collateral = std::move(fields.collateral);
  tx.collateral_amount = fields.collateral_amount;
  tx.borrower = std::move(fields.borrower);
  tx.payment_period = std::move(fields.payment_period);
  tx.payment_number = fields.payment_number;
  tx.payment_amount = fields.payment_amount;
  tx.grace_period = fields.grace_period;
  tx.max_late_value = fields.max_late_value;
  tx.txfee = fields.txfee;
  return tx;
}

std::expected<base::Bytes, std::string> create_transaction_from_json(const base::json::Value& value) {
  // Null when the JSON is an array, a text or a number; kind_number then finds nothing and the
  // answer is the missing-txtype text.
  const json::Object* top = value.as_object();
  const auto number = kind_number(top);
  if (!number) return std::unexpected(std::string(kMissingTxtype));
  const auto code = static_cast<std::uint8_t>(*number);  // low 8 bits: 258 is a transfer
  const auto kind = chain::transaction_kind_from_code(code);
  // Genesis and Rewards are known codes, yet they are refused with the same text as an unknown
  // number: this builder makes neither.
  if (!kind || *kind == TransactionKind::Genesis || *kind == TransactionKind::Rewards) {
    return std::unexpected(std::string(kNoSuchTransactionType));
  }
  // Must come before the switch, which has no cases for the storage kinds; without this line they
  // would fall to its default and be refused.
  if (const StorageKindInfo* info = storage_kind_info(code)) return build_storage(code, *info, top);
  FieldReader f(top);
  switch (*kind) {
    case TransactionKind::Transfer: return build_transfer(code, f);
    case TransactionKind::CreateToken: return build_create_token(code, f);
    case TransactionKind::CreateNft: return build_create_nft(code, f);
    case TransactionKind::Marketing: return build_marketing(code, f);
    case TransactionKind::Swap: return build_swap(code, f);
    case TransactionKind::LoanContract: return build_loan_contract(code, f);
    case TransactionKind::LoanPayment: return build_loan_payment(code, f);
    case TransactionKind::CollateralClaim: return build_collateral_claim(code, f);
    case TransactionKind::Burn: return build_burn(code, f);
    case TransactionKind::IssueToken: return build_issue_token(code, f);
    case TransactionKind::VanityAddress: return build_vanity_address(code, f);
    case TransactionKind::ProposalKey: return build_proposal_key(code, f);
    case TransactionKind::ProposalVote: return build_proposal_vote(code, f);
    case TransactionKind::ActivationVote: return build_activation_vote(code, f);
    default: break;
  }
  return std::unexpected(std::string(kNoSuchTransactionType));
}

}  // namespace tarnwickfell::client
