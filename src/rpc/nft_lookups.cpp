// NFT lookups over the NFT trees, the stored transactions and the balance
// files.
#include "rpc/nft_lookups.hpp"

#include "rpc/lookup_parts.hpp"

#include <algorithm>
#include <fstream>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/swap.hpp"
#include "rpc/address_history.hpp"
#include "store/asset_ids.hpp"
#include "store/state_trees.hpp"
#include "store/txid_lookup.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace parts;

namespace fs = std::filesystem;

// A name trimmed, cut to 15 bytes and space-padded.
void append_name(Bytes& out, std::string_view name) {
  std::string n(base::trim_white_space(name));
  // One resize does both jobs: a 20-byte name loses its last 5 bytes, a 3-byte name gains 12
  // spaces. Either way exactly 15 bytes go out, which the fixed record sizes depend on.
  n.resize(15, ' ');
  out.insert(out.end(), n.begin(), n.end());
}

using Address22 = std::array<std::uint8_t, 22>;

// Text that isn't a valid address gives 22 zero bytes instead of an error, so one bad field can't
// drop a history entry. The same zeros stand for a side that an entry doesn't have.
Address22 address_bytes(std::string_view address) {
  Address22 out{};
  if (auto canonical = chain::canonical_address_text(address))
    if (auto parsed = chain::parse_short_address(*canonical)) out = *parsed;
  return out;
}

// True when the coin text names the item key.
bool names_item(std::string_view coin, const std::string& item_key) {
  // Both sides are normalized because the coin text comes from a transaction and the key from a
  // tree, and their spelling may differ.
  return normalized(coin) == normalized(item_key);
}

// Loan payments and collateral claims carry only the hash of their contract, so history_entry
// comes here to learn which coin was lent or pledged. Bad hex, an absent record, a record whose
// first byte isn't 7 and a failed parse all give nullopt, and the caller then leaves the entry
// out.
std::optional<chain::LoanContractTransaction> stored_contract(const LookupContext& ctx, std::string_view hash_hex) {
  auto hash = base::hex_decode(hash_hex);
  if (!hash) return std::nullopt;
  auto record = stored_record(ctx, *hash);
  if (!record || record->empty() || (*record)[0] != 7) return std::nullopt;
  // The first byte is the transaction kind; the parser takes only the body after it.
  auto contract = chain::loan_contract_from_bytes(ByteView(*record).subspan(1));
  if (!contract) return std::nullopt;
  return std::move(*contract);
}

// One history row before it is written out. The action codes set below are 1 creation, 2 transfer,
// 3 swap, 4 pledged as collateral, 5 loan payment, 6 collateral claim, 7 lent out and 8 burn. They
// are part of the reply, so renumbering them changes what clients read. Fields that an action
// doesn't set stay zero or empty.
struct Entry {
  std::uint8_t action = 0;
  Address22 from{};
  Address22 to{};
  std::string received_asset;
  std::uint32_t received_series = 0;
  std::uint64_t received_value = 0;
};

// Records what was given in exchange for the item. The asset id is split into name and series
// because the reply carries them as separate fields.
void set_received(Entry& e, std::string_view asset_id, std::uint64_t value) {
  const auto split = chain::split_nft_series(asset_id);
  e.received_asset = split.name;
  e.received_series = split.series;
  e.received_value = value;
}

