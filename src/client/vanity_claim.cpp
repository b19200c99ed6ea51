// The wallet's pending vanity claim: recorded on acceptance, confirmed
// against the chain later.
#include "client/vanity_claim.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/key_file_bounds.hpp"
#include "chain/wallet_file.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"
#include "client/transaction_file.hpp"
#include "client/vanity_resolver.hpp"
#include "client/tool_runtime.hpp"
#include "platform/systemd_service.hpp"

namespace tarnwickfell::client {
namespace {

namespace json = base::json;

// Compared in record_vanity_claim with the low eight bits of "txtype", so the cast there and this
// type must stay one byte wide.
constexpr std::uint8_t kVanityAddressKind = 12;
constexpr std::uint64_t kTransactionByTxid = 17;
// Read from the transaction file, from the recorded claim object and from the wallet file itself:
// all three spell this member alike.
constexpr std::string_view kVanityMember = "vanity_address";
constexpr std::string_view kHashMember = "hash";
// Must match, letter for letter, the text vanity_lookup_on gives for an empty reply.
// ask_about_claim compares against it, and a difference would turn unregistered names into
// Unconfirmed without ever looking up the transaction.
constexpr std::string_view kNotRegistered = "Vanity address is not registered.";

// Null covers three cases alike: `value` is no object, the member is missing, or it is not text.
// The pointer reaches into `value`, so it must not outlive it.
const std::string* member_text(const json::Value& value, std::string_view name) {
  const auto* object = value.as_object();
  const auto* member = object ? object->find(name) : nullptr;
  return member ? member->as_string() : nullptr;
}

// The wallet file as a JSON object, once it reads as a wallet.
struct WalletDocument {
  chain::SavedWallet wallet;
  json::Object members;
};

// The same bytes are read twice: once as a typed wallet, for its address and name, and once as
// plain JSON members. Rewriting starts from the members, so those this code knows nothing about
// survive. If either reading fails there is no document, and callers then write nothing.
std::optional<WalletDocument> read_wallet_document(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, chain::kWalletFileBound);
  if (!bytes) return std::nullopt;
  auto wallet = chain::deserialize_saved_wallet(*bytes);
  auto parsed = json::parse(*bytes);
  if (!wallet || !parsed || !parsed->as_object()) return std::nullopt;
  return WalletDocument{std::move(*wallet), std::move(*parsed->as_object())};
}

// The members with `name` set to `value` (removed when none), the others in place.
json::Object with_member(const json::Object& members, std::string_view name, std::optional<json::Value> value) {
  // A replaced member keeps its position; a new one goes to the end. A `value` that holds a
  // default json::Value still counts as set, so the member stays in the file with that value; only
  // nullopt removes it.
  json::Object out;
  bool placed = false;
  for (const auto& [key, v] : members) {
    if (key != name) {
      out.set(key, v);
    } else if (value) {
      out.set(key, *value);
      placed = true;
    }
  }
  if (value && !placed) out.set(std::string(name), std::move(*value));
  return out;
}

std::expected<void, std::string> write_wallet_document(const std::filesystem::path& path, const json::Object& members) {
  return platform::write_file_atomically(path, json::to_pretty(json::Value(members)), 0600);
}

// A claim missing either text counts as no claim at all, since both the name and the hash are
// needed to ask about it.
std::optional<VanityClaim> claim_of(const json::Object& members) {
  const auto* claim = members.find(kVanityClaimMember);
  if (!claim) return std::nullopt;
  const auto* name = member_text(*claim, kVanityMember);
  const auto* hash = member_text(*claim, kHashMember);
  if (!name || !hash) return std::nullopt;
  return VanityClaim{*name, *hash};
}

// Compares canonical forms, so two spellings of one address match. A text that is no address
// equals nothing, not even itself.
bool same_address(std::string_view a, std::string_view b) {
  const auto ca = chain::canonical_address_text(a), cb = chain::canonical_address_text(b);
  return ca && cb && *ca == *cb;
}

// Where the claim's transaction is: a block, the mempool, or neither (a
// node's "Key not found" or its "Dropped ..." text).
ClaimAnswer claim_transaction(const std::string& hash, const WalletKeys& keys) {
  // This answer survives when no endpoint is usable; each failing node replaces the reason, so the
  // user sees the last one.
  ClaimAnswer answer{ClaimState::Unconfirmed, "no node answered"};
  for (const std::string& candidate : resolve_node_address()) {
    auto endpoint = parse_endpoint_text(candidate);
    if (!endpoint) continue;
    // The keys and hash are copied for each node, because the call is moved away and the next
    // round needs them again.
    NodeCall call{WalletKeys{keys.public_key, keys.private_key}, hash, *endpoint, kTransactionByTxid,
                  draw_request_id()};
    auto payload = node_call_blocking(std::move(call));
    if (!payload) {
      answer.why = candidate + ": " + payload.error().text;
      continue;
    }
    if (is_node_error_text(*payload)) {
      const std::string text(base::trim_white_space(base::as_chars(*payload)));
      // These two texts are a verdict on the transaction and end the search. Other error texts
      // only say that this node could not help, so the next one is asked.
      if (text.find("Key not found") != std::string::npos || text.find("Dropped from the mempool") != std::string::npos)
        return {ClaimState::Lost, text};
      answer.why = candidate + ": " + text;
      continue;
    }
    auto found = stored_transaction_json(*payload);
    const auto* object = found ? found->as_object() : nullptr;
    const auto* block = object ? object->find("block") : nullptr;
    // Without a numeric "block" the reply cannot be told apart as mined or pending, so it is
    // treated as no answer.
    if (!block || !block->as_u64()) {
      answer.why = candidate + ": the node's answer was not a transaction";
      continue;
    }
    // Block 0 marks a transaction not yet in a block: "block": 0 gives Pending, "block": 5120
    // gives Mined.
    return {*block->as_u64() == 0 ? ClaimState::Pending : ClaimState::Mined, {}};
  }
  return answer;
}

}  // namespace

