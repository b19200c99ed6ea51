// The wallet registry's buckets, digests and pages: the page replies no node
// serves, the digests a registry keeps while it records, the pages that walk
// a range, and the bounds on what a sync and a registration source may add.
#include <gtest/gtest.h>

#include "chain/crypto/skein.hpp"
#include "peers/wallet_enrollment.hpp"
#include "store/chain_trees.hpp"
#include "support/registry_entries.hpp"
#include "support/temp_dir.hpp"
#include "verify/fixture.hpp"

namespace tarnwickfell::peers {
namespace {

using verify::testing::shared_key;

// Builds a page payload as it travels: one leading byte that says whether more follows, then the
// entries back to back with no count and no separators. The reader has to get the number of
// entries from the length, which is why one byte too few makes a page torn.
base::Bytes page_of(std::uint8_t more, const std::vector<base::Bytes>& entries) {
  base::Bytes out{more};
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

TEST(RegistryPages, RepliesNoNodeServesAreFound) {
  // The entries come in ascending address order, so made[0] is the lowest and made.back() the
  // highest. The cases below depend on that order.
  const auto made = test::made_registry_entries(40, 1);
  // The first entry's cell, and an entry of a later cell.
  const std::size_t cell = registry_cell(made[0]);
  const base::Bytes& later = made.back();
  // The case "past the last cell" proves something only if this entry lies beyond the one cell
  // that `asked` covers, so the made entries are checked for it first.
  ASSERT_GT(registry_cell(later), cell);
  // The three fields are the first address wanted, the last cell wanted and the most entries to
  // send. This request covers a single cell and takes at most 2 entries; `wide` covers every cell
  // and takes at most 3.
  RegistryPageRequest asked{cell_first_address(cell), static_cast<std::uint16_t>(cell), 2};
  RegistryPageRequest wide{cell_first_address(0), static_cast<std::uint16_t>(kRegistryCells - 1), 3};
  RegistryPageRequest after_first = asked;
  std::copy_n(made[0].begin(), kRegistryAddressSize, after_first.start.begin());
  // The start moves one step beyond made[0], the closest it can be while still excluding that
  // entry. A check that let the start slip by one would accept made[0] here.
  after_first.start = *next_address(after_first.start);
  struct Case {
    const char* name;
    base::Bytes payload;
    // A reference, so each case reads one of the three requests above, which have to outlive the
    // table.
    const RegistryPageRequest& request;
    bool served;
  };
  // The bounds are tried from both sides. Against `wide`, 3 entries with the more byte set are a
  // full page and pass, 4 entries are too many, and 1 entry with the more byte set is refused
  // because a node stops early only when nothing follows. The more byte may be 0 or 1, and
  // addresses must strictly ascend, so an entry repeated fails just as a descending pair does.
  const Case cases[] = {
      {"an empty page", page_of(0, {}), asked, true},
      {"one entry", page_of(0, {made[0]}), asked, true},
      {"two in order across buckets", page_of(0, {made[0], later}), wide, true},
      {"a full page with more", page_of(1, {made[0], made[1], later}), wide, true},
      {"no more byte", base::Bytes{}, asked, false},
      {"more byte 2", page_of(2, {}), asked, false},
      {"a torn entry", [&] { auto p = page_of(0, {made[0]}); p.pop_back(); return p; }(), asked, false},
      {"more entries than asked", page_of(0, {made[0], made[1], made[2], later}), wide, false},
      {"more after a page that is not full", page_of(1, {made[0]}), wide, false},
      {"descending", page_of(0, {later, made[0]}), wide, false},
      {"one entry twice", page_of(0, {made[0], made[0]}), wide, false},
      {"past the last cell", page_of(0, {later}), asked, false},
      {"before the start", page_of(0, {made[0]}), after_first, false},
  };
  // A page is one a node could serve exactly when registry_page_fault returns nothing, hence the
  // negation before comparing with `served`.
  for (const auto& c : cases)
    EXPECT_EQ(!registry_page_fault(c.payload, c.request).has_value(), c.served) << c.name;
}

TEST(RegistryPages, BucketsRequestsAndAddressSteps) {
  // Cells 63 and 64 lie on either side of a bucket border: 63 / 64 is bucket 0 and 64 / 64 is
  // bucket 1. The first and last cells check the ends of the range.
  for (std::size_t c : {std::size_t{0}, std::size_t{63}, std::size_t{64}, kRegistryCells - 1}) {
    EXPECT_EQ(registry_cell(cell_first_address(c)), c);
    EXPECT_EQ(registry_bucket(cell_first_address(c)), c / kCellsPerBucket) << "a bucket holds 64 cells";
  }
  for (std::size_t b : {std::size_t{0}, std::size_t{1}, std::size_t{513}, kRegistryBuckets - 1}) {
    EXPECT_EQ(registry_bucket(bucket_first_address(b)), b);
    auto before = bucket_first_address(b);
    if (b != 0) {
      // The last address of the bucket before is one step short of this one.
      RegistryAddress last = bucket_first_address(b - 1);
      // A bucket fixes the first ten bits of an address, so its last address has the low six bits
      // of byte 1 and all later bytes set. For b = 1, byte 1 becomes 0x3F followed by 0xFF bytes,
      // and one step carries through them to 0x40, the start of bucket 1.
      last[1] |= 0x3F;
      std::fill(last.begin() + 2, last.end(), 0xFF);
      EXPECT_EQ(next_address(last), before) << b;
    }
  }
  RegistryAddress top;
  top.fill(0xFF);
  EXPECT_FALSE(next_address(top)) << "nothing follows the last address";
  // Requests out of range are no requests.
  for (auto [most, ok] : {std::pair{1, true}, {1024, true}, {0, false}, {1025, false}}) {
    // Only the number of entries varies here: 1 and 1024 are the ends of the allowed range, 0 and
    // 1025 lie just outside it. The encoder writes them all, and it is decoding that refuses.
    const RegistryPageRequest r{{}, 65'535, static_cast<std::uint16_t>(most)};
    EXPECT_EQ(decode_page_request(encode_page_request(r)).has_value(), ok) << most;
  }
  RegistryDigests a{}, b{};
  for (std::size_t i : {3, 4, 5, 9, 1023}) b[i] = 1;
  // Runs are half open: indexes 3, 4 and 5 give {3, 6}. The run at 1023 checks that one still open
  // when the array ends is closed at 1024 and not lost.
  const std::vector<std::pair<std::size_t, std::size_t>> runs{{3, 6}, {9, 10}, {1023, 1024}};
  EXPECT_EQ(differing_runs(a, b), runs);
  EXPECT_TRUE(differing_runs(a, a).empty());
}

TEST(RegistryPages, RunsOfCellsSpanWhatThePeerReportsEmptyAndBucketsThisNodeLacks) {
  // Buckets 0-3 settled by their digests alone (mine, theirs); bucket 4 by its cells.
  struct Case {
    // Each pair holds this node's digest and then the peer's, and 0 means that side holds nothing
    // there. The expected CellRuns include both their ends, unlike the half-open runs of
    // differing_runs, so bucket 1 alone is {64, 127}.
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> buckets;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cells;  // of the bucket after those
    std::vector<CellRun> runs;
  };
  const std::size_t b1 = kCellsPerBucket, b2 = 2 * kCellsPerBucket, b4 = 4 * kCellsPerBucket;
  // A place the peer reports empty has nothing to fetch, but it does not end a run, as one longer
  // request costs less than two. Only equal digests that are not 0 end it. With b4 = 256, the
  // fourth case opens at cell 256, passes the empty 257 and 258, takes 259, stops at the equal 260
  // and starts again at 261, giving {256, 259} and {261, 261}.
  const Case cases[] = {
      {"a bucket this node lacks", {{0, 0}, {0, 7}}, {}, {{b1, b2 - 1}}},
      {"buckets the peer reports empty join two it has", {{0, 7}, {0, 0}, {5, 0}, {0, 8}}, {},
       {{0, 4 * kCellsPerBucket - 1}}},
      {"a bucket both hold alike ends the run", {{0, 7}, {3, 3}, {0, 8}}, {}, {{0, b1 - 1}, {b2, 3 * b1 - 1}}},
      {"empty cells of the peer do not split the cells that differ", {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
       {{1, 2}, {0, 0}, {4, 0}, {0, 5}, {6, 6}, {0, 3}}, {{b4, b4 + 3}, {b4 + 5, b4 + 5}}},
      {"a run goes on from a bucket into the differing cells of the next", {{0, 0}, {0, 0}, {0, 0}, {0, 9}},
       {{0, 0}, {2, 1}, {6, 6}}, {{3 * b1, b4 + 1}}},
      {"registries alike fetch nothing", {{4, 4}, {0, 0}, {9, 9}, {1, 1}}, {{2, 2}}, {}},
  };
  for (const auto& c : cases) {
    // The planner carries an open run from one call to the next, so each case needs a new one, fed
    // in ascending order: whole buckets first, then the cells of the bucket after them.
    CellRunPlanner planner;
    std::vector<CellRun> runs;
    for (std::size_t b = 0; b < c.buckets.size(); ++b) {
      // Guards the table itself: a bucket where both digests are set and differ can't be settled
      // whole and would have to be given cell by cell.
      ASSERT_FALSE(CellRunPlanner::needs_cells(c.buckets[b].first, c.buckets[b].second)) << c.name;
      // A call hands back a run only once its end is known, so most calls return nothing and
      // finish() has to be asked for the run still open at the end.
      if (auto run = planner.bucket(b, c.buckets[b].first, c.buckets[b].second)) runs.push_back(*run);
    }
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      if (auto run = planner.cell(b4 + i, c.cells[i].first, c.cells[i].second)) runs.push_back(*run);
    if (auto run = planner.finish()) runs.push_back(*run);
    EXPECT_EQ(runs, c.runs) << c.name;
  }
  EXPECT_TRUE(CellRunPlanner::needs_cells(1, 2)) << "both hold entries there and differ";
}

// Members are built in this order and destroyed in reverse, so the registry goes before the store
// it uses, and the store before its directory.
struct Registry {
  test::TempDir dir;
  store::Store db = *store::Store::open(dir / "db");
  WalletRegistry wallets;
  explicit Registry(std::size_t intake = kSyncIntakePerPeerHour) : wallets(db, kRegistryEntryBound, intake) {}
  void record(const std::vector<base::Bytes>& entries) {
    // An entry is a 22-byte address followed by the public key, and the registry takes the two
    // apart. A failed ASSERT_EQ leaves this helper only; the calling test goes on.
    for (const auto& e : entries)
      ASSERT_EQ(wallets.record_registry_mapping(base::ByteView(e).first(22), base::ByteView(e).subspan(22)),
                RegistryRecordOutcome::recorded);
  }
};

// Every served entry in order, read a page of `most` at a time.
std::vector<base::Bytes> walk_pages(WalletRegistry& wallets, std::uint16_t most, std::size_t& pages) {
  std::vector<base::Bytes> out;
  RegistryPageRequest request{cell_first_address(0), static_cast<std::uint16_t>(kRegistryCells - 1), most};
  for (pages = 1;; ++pages) {
    const base::Bytes page = wallets.registry_page(request);
    // Each page is held to the request that asked for it, so the walk also proves that served
    // pages pass the check a fetching node makes.
    EXPECT_FALSE(registry_page_fault(page, request));
    for (std::size_t i = 0; i < page_entries(page); ++i)
      out.emplace_back(page.begin() + 1 + i * kRegistryEntrySize, page.begin() + 1 + (i + 1) * kRegistryEntrySize);
    if (!page_has_more(page)) return out;
    // A page that says more is a full one, so out.back() is its last entry. The next request
    // starts one step beyond that address, since starting at it would send the same entry again.
    request.start = *next_address(base::ByteView(out.back()).first(22));
  }
}

TEST(WalletRegistrySync, DigestsFollowTheRecordingsAndPagesWalkTheWholeRegistry) {
  auto entries = test::made_registry_entries(2'500, 7);
  Registry ordered, reversed;
  ordered.record(entries);
  std::vector<base::Bytes> backwards(entries.rbegin(), entries.rend());
  reversed.record(backwards);
  EXPECT_EQ(*ordered.wallets.registry_digests(), *reversed.wallets.registry_digests())
      << "the order of recording changes no digest";
  // A registry opened anew reads the same digests from the tree.
  WalletRegistry reopened(ordered.db);
  EXPECT_EQ(*reopened.registry_digests(), *ordered.wallets.registry_digests());
  // One entry more changes its bucket's digest and its cell's alone.
  auto extra = test::made_registry_entries(1, 8);
  reversed.record(extra);
  const std::size_t bucket = registry_bucket(extra[0]);
  // cell_digests is indexed within one bucket, so the cell's number in the whole registry is
  // reduced to 0-63.
  const std::size_t cell = registry_cell(extra[0]) % kCellsPerBucket;
  using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(differing_runs(*ordered.wallets.registry_digests(), *reversed.wallets.registry_digests()),
            (Runs{{bucket, bucket + 1}}));
  EXPECT_EQ(differing_runs(*ordered.wallets.cell_digests(bucket), *reversed.wallets.cell_digests(bucket)),
            (Runs{{cell, cell + 1}}));
  // An entry that fails the key rule is neither served nor digested.
  auto tree = *ordered.db.open_tree(chain::kWalletRegistryTree);
  // Written straight into the tree, past the registry's own checks, because recording is not the
  // way such a key could get in. The walks below must still return exactly the 2,500 entries.
  ASSERT_TRUE(tree.insert(base::as_bytes(std::string_view("short")), base::ByteView(entries[0]).subspan(22)));
  std::size_t pages = 0;
  EXPECT_EQ(walk_pages(ordered.wallets, 1'000, pages), entries);
  // 2,500 entries at 1,000 a page make pages of 1,000, 1,000 and 500. At 1,250 a page the second
  // is full and also the last, and a server that took a full page to mean more would cause a
  // third, empty one.
  EXPECT_EQ(pages, 3u);
  EXPECT_EQ(walk_pages(ordered.wallets, 1'250, pages), entries);
  EXPECT_EQ(pages, 2u) << "a full last page says no more: nothing served follows it";
}

TEST(WalletRegistrySync, ASyncBeyondTheFirstAddsABoundedNumberOfUnvouchedEntries) {
  Registry r(5);
  const auto entries = test::made_registry_entries(7, 3);
  auto first = r.wallets.open_sync_intake("198.18.0.7");
  EXPECT_FALSE(first.bounded) << "an empty registry takes its first sync whole";
  // It is completing a sync that ends the unbounded phase, not holding entries: nothing was
  // recorded here, yet the next intake is bounded.
  r.wallets.sync_completed(first);
  auto later = r.wallets.open_sync_intake("198.18.0.7");
  ASSERT_TRUE(later.bounded);
  std::size_t recorded = 0;
  for (const auto& e : entries) {
    // An entry over the allowance is not an error. The call still yields an outcome, just not
    // `recorded`, and the intake counts it: of 7 entries, 5 are recorded and 2 refused.
    auto outcome = r.wallets.record_synced_entry(base::ByteView(e).first(22), base::ByteView(e).subspan(22), later);
    recorded += *outcome == RegistryRecordOutcome::recorded;
  }
  EXPECT_EQ(recorded, 5u);
  EXPECT_EQ(later.refused, 2u);
  auto other = r.wallets.open_sync_intake("198.18.0.8");
  // entries[6] was refused to the first peer and so is not held yet, which lets it count as newly
  // recorded here.
  EXPECT_EQ(r.wallets.record_synced_entry(base::ByteView(entries[6]).first(22), base::ByteView(entries[6]).subspan(22),
                                          other),
            RegistryRecordOutcome::recorded)
      << "another peer has an allowance of its own";
  // What a bounded sync brought in is held, looked up, but served to nobody.
  EXPECT_TRUE(r.wallets.holds_own_key(base::ByteView(entries[0]).first(22)));
  // Two sets of digests are kept: registry_digests covers only what is served to others,
  // held_digests also covers unvouched entries.
  EXPECT_EQ(*r.wallets.registry_digests(), RegistryDigests{});
  EXPECT_NE(*r.wallets.held_digests(), RegistryDigests{});
  EXPECT_TRUE(r.wallets.registry_payload().empty());
  std::size_t pages = 0;
  EXPECT_TRUE(walk_pages(r.wallets, 10, pages).empty());
  // A signed registration vouches for its entry, which is served from then on
  // (also after a restart).
  const auto& k = shared_key(3);
  const auto a = *chain::short_address_from_public_key(k.public_key);
  auto intake = r.wallets.open_sync_intake("198.18.0.9");
  // The entry first arrives unvouched through a sync, so the registration below has to change the
  // standing of an entry already held instead of adding one.
  ASSERT_EQ(r.wallets.record_synced_entry(base::ByteView(a), k.public_key, intake), RegistryRecordOutcome::recorded);
  const std::string sig = chain::sign_with_wallet_key(
      chain::crypto::skein_hex(registration_message(base::ByteView(a), k.public_key)),
      base::hex_lower(base::ByteView(k.private_key)));
  EXPECT_TRUE(wallet_register(r.wallets, base::ByteView(a), k.public_key, sig).accepted);
  WalletRegistry reopened(r.db);
  for (WalletRegistry* w : {&r.wallets, &reopened}) {
    // Seven entries are held by now, six of them unvouched, so the payload is exactly one entry
    // long. The reopened registry gives the same answer, so the standing is kept in the store and
    // not only in memory.
    EXPECT_EQ(w->registry_payload().size(), kRegistryEntrySize);
    EXPECT_TRUE(w->is_unvouched(base::ByteView(entries[0]).first(22)));
    EXPECT_FALSE(w->is_unvouched(base::ByteView(a)));
  }
}

// A registry of 4 genuine places and 3 unvouched ones: made-up entries a
// sync pushes fill their own places only, and genuine ones still fill theirs.
TEST(WalletRegistrySync, UnvouchedEntriesHaveABoundOfTheirOwn) {
  test::TempDir dir;
  store::Store db = *store::Store::open(dir / "db");
  WalletRegistry wallets(db, 4, kSyncIntakePerPeerHour, 3);
  const auto made_up = test::made_registry_entries(5, 61);
  const auto genuine = test::made_registry_entries(5, 62);
  auto intake = wallets.open_sync_intake("198.18.0.7");
  wallets.sync_completed(intake);  // the first sync is over: what follows is unvouched
  // The intake opened before the first sync completed was unbounded, so a new one is needed for
  // entries to count as unvouched.
  intake = wallets.open_sync_intake("198.18.0.7");
  std::vector<RegistryRecordOutcome> pushed, registered;
  for (const auto& e : made_up)
    pushed.push_back(*wallets.record_synced_entry(base::ByteView(e).first(22), base::ByteView(e).subspan(22), intake));
  for (const auto& e : genuine)
    registered.push_back(*wallets.record_registry_mapping(base::ByteView(e).first(22), base::ByteView(e).subspan(22)));
  using O = RegistryRecordOutcome;
  // The fourth made-up entry finds its 3 places taken and gets `full`. The genuine entries still
  // fill all 4 of theirs, although 7 entries are then held in total.
  EXPECT_EQ(pushed, (std::vector<O>{O::recorded, O::recorded, O::recorded, O::full, O::full}));
  EXPECT_EQ(registered, (std::vector<O>{O::recorded, O::recorded, O::recorded, O::recorded, O::full}));
}

TEST(WalletRegistrySync, NewRegistrationsAreCountedPerSource) {
  Registry r;
  const auto& k = shared_key(4);
  const auto a = *chain::short_address_from_public_key(k.public_key);
  const std::string sig = chain::sign_with_wallet_key(
      chain::crypto::skein_hex(registration_message(base::ByteView(a), k.public_key)),
      base::hex_lower(base::ByteView(k.private_key)));
  // Uses up the whole hourly count of this source, so the valid registration that follows can be
  // refused for no reason but the bound.
  for (std::size_t i = 0; i < kRegistrationsPerClientHour; ++i) ASSERT_TRUE(r.wallets.take_registration("198.18.0.5", true));
  auto tool = wallet_register(r.wallets, base::ByteView(a), k.public_key, sig, RegistrationSource{"198.18.0.5", true});
  EXPECT_FALSE(tool.accepted);
  EXPECT_TRUE(tool.over_bound);
  EXPECT_EQ(tool.refusal, kRegistrationsBoundText);
  // The tools' count is not the peers' one, and another source has its own.
  auto peer = wallet_register(r.wallets, base::ByteView(a), k.public_key, sig, RegistrationSource{"198.18.0.5", false});
  EXPECT_TRUE(peer.recorded);
  // The same source and kind that were refused above. This passes only because the peer's
  // registration has recorded the wallet in between, so the order of these calls matters.
  auto again = wallet_register(r.wallets, base::ByteView(a), k.public_key, sig, RegistrationSource{"198.18.0.5", true});
  EXPECT_TRUE(again.accepted) << "a wallet already held costs no registration";
}

TEST(WalletRegistrySync, HourlyAllowanceOpensAnewEachHour) {
  HourlyAllowance allowance(2);
  struct Step {
    const char* source;
    std::uint64_t now;
    bool taken;
  };
  // The hour runs from a source's first take, not from the clock's hour: "a" starts at 1,000, so
  // 4,599 is still inside and 4,600 opens a new one. The count then starts from zero, which is why
  // two takes at 4,600 both pass although the one at 1,001 is less than an hour old. A time before
  // the start, as at 10, also opens a new hour, so a clock set back locks nobody out.
  const Step steps[] = {{"a", 1'000, true},  {"a", 1'001, true},  {"a", 4'599, false}, {"b", 4'599, true},
                        {"a", 4'600, true},  {"a", 4'600, true},  {"a", 4'601, false}, {"a", 10, true}};
  for (const auto& s : steps) EXPECT_EQ(allowance.take(s.source, s.now), s.taken) << s.source << " at " << s.now;
}

}  // namespace
}  // namespace tarnwickfell::peers