// The history entry of one record for the item, when it touches the item.
std::optional<Entry> history_entry(const LookupContext& ctx, ByteView record, const std::string& key) {
  const std::uint8_t kind = record[0];
  const ByteView body = record.subspan(1);
  Entry e;
  switch (kind) {
    // The one kind accepted without comparing it to the key. It relies on the caller passing only
    // transactions from the item's own history or its genesis.
    case 4: {
      auto tx = chain::create_nft_from_bytes(body);
      if (!tx) return std::nullopt;
      e.action = 1;
      e.to = address_bytes(tx->creator);
      return e;
    }
    case 2: {
      auto tx = chain::transfer_from_bytes(body);
      if (!tx || !names_item(store::nft_item_id(tx->coin, tx->nft_series), key)) return std::nullopt;
      e.action = 2;
      e.from = address_bytes(tx->sender);
      e.to = address_bytes(tx->receiver);
      return e;
    }
    case 6: {
      auto tx = chain::swap_from_bytes(body);
      if (!tx) return std::nullopt;
      const std::string side1 = store::nft_item_id(tx->ticker1, tx->nft_series1);
      const std::string side2 = store::nft_item_id(tx->ticker2, tx->nft_series2);
      // A swap is told from the item's point of view: the side that gave the item is "from", and
      // the other side's asset and value are what was received. Side 1 is tested first, so it wins
      // if both sides name the item.
      e.action = 3;
      if (names_item(side1, key)) {
        e.from = address_bytes(tx->sender1);
        e.to = address_bytes(tx->sender2);
        set_received(e, side2, tx->value2);
      } else if (names_item(side2, key)) {
        e.from = address_bytes(tx->sender2);
        e.to = address_bytes(tx->sender1);
        set_received(e, side1, tx->value1);
      } else {
        return std::nullopt;
      }
      return e;
    }
    case 7: {
      auto tx = chain::loan_contract_from_bytes(body);
      if (!tx) return std::nullopt;
      // Falls back to the raw collateral text when no canonical form exists, so the comparison
      // still has something to work on.
      const std::string collateral = store::canonical_coin(tx->collateral).value_or(tx->collateral);
      // A loan can touch the item in two ways. As collateral it gives action 4, with the loan coin
      // received and "to" left zero; as the lent coin it gives action 7, from lender to borrower,
      // with the collateral received.
      if (names_item(collateral, key)) {
        e.action = 4;
        e.from = address_bytes(tx->borrower);
        set_received(e, tx->loan_coin, tx->loan_amount);
      } else if (names_item(tx->loan_coin, key)) {
        e.action = 7;
        e.from = address_bytes(tx->lender);
        e.to = address_bytes(tx->borrower);
        set_received(e, collateral, tx->collateral_amount);
      } else {
        return std::nullopt;
      }
      return e;
    }
    case 8: {
      auto tx = chain::loan_payment_from_bytes(body);
      if (!tx) return std::nullopt;
      auto contract = stored_contract(ctx, tx->contract_hash);
      if (!contract || !names_item(contract->loan_coin, key)) return std::nullopt;
      e.action = 5;
      e.from = address_bytes(tx->address);
      e.to = address_bytes(contract->lender);
      return e;
    }
    case 9: {
      auto tx = chain::collateral_claim_from_bytes(body);
      if (!tx) return std::nullopt;
      auto contract = stored_contract(ctx, tx->contract_hash);
      if (!contract || !names_item(store::canonical_coin(contract->collateral).value_or(contract->collateral), key))
        return std::nullopt;
      e.action = 6;
      e.to = address_bytes(tx->address);
      return e;
    }
    case 10: {
      auto tx = chain::burn_from_bytes(body);
      if (!tx || !names_item(store::nft_item_id(tx->coin, tx->nft_series), key)) return std::nullopt;
      e.action = 8;
      e.from = address_bytes(tx->address);
      return e;
    }
    default: return std::nullopt;
  }
}

// The first key of the tree that names this item.
std::optional<std::string> find_item(const store::Tree& tree, std::string_view wanted, std::uint32_t series,
                                     bool& failed) {
  // Walks the tree in key order, since the wanted name is normalized and can't be used as a direct
  // key. `wanted` must already be normalized by the caller. Returning true from the visitor goes
  // on, false stops at the match. `failed` keeps a broken read apart from a finished walk without
  // a match.
  std::optional<std::string> found;
  auto r = tree.visit_prefix({}, store::Direction::Forward, [&](ByteView key, ByteView) {
    const std::string key_text = base::utf8_field_to_string(key);
    const auto split = chain::split_nft_series(key_text);
    if (split.series != series || normalized(split.name) != wanted) return true;
    found = key_text;
    return false;
  });
  failed = !r;
  return found;
}

