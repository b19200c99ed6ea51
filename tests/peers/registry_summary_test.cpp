// The wallet registry's stored summary: after any recording, failed write or
// killed writer it equals a fresh walk of the entries, and a summary that is
// missing, of another layout or left behind by another writer is rebuilt.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "peers/wallet_enrollment.hpp"
#include "support/registry_entries.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::peers {
namespace {

// What the stored summary and the live registry say, against a walk.
void expect_summary_agrees(const store::Store& db, WalletRegistry* live, const std::string& what) {
  const auto walked = walk_registry_summary(db);
  ASSERT_TRUE(walked) << what;
  const auto stored = read_registry_summary(db);
  ASSERT_TRUE(stored) << what;
  // Two layers are checked: the outer result fails on a store error, the inner one is empty when a
  // summary is missing or not accepted.
  ASSERT_TRUE(*stored) << what << ": the stored summary was refused";
  EXPECT_TRUE(**stored == *walked) << what << ": the stored summary disagrees with a walk of the entries";
  RegistryDigests held{}, served{};
  for (std::size_t c = 0; c < kRegistryCells; ++c) {
    // Adds up the digests of kCellsPerBucket neighbouring cells into one bucket, as the registry
    // reports buckets while the summary keeps cells.
    held[c / kCellsPerBucket] += walked->cells[c].held_digest;
    served[c / kCellsPerBucket] += walked->cells[c].served_digest;
  }
  WalletRegistry reopened(db);
  // The live registry shows what its memory holds, the reopened one what the store gives back.
  // live may be null when the writer is gone, and then the reopened one is checked alone.
  for (WalletRegistry* r : {live, &reopened}) {
    if (!r) continue;
    EXPECT_EQ(*r->held_digests(), held) << what;
    EXPECT_EQ(*r->registry_digests(), served) << what;
    EXPECT_EQ(r->whole_sync_entries(), walked->served_entries) << what;
  }
}

// An entry is the address followed by the key. Both helpers return views into e, so e has to
// outlive them.
base::ByteView address_of(const base::Bytes& e) { return base::ByteView(e).first(kRegistryAddressSize); }
base::ByteView key_of(const base::Bytes& e) { return base::ByteView(e).subspan(kRegistryAddressSize); }

TEST(RegistrySummary, EveryRecordingOrFailedWriteLeavesTheStoredSummaryEqualToAWalk) {
  const auto made = test::made_registry_entries(12, 5);
  enum class Op { registered, synced, vouched, ruleless, unchanged, conflict };
  struct Case {
    const char* name;
    Op op;
    std::size_t entry;
    bool fails;  // the step's write transactions fail
  };
  const Case steps[] = {
      {"a registration", Op::registered, 0, false},
      {"a registration whose write fails", Op::registered, 1, true},
      {"the same registration again", Op::registered, 1, false},
      {"a synced entry (unvouched)", Op::synced, 2, false},
      {"a synced entry whose write fails", Op::synced, 3, true},
      {"a second synced entry", Op::synced, 4, false},
      {"an unvouched entry vouched for", Op::vouched, 2, false},
      {"a vouching whose write fails", Op::vouched, 4, true},
      {"the vouching again", Op::vouched, 4, false},
      {"an entry no rule admits", Op::ruleless, 5, false},
      {"an entry no rule admits, failing", Op::ruleless, 6, true},
      {"an entry held already", Op::unchanged, 0, false},
      {"another key for a held address", Op::conflict, 0, false},
  };
  test::TempDir dir;
  auto db = *store::Store::open(dir / "db");
  WalletRegistry registry(db);
  // Opening and completing a first sync makes the next intake a bounded one, which the assertion
  // below confirms. Entries recorded through it stay unvouched until vouch_for is called.
  auto first = registry.open_sync_intake("198.18.0.1");
  registry.sync_completed(first);
  auto intake = registry.open_sync_intake("198.18.0.2");
  ASSERT_TRUE(intake.bounded);
  expect_summary_agrees(db, &registry, "an empty registry");
  for (const auto& step : steps) {
    const base::Bytes& e = made[step.entry];
    // From here on the store's writes fail with this error. The hook is cleared before the summary
    // is compared, so the comparison and the next step work on a healthy store.
    if (step.fails) db.set_write_fault_hook([] { return std::optional<std::string>("disk full"); });
    // The unchanged and conflict steps check their outcome directly and leave this true, which
    // matches their rows, where no write is made to fail.
    bool wrote = true;
    switch (step.op) {
      case Op::registered:
        wrote = registry.record_registry_mapping(address_of(e), key_of(e)).has_value();
        break;
      case Op::synced:
        wrote = registry.record_synced_entry(address_of(e), key_of(e), intake).has_value();
        break;
      case Op::vouched:
        wrote = registry.vouch_for(address_of(e)).has_value();
        break;
      case Op::ruleless: {
        // Cuts the address to five bytes, which fits no address rule. The entry is still recorded,
        // so it counts as held but is not served.
        const base::Bytes short_address(address_of(e).begin(), address_of(e).begin() + 5);
        wrote = registry.record_registry_mapping(short_address, key_of(e)).has_value();
        break;
      }
      case Op::unchanged:
        EXPECT_EQ(registry.record_registry_mapping(address_of(e), key_of(e)), RegistryRecordOutcome::unchanged);
        break;
      case Op::conflict:
        // Pairs the address of entry 0 with the key of entry 7, which no step records. The first
        // key must stand.
        EXPECT_EQ(registry.record_registry_mapping(address_of(e), key_of(made[7])), RegistryRecordOutcome::conflict);
        break;
    }
    db.set_write_fault_hook({});
    EXPECT_EQ(wrote, !step.fails) << step.name;
    expect_summary_agrees(db, &registry, step.name);
  }
  EXPECT_TRUE(registry.is_unvouched(address_of(made[3])) == false) << "a failed synced write leaves no mark";
  EXPECT_FALSE(registry.is_unvouched(address_of(made[4])));
  // Served are entries 0 and 1 as registered and 2 and 4 once vouched for. Entry 3 was never
  // written, and the short address is held without being served.
  EXPECT_EQ(registry.whole_sync_entries(), 4u);
}

TEST(RegistrySummary, AWriterKilledAtAnyPointLeavesAStoredSummaryEqualToAWalk) {
  const auto made = test::made_registry_entries(600, 6);
  for (int round = 0; round < 3; ++round) {
    test::TempDir dir;
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    // The fork comes before either process opens the store, and the parent opens it only after the
    // child has been reaped.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Records, syncs and vouches for entries until it is killed.
      ::close(progress[0]);
      auto db = store::Store::open(dir / "db");
      // _exit skips the exit handlers that the child inherited from the test process with the
      // fork.
      if (!db) ::_exit(2);
      WalletRegistry registry(*db);
      auto first = registry.open_sync_intake("198.18.0.1");
      registry.sync_completed(first);
      auto intake = registry.open_sync_intake("198.18.0.2");
      // Runs until killed. The first 600 steps register every third entry and sync the others;
      // later steps go round the same entries and vouch for them.
      for (std::size_t i = 0;; ++i) {
        const base::Bytes& e = made[i % made.size()];
        if (i < made.size())
          (void)(i % 3 == 0 ? registry.record_registry_mapping(address_of(e), key_of(e))
                            : registry.record_synced_entry(address_of(e), key_of(e), intake));
        else
          (void)registry.vouch_for(address_of(e));
        // One byte after steps 0, 50, 100 and so on. It is sent when the step is done, so each
        // byte read proves that much work.
        if (i % 50 == 0 && ::write(progress[1], "x", 1) != 1) ::_exit(3);
      }
    }
    ::close(progress[1]);
    // Killed after a number of steps that differs from round to round.
    char byte;
    // Waits for 2, 7 or 12 bytes, meaning at least 51, 301 or 551 finished steps. The parent has
    // closed its own write end, so a child that dies early makes read return 0 and the test fails
    // without hanging.
    for (int seen = 0; seen < 2 + 5 * round; ++seen) ASSERT_EQ(::read(progress[0], &byte, 1), 1);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that left through _exit was not interrupted while writing, and the round would prove
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
    ::close(progress[0]);
    auto db = *store::Store::open(dir / "db");
    // With an empty registry the comparison below would hold trivially.
    ASSERT_GT(walk_registry_summary(db)->entries, 0u);
    expect_summary_agrees(db, nullptr, "after the writer was killed in round " + std::to_string(round));
  }
}

