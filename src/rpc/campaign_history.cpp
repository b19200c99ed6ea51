// Campaign history: pending marketing rows of the advertiser, then the
// campaign index newest first, sorted by time and height, totals and a page.
#include "rpc/campaign_history.hpp"

#include "rpc/lookup_parts.hpp"

#include <algorithm>
#include <set>

#include "base/bytes.hpp"
#include "chain/address.hpp"
#include "chain/kinds/marketing.hpp"
#include "rpc/address_history.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace parts;

// One row of the history before paging. Status 0 is a pending entry, whose height stays 0, and
// status 1 is one found through the campaign index.
struct CampaignEntry {
  std::uint8_t status = 0;
  Bytes hash;
  std::uint32_t height = 0;
  chain::MarketingTransaction tx;
};

// Cuts or pads with blanks to exactly `width` bytes, which keeps the entries at a fixed size.
// Width 6 turns "ab" into "ab" and four blanks. The cut counts bytes, not characters.
void put_text(Bytes& out, std::string_view s, std::size_t width) {
  std::string t(s.substr(0, std::min(s.size(), width)));
  t.resize(width, ' ');
  out.insert(out.end(), t.begin(), t.end());
}

// The query does not filter by campaign, because the number is taken from the decoded transaction,
// and it has no LIMIT, because the totals need every entry.
const std::string kPendingMarketing =
    "SELECT hash, original FROM marketing WHERE processed = false AND advertiser = $1 ORDER BY time DESC, id DESC";

}  // namespace

// Collects every matching entry, pending before confirmed, then sorts, sums and cuts out the page.
// Paging comes last so that the totals do not depend on skip and limit; a zero limit still returns
// the totals.
Bytes marketing_campaign_history(const LookupContext& ctx, ByteView advertiser, std::uint64_t campaign,
                                 std::uint32_t skip, std::uint32_t limit) {
  auto address = advertiser.size() == 22 ? chain::format_short_address(advertiser) : std::nullopt;
  if (!address) return text("error: Invalid advertiser address bytes");
  const std::uint32_t cap = std::min(limit, kHistoryPageCap);
  if (!ctx.mempool) return text("error: Failed to connect to mempool database: DB not initialized");
  auto rows = ctx.mempool->query_with_reconnect(kPendingMarketing, {mempool::Param::text(*address)});
  if (!rows) return text("error: Failed to query pending marketing records: " + rows.error().text);
  std::vector<CampaignEntry> entries;
  std::set<Bytes> seen;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto original = rows->bytes(i, 1);
    // Kind byte 5 marks a marketing record, and the decoder takes the bytes after it. Pending rows
    // that do not decode are skipped, whereas an indexed one that does not decode fails the reply
    // further down.
    if (!original || original->empty() || (*original)[0] != 5) continue;
    auto tx = chain::marketing_from_bytes(ByteView(*original).subspan(1));
    if (!tx || tx->campaign != campaign) continue;
    auto hash = base::hex_decode(rows->text(i, 0).value_or(""));
    if (!hash || hash->size() != 32) continue;
    // The set takes its copy before the hash is moved into the entry; the other order would store
    // a moved-from value.
    seen.insert(*hash);
    entries.push_back({0, std::move(*hash), 0, std::move(*tx)});
  }
  auto index = ctx.chain.db.tree_for_reading(base::as_bytes(store::kMarketingCampaignIndexTree));
  if (!index) return text("error: Failed to open marketing campaign index: " + index.error());
  Bytes prefix(advertiser.begin(), advertiser.end());
  // The campaign number is appended with its highest byte first, so 258 ends in 01 02. With the 22
  // address bytes this makes a 30-byte prefix that selects one campaign of one advertiser.
  for (int i = 7; i >= 0; --i) prefix.push_back(static_cast<std::uint8_t>(campaign >> (8 * i)));
  const auto [lower, upper] = index_prefix_bounds(prefix);
  std::optional<std::string> failure;
  auto walked = index->visit_range(lower, upper ? std::optional<ByteView>(*upper) : std::nullopt,
                                   store::Direction::Backward, [&](ByteView, ByteView value) {
                                     if (value.size() != 32) return true;
                                     Bytes id(value.begin(), value.end());
                                     // A transaction already listed as pending is not added again,
                                     // so it is counted once in the totals and keeps status 0.
                                     if (!seen.insert(id).second) return true;
                                     auto found = find_transaction(ctx, id);
                                     // The visitor can only stop the walk, not return an error. It
                                     // therefore leaves the text in `failure`, which is checked
                                     // after the walk, since a stopped walk does not itself report
                                     // that text.
                                     if (!found) return failure = found.error(), false;
                                     if (found->record.empty() || found->record[0] != 5) return true;
                                     auto tx = chain::marketing_from_bytes(ByteView(found->record).subspan(1));
                                     if (!tx) return failure = "error: Failed to decode marketing transaction: " + tx.error(), false;
                                     if (tx->campaign == campaign)
                                       entries.push_back({1, std::move(id), found->height, std::move(*tx)});
                                     return true;
                                   });
  if (!walked) return text("error: Failed to read marketing campaign index: " + walked.error());
  if (failure) return text(*failure);
  // Newest first; at equal times the greater height wins, so confirmed entries above height 0 come
  // before pending ones. Full ties keep the order of collection.
  std::stable_sort(entries.begin(), entries.end(), [](const CampaignEntry& a, const CampaignEntry& b) {
    if (a.tx.time != b.tx.time) return a.tx.time > b.tx.time;
    return a.height > b.height;
  });
  std::uint64_t impressions = 0, clicks = 0, impression_value = 0, click_value = 0;
  for (const auto& e : entries) {
    impressions = sat_add(impressions, e.tx.impression);
    clicks = sat_add(clicks, e.tx.click);
    // One factor is widened to 64 bits first, so the product is not computed in a narrower type. 3
    // impressions at a value of 250 add 750.
    impression_value = sat_add(impression_value, std::uint64_t{e.tx.impression} * e.tx.impression_value);
    click_value = sat_add(click_value, std::uint64_t{e.tx.click} * e.tx.click_value);
  }
  Bytes out;
  // This counts all entries of the campaign, not those on the page. Five 8-byte totals and the
  // 4-byte page count make the 44 bytes of the header.
  append_le<std::uint64_t>(out, entries.size());
  append_le(out, impressions);
  append_le(out, clicks);
  append_le(out, impression_value);
  append_le(out, click_value);
  // Clamping the start to the number of entries keeps the subtraction below from wrapping. With 5
  // entries, skip 3 and cap 10 the page holds 2; with skip 9 it holds none.
  const std::size_t first = std::min<std::size_t>(skip, entries.size());
  const std::size_t count = std::min<std::size_t>(cap, entries.size() - first);
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(count));
  for (std::size_t i = first; i < first + count; ++i) {
    const auto& e = entries[i];
    out.push_back(e.status);
    out.insert(out.end(), e.hash.begin(), e.hash.end());
    append_le(out, e.height);
    append_le(out, e.tx.time);
    append_le(out, e.tx.campaign);
    put_text(out, e.tx.ad_type, 6);
    put_text(out, e.tx.keyword, 40);
    put_text(out, e.tx.displayed, 100);
    out.push_back(e.tx.impression);
    out.push_back(e.tx.click);
    append_le(out, e.tx.impression_value);
    append_le(out, e.tx.click_value);
  }
  return out;
}

}  // namespace tarnwickfell::rpc
