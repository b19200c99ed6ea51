// Token lookups over the token trees, the stored transactions and the
// balance files.
#include "rpc/token_lookups.hpp"

#include "rpc/lookup_parts.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "store/state_trees.hpp"
#include "store/txid_lookup.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace parts;

namespace fs = std::filesystem;

// The first key whose normalised text equals `wanted`.
std::optional<Bytes> find_key(const store::Tree& tree, std::string_view wanted) {
  // Walks the tree from its start until the callback returns false, so the cost grows with the
  // number of keys. The key is returned as stored, ready for exact reads in the other token trees.
  // A failed walk with no match reads as not found.
  std::optional<Bytes> found;
  (void)tree.visit_prefix({}, store::Direction::Forward, [&](ByteView key, ByteView) {
    if (normalized(base::utf8_field_to_string(key)) != wanted) return true;
    found.emplace(key.begin(), key.end());
    return false;
  });
  return found;
}

// An origin may be stored as 32 raw bytes or as text; both come back as text, the raw form as hex.
// A failed read counts as a missing entry.
std::optional<std::string> origin_text_of(const store::Tree& origins, ByteView key) {
  auto v = origins.get(key);
  if (!v || !*v) return std::nullopt;
  if ((*v)->size() == 32) return base::hex_lower(**v);
  return std::string(base::as_chars(**v));
}

// The first stored create-token transaction whose ticker matches.
std::optional<std::string> scan_for_origin(const LookupContext& ctx, std::string_view wanted) {
  // The fallback for a token without an origin entry. It may load every stored transaction, so it
  // is far slower than the origin tree. A record is a kind byte, 3 for create-token, followed by
  // the body.
  auto txids = ctx.chain.db.tree_for_reading(base::as_bytes(store::kTxidTree));
  if (!txids) return std::nullopt;
  std::optional<std::string> found;
  (void)txids->visit_prefix({}, store::Direction::Forward, [&](ByteView key, ByteView) {
    auto record = stored_record(ctx, key);
    if (!record || record->empty() || (*record)[0] != 3) return true;
    auto tx = chain::create_token_from_bytes(ByteView(*record).subspan(1));
    if (!tx || normalized(tx->ticker) != wanted) return true;
    found = base::hex_lower(key);
    return false;
  });
  return found;
}

}  // namespace

// Each directory under the balance root counts as one holder if its file for this coin gives a
// non-zero amount. A coin without valid path parts, or a root that cannot be opened, gives 0.
std::uint32_t count_holders(const store::ChainState& chain, std::string_view coin) {
  auto parts = store::balance_coin_path_parts(coin);
  if (!parts) return 0;
  std::error_code ec;
  fs::directory_iterator it(chain.balance_root, ec);
  if (ec) return 0;
  std::uint32_t holders = 0;
  // Stepping with an error code avoids an exception; a failed step ends the walk and the count so
  // far is returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_directory(ec)) continue;
    fs::path file = it->path();
    for (const auto& p : *parts) file /= p;
    file /= store::kBalanceFileName;
    if (auto amount = read_amount(file); amount && *amount != 0 && holders != UINT32_MAX) ++holders;
  }
  return holders;
}