TEST(RegistrySummary, ASummaryMissingOfAnotherLayoutOrLeftBehindIsRebuiltByTheWalk) {
  const auto made = test::made_registry_entries(300, 9);
  const auto other = test::made_registry_entries(300, 10);
  struct Case {
    const char* name;
    std::function<void(const store::Store&)> spoil;
  };
  const Case cases[] = {
      {"no summary stored",
       [](const store::Store& db) { ASSERT_TRUE(db.drop_tree(base::as_bytes(kRegistrySummaryTree))); }},
      {"no layout record (a rebuild cut short)",
       [](const store::Store& db) {
         // Removes the layout record and leaves the cells in place; cells without it must not be
         // taken as a finished summary.
         ASSERT_TRUE(db.open_tree(kRegistrySummaryTree)->remove(base::as_bytes(std::string_view("layout"))));
       }},
      {"an older layout",
       [](const store::Store& db) {
         base::Bytes layout(12, 0);
         ASSERT_TRUE(db.open_tree(kRegistrySummaryTree)->insert(base::as_bytes(std::string_view("layout")), layout));
       }},
      {"a torn cell record",
       [](const store::Store& db) {
         // Stores a value of 7 bytes under a two-byte cell key, while the layout record stays as
         // it was. The damage has to be noticed in the cell itself.
         const std::uint8_t cell[2] = {0x12, 0x34};
         ASSERT_TRUE(db.open_tree(kRegistrySummaryTree)->insert(base::ByteView(cell, 2), base::Bytes(7, 1)));
       }},
      {"the registry filled anew by another writer",
       [&](const store::Store& db) {
         // Replaces the entries without going through WalletRegistry, so the summary stays
         // well-formed but describes the old ones. Both sets are made with 300 entries, so a count
         // alone would not give it away.
         ASSERT_TRUE(db.drop_tree(base::as_bytes(chain::kWalletRegistryTree)));
         auto tree = *db.open_tree(chain::kWalletRegistryTree);
         for (const auto& e : other) ASSERT_TRUE(tree.insert(address_of(e), key_of(e)));
       }},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto db = *store::Store::open(dir / "db");
    {
      // The inner scope ends this registry before the store is spoiled, so nothing it holds in
      // memory can help the one opened later.
      WalletRegistry registry(db);
      for (const auto& e : made) ASSERT_EQ(registry.record_registry_mapping(address_of(e), key_of(e)),
                                           RegistryRecordOutcome::recorded);
    }
    // A failed ASSERT inside spoil returns from that lambda only; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(c.spoil(db));
    EXPECT_FALSE(*read_registry_summary(db)) << c.name << ": taken as it stood";
    // The first use rebuilds and stores it.
    WalletRegistry reopened(db);
    // The first call makes reopened rebuild the summary from the entries. A further registry on
    // the same store must then arrive at the same digests.
    EXPECT_EQ(*reopened.held_digests(), *WalletRegistry(db).held_digests()) << c.name;
    expect_summary_agrees(db, &reopened, c.name);
  }
}

}  // namespace
}  // namespace tarnwickfell::peers