// An error comes back only from a failed write. A transaction of another kind, one of another
// wallet and an unreadable wallet file all give an empty optional, with the file untouched.
std::expected<std::optional<std::string>, std::string> record_vanity_claim(const json::Value& file,
                                                                         const std::filesystem::path& wallet_path) {
  const auto* object = file.as_object();
  const auto* txtype = object ? object->find("txtype") : nullptr;
  const auto kind = txtype ? txtype->as_u128() : std::nullopt;
  if (!kind || static_cast<std::uint8_t>(*kind) != kVanityAddressKind) return std::nullopt;
  const auto* vanity = member_text(file, kVanityMember);
  const auto* address = member_text(file, "address");
  const auto* hash = member_text(file, kHashMember);
  if (!vanity || !address || !hash) return std::nullopt;

  auto document = read_wallet_document(wallet_path);
  if (!document) return std::nullopt;
  if (base::trim_white_space(document->wallet.short_address) != base::trim_white_space(*address)) return std::nullopt;

  const auto dot = vanity->find('.');
  if (dot == std::string::npos) return std::nullopt;
  // Splits at the first dot; `name` is a view into the caller's JSON text, and the suffix keeps
  // its dot.
  std::string_view name = std::string_view(*vanity).substr(0, dot);
  // Steps by whole UTF-8 characters, so white space longer than one byte is dropped too. For "
  // tau.vekt" the name starts as " tau"; the character at 1 is the first that is not white,
  // leaving "tau" and a claim of "tau.vekt". If only white space precedes the dot, the name
  // becomes empty, which also ends the loop.
  for (std::size_t next = 0, at = 0; at < name.size(); at = next) {
    if (!base::is_white_space(base::utf8_next(name, next))) {
      name.remove_prefix(at);
      break;
    }
    if (next >= name.size()) name = {};
  }
  if (name.empty()) return std::nullopt;
  const std::string claimed = std::string(name) + vanity->substr(dot);

  json::Object claim;
  claim.set(std::string(kVanityMember), claimed);
  claim.set(std::string(kHashMember), *hash);
  // One claim is held at a time: a newer one takes the place of an earlier record.
  // "vanity_address" is not touched here.
  if (auto written = write_wallet_document(
          wallet_path, with_member(document->members, kVanityClaimMember, json::Value(std::move(claim))));
      !written)
    return std::unexpected(written.error());
  return claimed;
}