// Folding the case keeps capitals from sorting first: by plain bytes "Zeta" would come before
// "apple". Names differing in case alone compare as equal, so a stable sort keeps their order.
bool token_name_before(ByteView a, ByteView b) {
  auto fold = [](ByteView v) {
    std::string s = base::utf8_field_to_string(v);
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  return fold(a) < fold(b);
}

// Gathers a token's data from the token trees, its creating transaction and the balance files into
// one binary reply. `token_list_details` reads that reply by fixed offsets, so a change of layout
// must be made in both.
Bytes token_lookup(const LookupContext& ctx, std::string_view name) {
  const std::string wanted = normalized(name);
  if (wanted.empty()) return text("error: Token name required");
  auto tokens = ctx.chain.db.tree_for_reading(base::as_bytes(store::kTokensTree));
  auto origins = ctx.chain.db.tree_for_reading(base::as_bytes(store::kTokenOriginsTree));
  auto limits = ctx.chain.db.tree_for_reading(base::as_bytes(store::kTokenLimitsTree));
  if (!tokens || !origins || !limits) {
    const std::string& e = !tokens ? tokens.error() : (!origins ? origins.error() : limits.error());
    return text("error: Failed to open token trees: " + e);
  }
  auto key = find_key(*tokens, wanted);
  // A token known to the origins tree alone is still found; with no entry in the tokens tree its
  // supply stays 0.
  if (!key) key = find_key(*origins, wanted);
  if (!key) return text("error: Token not found");

  std::uint64_t supply = 0;
  if (auto v = tokens->get(*key); v && *v) {
    // Supply is either eight little-endian bytes or decimal text. Text must be digits to its very
    // end once trimmed: " 2500 " gives 2500, while "25x0" leaves the supply at 0.
    if ((*v)->size() == 8) {
      supply = base::load_le<std::uint64_t>((*v)->data());
    } else {
      const std::string t(base::trim_white_space(base::utf8_lossy(base::as_chars(**v))));
      std::uint64_t parsed = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
      if (ec == std::errc{} && p == t.data() + t.size() && !t.empty()) supply = parsed;
    }
  }

  auto origin = origin_text_of(*origins, *key);
  if (!origin) origin = scan_for_origin(ctx, wanted);
  if (!origin) return text("error: Token origin not found");
  const Bytes origin_hash = base::hex_decode(*origin).value_or(Bytes{});
  auto record = stored_record(ctx, origin_hash);
  // The test for an empty record must come before the kind byte is read or skipped.
  if (!record || record->empty()) return text("error: Token contract transaction not found");
  auto tx = chain::create_token_from_bytes(ByteView(*record).subspan(1));
  if ((*record)[0] != 3 || !tx) return text("error: Failed to parse token contract");

  const std::uint32_t holders = count_holders(ctx.chain, base::utf8_field_to_string(*key));

  if (origin_hash.size() != 32) return text("error: Failed to decode token origin");
  auto creator = chain::parse_short_address(tx->creator);
  if (!creator) return text("error: Failed to encode token creator");
  // The ticker must fill exactly 15 bytes, or every later field of the reply would shift.
  if (tx->ticker.size() != 15) return text("error: Invalid token lookup response size");

  std::uint8_t hard_limit = tx->hard_limit;
  // A stored limit entry overrides the flag from the creating transaction; without one the
  // transaction's flag stands.
  if (auto v = limits->get(*key); v && *v && !(*v)->empty()) hard_limit = (**v)[0];

  std::vector<Bytes> issued, burned;
  if (auto history = ctx.chain.db.tree_for_reading(base::as_bytes(store::kTokenHistoryTree))) {
    if (auto v = history->get(*key); v && *v) {
      const Bytes& all = **v;
      // The history value is a run of 32-byte hashes, and a shorter tail is ignored: 70 bytes give
      // two hashes. The creating transaction is skipped, kind 11 goes to issued and kind 10 to
      // burned, each in stored order.
      for (std::size_t at = 0; at + 32 <= all.size(); at += 32) {
        Bytes piece(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + 32));
        if (piece == origin_hash) continue;
        auto r = stored_record(ctx, piece);
        if (!r || r->empty()) continue;
        if ((*r)[0] == 11) issued.push_back(std::move(piece));
        else if ((*r)[0] == 10) burned.push_back(std::move(piece));
      }
    }
  }

  // Layout: ticker at 0, origin at 15, creator at 47, supply at 69, holders at 77, limit flag at
  // 81, issued count at 82, issued hashes from 86, then the burned count and its hashes.
  Bytes out;
  out.reserve(kTokenLookupFixedSize + 32 * (issued.size() + burned.size()));
  out.insert(out.end(), tx->ticker.begin(), tx->ticker.end());
  out.insert(out.end(), origin_hash.begin(), origin_hash.end());
  out.insert(out.end(), creator->begin(), creator->end());
  append_le64(out, supply);
  append_le32(out, holders);
  out.push_back(hard_limit);
  append_le32(out, static_cast<std::uint32_t>(issued.size()));
  for (const auto& h : issued) out.insert(out.end(), h.begin(), h.end());
  append_le32(out, static_cast<std::uint32_t>(burned.size()));
  for (const auto& h : burned) out.insert(out.end(), h.begin(), h.end());
  return out;
}