// The slow way to a genesis, used when the origins tree has no entry: it loads stored transactions
// one by one until a creation matches the name and series. Its cost grows with the number of
// transactions.
std::optional<Bytes> scan_for_genesis(const LookupContext& ctx, std::string_view wanted, std::uint32_t series) {
  auto txids = ctx.chain.db.tree_for_reading(base::as_bytes(store::kTxidTree));
  if (!txids) return std::nullopt;
  std::optional<Bytes> found;
  (void)txids->visit_prefix({}, store::Direction::Forward, [&](ByteView key, ByteView) {
    auto record = stored_record(ctx, key);
    if (!record || record->empty() || (*record)[0] != 4) return true;
    auto tx = chain::create_nft_from_bytes(ByteView(*record).subspan(1));
    if (!tx || normalized(tx->nft_name) != wanted) return true;
    // A creation with series 1 covers items 1 to count. With count 3, series 3 gives 2 < 3 and
    // matches, series 4 gives 3 and doesn't, and series 0 wraps to 4294967295 and fails as well.
    // Any other creation covers only series 0.
    const bool covered = tx->series == 1 ? series - 1u < tx->count : series == 0;
    if (!covered) return true;
    found.emplace(key.begin(), key.end());
    return false;
  });
  return found;
}

// Finds the holder by trying the item's balance file under each account folder, so the cost grows
// with the number of accounts. Zero bytes mean that no holder was found.
Address22 current_holder(const store::ChainState& chain, const std::string& key) {
  Address22 none{};
  auto parts = store::balance_coin_path_parts(key);
  if (!parts) return none;
  std::error_code ec;
  fs::directory_iterator it(chain.balance_root, ec);
  if (ec) return none;
  std::vector<fs::path> accounts;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_directory(ec)) accounts.push_back(it->path());
  }
  // Listing order is the file system's: the first holder is taken by name.
  std::sort(accounts.begin(), accounts.end());
  for (const auto& account : accounts) {
    fs::path file = account;
    for (const auto& p : *parts) file /= p;
    auto amount = read_amount(file / store::kBalanceFileName);
    if (!amount || *amount == 0) continue;
    // The folder name is the account's address. If the first folder with a balance has a name that
    // doesn't parse, the search ends there with no holder.
    if (auto parsed = chain::parse_short_address(account.filename().string())) return *parsed;
    return none;
  }
  return none;
}

}  // namespace

// Writes one row per item: origin 32, name 15, series 4, type byte 1 and supply 8, together 60
// bytes, which must stay equal to kNftListRecordSize. Rows have no separator or count, so a client
// finds them by size alone.
Bytes nft_list(const LookupContext& ctx) {
  auto nfts = ctx.chain.db.tree_for_reading(base::as_bytes(store::kNftsTree));
  auto origins = ctx.chain.db.tree_for_reading(base::as_bytes(store::kNftOriginsTree));
  auto supply = ctx.chain.db.tree_for_reading(base::as_bytes(store::kNftSupplyTree));
  if (!nfts || !origins || !supply) {
    const std::string& e = !nfts ? nfts.error() : (!origins ? origins.error() : supply.error());
    return text("error: Failed to open NFT trees: " + e);
  }
  Bytes out;
  auto r = nfts->visit_prefix({}, store::Direction::Forward, [&](ByteView key, ByteView value) {
    if (value.empty()) return true;
    auto origin = origins->get(key);
    // An item without a 32-byte origin is left out, as is one without an 8-byte supply below; a
    // shorter field would shift every row after it.
    if (!origin || !*origin || (*origin)->size() != 32) return true;
    auto amount = supply->get(key);
    if (!amount || !*amount || (*amount)->size() != 8) return true;
    const auto split = chain::split_nft_series(base::utf8_field_to_string(key));
    out.insert(out.end(), (*origin)->begin(), (*origin)->end());
    std::string name = split.name.substr(0, std::min<std::size_t>(split.name.size(), 15));
    name.resize(15, ' ');
    out.insert(out.end(), name.begin(), name.end());
    append_le32(out, split.series);
    out.push_back(value[0]);
    // The supply is copied as stored, with no byte-order conversion.
    out.insert(out.end(), (*amount)->begin(), (*amount)->end());
    return true;
  });
  // A walk that breaks off discards the rows gathered so far, so a partial list isn't taken for
  // the full one.
  if (!r) return text("error: Failed to read NFT trees: " + r.error());
  return out;
}