std::optional<VanityClaim> recorded_vanity_claim(const std::filesystem::path& wallet_path) {
  auto document = read_wallet_document(wallet_path);
  return document ? claim_of(document->members) : std::nullopt;
}

ClaimAnswer ask_about_claim(const VanityClaim& claim, const std::string& own_address, const WalletKeys& keys) {
  // Blocks until the lookup ends. Ownership is asked first because a name resolving to this wallet
  // settles the matter without the transaction.
  const auto owner = run_to_end(resolve_vanity(claim.vanity_address, WalletKeys{keys.public_key, keys.private_key}));
  if (owner) {
    if (same_address(*owner, own_address)) return {ClaimState::Mined, {}};
    return {ClaimState::Lost, "the name is owned by another wallet"};
  }
  // A timeout or a malformed reply proves nothing about the name, so the claim must not be judged
  // lost on it.
  if (owner.error() != kNotRegistered) return {ClaimState::Unconfirmed, owner.error()};
  ClaimAnswer where = claim_transaction(claim.hash, keys);
  // In a block yet not this wallet's name: a later claim of this wallet took
  // another name, or the name was given up since; either way it is not held.
  if (where.state == ClaimState::Mined) return {ClaimState::Lost, "the name is no longer held by this wallet"};
  return where;
}

std::expected<std::optional<std::string>, std::string> confirm_vanity_claim(const std::filesystem::path& wallet_path,
                                                                          const WalletKeys& keys) {
  auto document = read_wallet_document(wallet_path);
  if (!document) return std::nullopt;
  const auto claim = claim_of(document->members);
  if (!claim) return std::nullopt;
  // Tells whether the wallet file already carries the claimed name; a different name held there is
  // left alone by every case below.
  const bool named = document->wallet.vanity_address == claim->vanity_address;
  const ClaimAnswer answer = ask_about_claim(*claim, document->wallet.short_address, keys);

  json::Object members = document->members;
  std::string line;
  switch (answer.state) {
    case ClaimState::Unconfirmed:
      return "The vanity name " + claim->vanity_address + " is not confirmed yet: " + answer.why;
    case ClaimState::Mined:
      // Already recorded by an earlier run: no rewrite and no message.
      if (named) return std::nullopt;
      members = with_member(members, kVanityMember, json::Value(claim->vanity_address));
      line = "The vanity name " + claim->vanity_address + " is in a block: recorded in the wallet file.";
      break;
    case ClaimState::Pending:
      // An ordinary wait for a block, with nothing in the file to take back.
      if (!named) return std::nullopt;
      members = with_member(members, kVanityMember, json::Value());
      line = "The block holding the claim of " + claim->vanity_address +
             " was undone: the name leaves the wallet file until the claim is in a block again.";
      break;
    case ClaimState::Lost:
      if (named) members = with_member(members, kVanityMember, json::Value());
      // Here nullopt drops the claim, so later runs stop asking about it. Both edits go into
      // `members` first and reach the file in one write.
      members = with_member(members, kVanityClaimMember, std::nullopt);
      line = "The claim of " + claim->vanity_address + " will never be mined (" + answer.why +
             "): the name is removed from the wallet file.";
      break;
  }
  if (auto written = write_wallet_document(wallet_path, members); !written) return std::unexpected(written.error());
  return line;
}

}  // namespace tarnwickfell::client