// Runs a full `token_lookup` for each listed token, balance directory walk included, so the work
// grows with tokens times holders. A token whose data fails a check is left out without failing
// the list.
Bytes token_list_details(const LookupContext& ctx) {
  const Bytes list = token_list(ctx);
  // An error text could happen to be a multiple of 79 bytes long, so its prefix is tested too. An
  // empty list passes and yields just a count of 0.
  if (list.size() % 79 != 0 || (list.size() >= 6 && std::string_view(base::as_chars(list)).starts_with("error:")))
    return text("error: Token list response had an unexpected byte length");
  std::vector<Bytes> records;
  for (std::size_t at = 0; at < list.size(); at += 79) {
    const std::string name(base::trim_white_space(base::utf8_field_to_string(ByteView(list).subspan(at, 15))));
    if (name.empty()) continue;
    const Bytes reply = token_lookup(ctx, name);
    if (reply.size() < 86 || std::string_view(base::as_chars(reply)).starts_with("error:")) continue;
    const std::uint32_t n = base::load_le<std::uint32_t>(reply.data() + 82);
    // With two issued hashes the burned count sits at 86 + 64 = 150 and its hashes start at 154.
    // Each length is checked before the read that depends on it.
    const std::size_t after_issued = 86 + 32 * static_cast<std::size_t>(n);
    if (reply.size() < after_issued + 4) continue;
    const std::uint32_t m = base::load_le<std::uint32_t>(reply.data() + after_issued);
    if (reply.size() - after_issued - 4 != 32 * static_cast<std::size_t>(m)) continue;

    const std::string wanted = normalized(name);
    std::uint64_t burned_total = 0;
    for (std::uint32_t i = 0; i < m; ++i) {
      auto r = stored_record(ctx, ByteView(reply).subspan(after_issued + 4 + 32 * i, 32));
      if (!r || r->empty() || (*r)[0] != 10) continue;
      auto burn = chain::burn_from_bytes(ByteView(*r).subspan(1));
      // Burns of a series item or of another coin do not count towards this token's total.
      if (!burn || burn->nft_series != 0 || normalized(burn->coin) != wanted) continue;
      // The room left is compared before adding, so the sum stops at UINT64_MAX instead of
      // wrapping.
      burned_total = burn->value > UINT64_MAX - burned_total ? UINT64_MAX : burned_total + burn->value;
    }
    // The creating transaction is read again because its time and number are not part of the
    // lookup reply.
    auto origin = stored_record(ctx, ByteView(reply).subspan(15, 32));
    if (!origin || origin->empty() || (*origin)[0] != 3) continue;
    auto created = chain::create_token_from_bytes(ByteView(*origin).subspan(1));
    if (!created) continue;

    // Each record is 102 bytes: 69 copied, 4 of time, 8 each of number, supply and burned total,
    // then 5 for holders and flag.
    Bytes rec(reply.begin(), reply.begin() + 69);  // name, origin, creator
    append_le32(rec, created->time);
    append_le64(rec, created->number);
    rec.insert(rec.end(), reply.begin() + 69, reply.begin() + 77);  // supply
    append_le64(rec, burned_total);
    rec.insert(rec.end(), reply.begin() + 77, reply.begin() + 82);  // holders, flag
    records.push_back(std::move(rec));
  }
  std::stable_sort(records.begin(), records.end(), [](const Bytes& a, const Bytes& b) {
    return token_name_before(ByteView(a).first(15), ByteView(b).first(15));
  });
  Bytes out;
  // The count is taken after the skips above, so it matches the records that follow and may be
  // lower than the number of listed tokens.
  append_le32(out, static_cast<std::uint32_t>(records.size()));
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

}  // namespace tarnwickfell::rpc