Bytes nft_lookup(const LookupContext& ctx, std::string_view name, std::uint32_t series) {
  const std::string wanted = normalized(name);
  auto nfts = ctx.chain.db.tree_for_reading(base::as_bytes(store::kNftsTree));
  auto origins = ctx.chain.db.tree_for_reading(base::as_bytes(store::kNftOriginsTree));
  if (!nfts || !origins) return text("error: NFT not found");
  bool failed = false;
  auto key = find_item(*nfts, wanted, series, failed);
  // The origins tree is tried only after a complete walk of the first tree found nothing; a failed
  // walk goes straight to the error reply.
  if (!key && !failed) key = find_item(*origins, wanted, series, failed);
  if (!key || failed) return text("error: NFT not found");
  const auto split = chain::split_nft_series(*key);

  std::optional<Bytes> origin;
  if (auto v = origins->get(base::as_bytes(*key)); v && *v) origin = std::move(**v);
  if (!origin) origin = scan_for_genesis(ctx, wanted, split.series);
  if (!origin) return text("error: NFT genesis not found");
  auto record = stored_record(ctx, *origin);
  if (!record || record->empty() || (*record)[0] != 4) return text("error: NFT genesis transaction not found");
  auto genesis = chain::create_nft_from_bytes(ByteView(*record).subspan(1));
  if (!genesis) return text("error: Failed to parse NFT genesis");
  auto creator = chain::parse_short_address(genesis->creator);
  if (!creator) return text("error: Failed to encode NFT creator");

  auto history_tree = ctx.chain.db.tree_for_reading(base::as_bytes(store::kNftHistoryTree));
  if (!history_tree) return text("error: Failed to open NFT history");
  std::vector<Bytes> pieces;
  auto stored = history_tree->get(base::as_bytes(*key));
  if (!stored || !*stored || (*stored)->empty()) {
    // With no stored history, the genesis alone serves as the history.
    pieces.push_back(*origin);
  } else {
    const Bytes& all = **stored;
    // The history value is a run of 32-byte transaction ids. The bound ignores an incomplete tail:
    // 70 bytes give ids at 0 and 32, and the last 6 bytes are dropped.
    for (std::size_t at = 0; at + 32 <= all.size(); at += 32)
      pieces.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + 32));
  }
  Bytes entries;
  // Counts rows actually written, not ids found, because ids without a transaction or unrelated to
  // the item are skipped. The count precedes the rows in the reply, so the rows are first built in
  // their own buffer.
  std::uint32_t count = 0;
  for (const auto& piece : pieces) {
    auto found = find_transaction(ctx, piece);
    if (!found || found->record.empty()) continue;
    auto e = history_entry(ctx, found->record, *key);
    if (!e) continue;
    // Each row is 32 + 4 + 1 + 1 + 22 + 22 + 15 + 4 + 8 = 109 bytes, matching
    // kNftHistoryEntrySize.
    entries.insert(entries.end(), piece.begin(), piece.end());
    append_le32(entries, found->height);
    entries.push_back(found->record[0]);
    entries.push_back(e->action);
    entries.insert(entries.end(), e->from.begin(), e->from.end());
    entries.insert(entries.end(), e->to.begin(), e->to.end());
    append_name(entries, e->received_asset);
    append_le32(entries, e->received_series);
    append_le64(entries, e->received_value);
    ++count;
  }

  // The fixed part is name 15, series 4, genesis id 32, creator 22, item text 100, holder 22 and
  // count 4, together 199 bytes. A field added here must also change kNftLookupFixedSize.
  Bytes out;
  out.reserve(kNftLookupFixedSize + entries.size());
  append_name(out, split.name);
  append_le32(out, split.series);
  out.insert(out.end(), origin->begin(), origin->end());
  out.insert(out.end(), creator->begin(), creator->end());
  Bytes ipfs = text(genesis->item_ipfs);
  ipfs.resize(100, ' ');
  out.insert(out.end(), ipfs.begin(), ipfs.end());
  const Address22 holder = current_holder(ctx.chain, *key);
  out.insert(out.end(), holder.begin(), holder.end());
  append_le32(out, count);
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

}  // namespace tarnwickfell::rpc
