// Storage lookups: values of a storage tree read into a JSON object, priced
// per byte, and the judgement of the payment of a paid lookup.
#include "rpc/storage_lookups.hpp"

#include "rpc/lookup_parts.hpp"

#include <algorithm>
#include <map>

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/storage_kinds.hpp"
#include "rpc/address_history.hpp"
#include "store/asset_ids.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace parts;

namespace json = base::json;

// Digits come out lowest first and are reversed at the end: 305 is collected as "503" and returned
// as "305". Zero has its own return because the loop would leave an empty string.
std::string u128_text(base::u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

// The length alone picks the form. One, two, four and eight bytes become little-endian JSON
// numbers, so 2c 01 reads as 0x012c, which is 300. Sixteen bytes become a decimal string, and
// other lengths, the empty value included, become lower-case hex.
json::Value storage_value_json(ByteView v) {
  switch (v.size()) {
    case 1: return json::Value(static_cast<std::uint64_t>(v[0]));
    case 2: return json::Value(static_cast<std::uint64_t>(base::load_le<std::uint16_t>(v.data())));
    case 4: return json::Value(static_cast<std::uint64_t>(base::load_le<std::uint32_t>(v.data())));
    case 8: return json::Value(base::load_le<std::uint64_t>(v.data()));
    case 16: return json::Value(u128_text(base::load_le<base::u128>(v.data())));
    default: return json::Value(base::hex_lower(v));
  }
}

std::string key_text(ByteView key) { return chain::trim_field_padding(base::utf8_lossy(base::as_chars(key))); }

// Folds A to Z and nothing else; other bytes must match exactly, whatever the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "base_NN": the base, or none.
std::optional<std::string> chunk_base(const std::string& key) {
  // The last underscore must be followed by exactly two digits. "notes_07" has its cut at 5 and a
  // size of 8, so 8 - 5 = 3 and the base is "notes"; "a_b_03" gives "a_b"; "notes_7" gives none.
  const auto cut = key.rfind('_');
  if (cut == std::string::npos || key.size() - cut != 3) return std::nullopt;
  if (!std::isdigit(static_cast<unsigned char>(key[cut + 1])) || !std::isdigit(static_cast<unsigned char>(key[cut + 2])))
    return std::nullopt;
  return key.substr(0, cut);
}

}  // namespace

bool OwnerPassLedger::take(const std::string& hash) {
  // The lock makes the test and the recording one step, so two requests with the same hash cannot
  // both get true.
  std::lock_guard g(m_);
  return used_.insert(hash).second;
}

std::string storage_error_json(std::string_view message) {
  json::Object o;
  o.set("error", json::Value(std::string(message)));
  return json::to_compact(json::Value(std::move(o)));
}

// Both commands run through this function, so the quote and the paid read apply the same checks
// and the same price formula. Nothing is written to the store, and the first failure ends the
// lookup with its text.
std::expected<StorageLookupResult, std::string> prepare_storage_lookup(const store::Store& db, ByteView key_hash,
                                                                       ByteView data_key, std::string_view address,
                                                                       const StorageLookupServices& services) {
  if (data_key.size() != 50) return std::unexpected(std::string("Storage data key must be 50 bytes."));
  if (!chain::address_is_valid(address)) return std::unexpected(std::string("Invalid lookup wallet address."));
  if (key_hash.size() != 32) return std::unexpected(std::string("Storage key must be 32 bytes."));
  auto index = db.tree_for_reading(base::as_bytes(store::kStorageKeyIndexTree));
  if (!index) return std::unexpected("Failed to open storage key index: " + index.error());
  auto present = index->contains(key_hash);
  if (!present) return std::unexpected("Failed to check storage key index: " + present.error());
  // The index is asked before the tree named by the hash is opened, so an unknown storage key gets
  // its own answer instead of an open error.
  if (!*present) return std::unexpected(std::string("Storage key does not exist."));
  const std::string name = key_text(data_key);
  auto tree = db.tree_for_reading(key_hash);
  if (!tree) return std::unexpected("Failed to open storage tree: " + tree.error());
  auto owner = chain::parse_short_address(address);
  if (!owner) return std::unexpected(std::string("Invalid storage lookup address."));
  // Tree keys start with the owner's address bytes, which confines both the scan and the single
  // reads to that owner's entries.
  const Bytes prefix(owner->begin(), owner->end());

  std::vector<std::pair<std::string, Bytes>> entries;
  // The name "all", in any letter case, asks for each entry of the owner. The scan drops the 22
  // address bytes from a key to get the entry's name.
  if (ascii_iequals(name, "all")) {
    auto r = tree->visit_prefix(prefix, store::Direction::Forward, [&](ByteView k, ByteView v) {
      entries.emplace_back(key_text(k.subspan(22)), Bytes(v.begin(), v.end()));
      return true;
    });
    if (!r) return std::unexpected("Failed to scan storage tree: " + r.error());
  } else {
    Bytes k = prefix;
    k.insert(k.end(), data_key.begin(), data_key.end());
    auto v = tree->get(k);
    if (!v) return std::unexpected("Failed to read storage value: " + v.error());
    if (*v) entries.emplace_back(name, std::move(**v));
    // A long text may be stored in pieces name_00, name_01 and so on. They are read up to name_19
    // and the first gap ends the run. Unlike the plain key above, a piece's key is the bare text
    // after the prefix, not filled up to 50 bytes.
    for (int i = 0; !name.empty() && i < 20; ++i) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02d", i);
      const std::string chunk = name + "_" + digits;
      Bytes ck = prefix;
      ck.insert(ck.end(), chunk.begin(), chunk.end());
      auto cv = tree->get(ck);
      if (!cv) return std::unexpected("Failed to read storage string value: " + cv.error());
      if (!*cv) break;
      entries.emplace_back(chunk, std::move(**cv));
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // The groups hold pointers into `entries`, so that vector must not grow or be reordered from
  // here until the pieces are joined.
  std::map<std::string, std::vector<const std::pair<std::string, Bytes>*>> groups;
  // A name_00 entry is what opens a group. The second pass then adds the pieces whose base has a
  // group; a name_03 without its name_00 creates none.
  for (const auto& e : entries)
    if (e.first.size() >= 3 && e.first.ends_with("_00")) groups[e.first.substr(0, e.first.size() - 3)];
  for (const auto& e : entries)
    if (auto base = chunk_base(e.first); base && groups.contains(*base)) groups[*base].push_back(&e);
  StorageLookupResult result;
  for (auto& [group, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string joined;
    // The first 64 bytes of each piece are left out of the joined text, so a piece of 64 bytes or
    // fewer adds nothing. The two-digit suffix makes text order the same as number order.
    for (const auto* m : members)
      if (m->second.size() > 64) joined += base::utf8_lossy(base::as_chars(ByteView(m->second).subspan(64)));
    result.data.set(group, json::Value(std::move(joined)));
  }
  for (const auto& e : entries) {
    // Pieces already joined under their base are not listed a second time.
    if (auto base = chunk_base(e.first); base && result.data.contains(*base)) continue;
    result.data.set(e.first, storage_value_json(e.second));
  }
  // The price covers the whole compact JSON text, names and punctuation included: {"a":7} is 7
  // bytes and costs 21 at a fee of 3. An empty result is still the two bytes {}.
  result.total_bytes = json::to_compact(json::Value(result.data)).size();
  result.fee_per_byte = services.fee_per_byte;
  // The division tests for overflow before multiplying, and a cost too large for 64 bits is held
  // at UINT64_MAX rather than wrapping to a small price. The zero test keeps the division from
  // dividing by zero.
  result.total_cost = result.fee_per_byte != 0 && result.total_bytes > UINT64_MAX / result.fee_per_byte
                          ? UINT64_MAX
                          : result.total_bytes * result.fee_per_byte;
  result.payment_address = services.node_wallet_address;
  return result;
}

Bytes storage_lookup_cost(const store::Store& db, const StorageLookupServices& services, ByteView key_hash,
                          ByteView data_key, std::string_view address) {
  auto r = prepare_storage_lookup(db, key_hash, data_key, address, services);
  if (!r) return text(storage_error_json(r.error()));
  auto pay_to = chain::parse_short_address(r->payment_address);
  if (!pay_to) return text(storage_error_json("Node payment address is invalid."));
  // The count field of the reply is 32 bits wide, so a larger total is refused before the cast
  // could cut it.
  if (r->total_bytes > UINT32_MAX) return text(storage_error_json("Storage lookup byte count is too large."));
  // Little-endian layout: byte count at 0, fee per byte at 4, total cost at 12, and the 22 address
  // bytes from 20 to 41.
  Bytes out(kStorageCostReplySize);
  base::store_le(out.data(), static_cast<std::uint32_t>(r->total_bytes));
  base::store_le(out.data() + 4, r->fee_per_byte);
  base::store_le(out.data() + 12, r->total_cost);
  std::copy(pay_to->begin(), pay_to->end(), out.begin() + 20);
  return out;
}

Bytes storage_lookup_paid(const store::Store& db, const StorageLookupServices& services, ByteView key_hash,
                          ByteView data_key, std::string_view address, std::uint8_t kind, ByteView body,
                          std::uint32_t now) {
  // The lookup is run afresh, so the payment is judged against the data as it stands now. If the
  // values have grown since a quote, the old amount may no longer suffice.
  auto r = prepare_storage_lookup(db, key_hash, data_key, address, services);
  if (!r) return text(storage_error_json(r.error()));
  // The answer is built before any payment is submitted, so no storage read can fail after the
  // transfer has gone out.
  const Bytes payload = text(json::to_compact(json::Value(r->data)));
  // With a fee of zero the payment is not looked at; neither its kind nor its body has to be
  // valid.
  if (r->total_cost == 0) return payload;
  auto fail = [](std::string_view m) { return text(storage_error_json(m)); };
  if (kind != 2) return fail("Storage lookup payment must be a transfer transaction.");
  auto tx = chain::transfer_from_bytes(body);
  if (!tx) return fail("Invalid storage lookup payment: " + tx.error());
  // Both sides are brought to canonical text before comparing. An address without such a form
  // gives no value, which the tests below treat as no match.
  const auto node = chain::canonical_address_text(services.node_wallet_address);
  const auto sender = chain::canonical_address_text(tx->sender);
  if (node && sender && *sender == *node) {
    // The signature is verified before the ledger is touched, so a forged transfer in the node's
    // name cannot use up a hash.
    const std::string hash = chain::transfer_tx_hash(*tx);
    if (!chain::verify_signature_hex(hash, tx->signature, services.node_wallet_public_hex))
      return fail("Node wallet storage lookup signature is invalid.");
    // The pass of the node's own wallet: a fresh transfer, once.
    const std::int64_t age = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(tx->time);
    // The signed difference lets a transfer's time lie ahead of the clock as well as behind it.
    // With now at 1000, a time of 1200 gives -200 and is fresh, while 600 gives 400 and is not.
    // Exactly 300 either way still counts.
    const bool fresh = age <= kOwnerPassWindowSeconds && -age <= kOwnerPassWindowSeconds;
    // `take` stands last so that a stale transfer is not recorded. A transfer that gets no pass is
    // not refused here; it goes on to the ordinary payment checks.
    if (fresh && services.owner_passes && services.owner_passes->take(hash)) return payload;
  }
  const auto receiver = chain::canonical_address_text(tx->receiver);
  if (!node || !receiver || *receiver != *node) return fail("Storage lookup payment receiver must be this node wallet.");
  if (!ascii_iequals(base::trim_white_space(tx->coin), base::trim_white_space(store::base_coin_ticker())))
    return fail("Storage lookup payment must use the base coin.");
  // Paying more than the cost is accepted.
  if (tx->value < r->total_cost) return fail("Storage lookup payment value is below the required cost.");
  if (!services.submitter) return fail("Storage lookup payment was not accepted: submission is not available");
  // Submission comes after all the checks above, so a payment they refuse is never handed on.
  const std::string answer = base::utf8_lossy(services.submitter->submit(kind, body));
  // Success is recognised by this phrase in the reply text, so it must stay in step with what the
  // submitter returns. Other replies are passed back inside the error.
  if (answer.find("successful_broadcast: true") != std::string::npos) return payload;
  return fail("Storage lookup payment was not accepted: " + answer);
}

}  // namespace tarnwickfell::rpc
