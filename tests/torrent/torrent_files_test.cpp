// Torrent files on disk: staged names, listing order, create-new staging keyed
// by the record's own bytes, the caps, pruning that spares canonical files,
// the canonical writer and the record built from a saved block file.
#include "torrent/torrent_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <fstream>

#include "support/temp_dir.hpp"
#include "torrent/torrent_system.hpp"

namespace tarnwickfell::torrent {
namespace {

namespace fs = std::filesystem;

const std::string kMiner = base::hex_lower(base::Bytes(20, 0xC1)) + ".vekt";

// Byte i is i * 13 + seed cut to 8 bits, so seed 1 gives 1, 14, 27 and on. Two seeds below 256
// differ at every position, which lets a test make distinct records just by changing the seed.
base::Bytes block_bytes(std::size_t size, std::uint8_t seed) {
  base::Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return b;
}

// Tests call this again with the same arguments instead of keeping the bytes, so the result must
// depend on nothing but size, seed and timestamp. The built torrent is dereferenced at once: pass
// only sizes that build_torrent accepts.
base::Bytes record_bytes(std::size_t size, std::uint8_t seed, std::uint32_t timestamp = 1'700'000'000) {
  auto t = chain::build_torrent(block_bytes(size, seed), kMiner, std::string(64, 'b'), std::string(64, 'a'), 7,
                                timestamp);
  return chain::torrent_to_bytes(*t);
}

// The temporary stream closes at the end of the statement, so the file is complete on return. The
// parent folder has to exist already. One byte of content is enough where a test depends on names
// alone.
void touch(const fs::path& p, std::string_view content = "x") { std::ofstream(p) << content; }

TEST(StagedNames, ParseHeightAndLabelOrNothing) {
  struct Case {
    std::string_view name;
    std::optional<StagedName> parsed;
  };
  // "17.torrent" has no label and is the shape of a canonical file, "17..torrent" has an empty
  // label, and 4294967296 is 2^32, one more than a 32-bit height can hold. The "torrent-3" form
  // still parses, with its number turned into the label "legacy-3".
  const Case cases[] = {
      {"17.00aa11bb22cc33dd44ee55ff66aa77bb.torrent", StagedName{17, "00aa11bb22cc33dd44ee55ff66aa77bb"}},
      {"17.torrent-3", StagedName{17, "legacy-3"}},
      {"17.x.torrent", StagedName{17, "x"}},
      {"17.torrent", std::nullopt},
      {"abc.x.torrent", std::nullopt},
      {"17..torrent", std::nullopt},
      {"17.torrent.tmp", std::nullopt},
      {"17.x.torrent.tmp-99", std::nullopt},
      {"4294967296.x.torrent", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_staged_torrent_name(c.name), c.parsed) << c.name;
}

TEST(StagingFolder, ListsByHeightThenLabelAndSkipsForeignFiles) {
  test::TempDir dir;
  TorrentFolder folder(dir.path());
  // The staging folder does not exist yet at this point; that counts as an empty listing, not as
  // an error.
  auto empty = folder.list_staged_torrents();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  fs::create_directories(folder.staging_dir_path());
  // Created out of order so that the sorting shows. "notes.txt" carries no height and "10.torrent"
  // no label, so three of the five files remain.
  for (const char* name : {"9.b.torrent", "9.a.torrent", "3.z.torrent", "notes.txt", "10.torrent"})
    touch(folder.staging_dir_path() / name);
  auto listed = folder.list_staged_torrents();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& [h, path] : *listed) names.push_back(std::to_string(h) + " " + path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"3 3.z.torrent", "9 9.a.torrent", "9 9.b.torrent"}));
  EXPECT_EQ(folder.staged_torrents_for_height(9)->size(), 2u);
}

// A listing kept for a settled folder gives way to any change made in the
// folder since, by this folder, a copy of it or another writer.
TEST(StagingFolder, AKeptListingSeesEveryLaterChangeOfTheFolder) {
  test::TempDir dir;
  TorrentFolder folder(dir.path());
  const TorrentFolder copy = folder;
  fs::create_directories(folder.staging_dir_path());
  const fs::path staging = folder.staging_dir_path();
  touch(staging / "4.a.torrent");
  touch(staging / "5.a.torrent");
  // The folder's last change a second back: its listing is kept.
  const auto settle = [&] {
    // utimensat takes the access time first and the modification time second; both get the same
    // stamp here. A failed ASSERT_EQ returns from the lambda only, so the test body would go on.
    timespec stamps[2];
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &stamps[0]), 0);
    stamps[0].tv_sec -= 1;
    stamps[1] = stamps[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, staging.c_str(), stamps, 0), 0);
  };
  const auto names = [](const TorrentFolder& f) {
    std::vector<std::string> out;
    auto listed = f.list_staged_torrents();
    EXPECT_TRUE(listed) << listed.error();
    if (listed)
      for (const auto& [h, path] : *listed) out.push_back(path.filename().string());
    return out;
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> after;
  };
  // The steps share one folder and build on each other, so their order matters: 4 and 5 are there
  // at the start, 6 is added, 4 removed, 7 staged by the copy, and pruning at 6 then takes 5 and 6
  // and leaves 7.
  const std::vector<Change> changes = {
      {"a file another writer adds", [&] { touch(staging / "6.a.torrent"); },
       {"4.a.torrent", "5.a.torrent", "6.a.torrent"}},
      {"a file another writer removes", [&] { fs::remove(staging / "4.a.torrent"); },
       {"5.a.torrent", "6.a.torrent"}},
      {"a record the copy stages", [&] { ASSERT_TRUE(copy.save_staged_torrent(record_bytes(2'500, 1), 7)); },
       {"5.a.torrent", "6.a.torrent", "7." + chain::piece_digest(record_bytes(2'500, 1)) + ".torrent"}},
      {"the copy's pruning", [&] { ASSERT_TRUE(copy.prune_staged_torrents(6)); },
       {"7." + chain::piece_digest(record_bytes(2'500, 1)) + ".torrent"}},
  };
  for (const auto& change : changes) {
    // Each earlier step gave the folder a fresh modification time, so it has to be set back again.
    // The first listing may then be kept and the second answered from it; without them the check
    // below would say nothing about a stale listing.
    settle();
    (void)names(folder);
    (void)names(folder);
    change.make();
    EXPECT_EQ(names(folder), change.after) << change.what;
  }
}

TEST(StagingFolder, StagesEachRecordOnceUnderItsOwnDigest) {
  test::TempDir dir;
  TorrentFolder folder(dir.path());
  const base::Bytes real = record_bytes(2'500, 1);
  auto first = folder.save_staged_torrent(real, 5);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename().string(), "5." + chain::piece_digest(real) + ".torrent");
  EXPECT_EQ(*folder.save_staged_torrent(real, 5), *first);
  EXPECT_EQ(*folder.read_staged_torrent(*first), real);

  // A record of the same block (same info hash) with other header values is
  // staged beside it instead of blocking it.
  const base::Bytes other = record_bytes(2'500, 1, 1'700'000'999);
  // The name comes from a digest over the whole record, so the other timestamp alone gives another
  // name; keyed by info hash, the two would compete for one file.
  auto second = folder.save_staged_torrent(other, 5);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(folder.staged_torrents_for_height(5)->size(), 2u);

  // A file squatting on a record's name with other bytes is a collision.
  const base::Bytes third = record_bytes(999, 2);
  // The name is the exact one the record would get, so the save finds it taken and has to compare
  // contents before it may treat the record as already staged.
  touch(folder.staging_dir_path() / ("5." + chain::piece_digest(third) + ".torrent"), "junk");
  auto collided = folder.save_staged_torrent(third, 5);
  ASSERT_FALSE(collided);
  EXPECT_TRUE(collided.error().starts_with("Staged torrent collision for height 5 info_hash ")) << collided.error();

  auto unparsable = folder.save_staged_torrent(base::Bytes(110, 0), 5);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error(), "Failed to parse staged torrent: Invalid Torrent Byte Count");
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(folder.staging_dir_path()))
    EXPECT_FALSE(e.path().filename().string().find(".tmp") != std::string::npos) << e.path();
}

TEST(StagingFolder, ARecordEqualToTheCanonicalFileIsNotStaged) {
  test::TempDir dir;
  TorrentFolder folder(dir.path());
  const base::Bytes record = record_bytes(999, 3);
  ASSERT_TRUE(folder.write_canonical_torrent(8, record));
  // The save succeeds but returns the canonical path, so a caller cannot take the result to lie in
  // the staging folder.
  EXPECT_EQ(*folder.save_staged_torrent(record, 8), folder.canonical_torrent_path(8));
  EXPECT_FALSE(fs::exists(folder.staging_dir_path() / ("8." + chain::piece_digest(record) + ".torrent")));
  EXPECT_FALSE(fs::exists(dir / "8.torrent.tmp"));
}

TEST(StagingFolder, CapsRecordsPerHeightAndInTotal) {
  test::TempDir dir;
  TorrentFolder folder(dir.path(), StagingLimits{.per_height = 2, .total = 3});
  // With limits of 2 and 3 each cap is met alone: the third record at height 4 fails while the
  // folder holds 2 of 3; one at height 5 then fills the folder, and height 6, which holds none,
  // can be refused by the total only.
  ASSERT_TRUE(folder.save_staged_torrent(record_bytes(999, 1), 4));
  ASSERT_TRUE(folder.save_staged_torrent(record_bytes(999, 2), 4));
  auto third = folder.save_staged_torrent(record_bytes(999, 3), 4);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "Too many staged torrents for height 4");
  ASSERT_TRUE(folder.save_staged_torrent(record_bytes(999, 4), 5));
  auto full = folder.save_staged_torrent(record_bytes(999, 5), 6);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Staging folder is full");
  // A record already staged is still found.
  EXPECT_TRUE(folder.save_staged_torrent(record_bytes(999, 1), 4));
}

TEST(StagingFolder, AtAFullCapTheClaimNamesTheFileThatGivesWay) {
  struct Case {
    const char* name;
    std::uint32_t height;  // of the new record; height 4 is full, the folder holds 3 of 3 after height 5
    bool fill_folder;
    // Picks from the competing files: 0 the first, 1 the second, -1 none, 9 a file not among them.
    int pick;
    std::optional<std::string> refusal;
    std::size_t competing;  // files offered to the claim
  } cases[] = {
      {"a full height, the first gives way", 4, false, 0, std::nullopt, 2},
      {"a full height, the claim names none", 4, false, -1, "Too many staged torrents for height 4", 2},
      {"a full height, a file of another height is never removed", 4, false, 9,
       "Too many staged torrents for height 4", 2},
      {"a full folder, one of any height gives way", 6, true, 1, std::nullopt, 3},
      {"a full folder, the claim names none", 6, true, -1, "Staging folder is full", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TorrentFolder folder(dir.path(), StagingLimits{.per_height = 2, .total = 3});
    ASSERT_TRUE(folder.save_staged_torrent(record_bytes(999, 1), 4));
    ASSERT_TRUE(folder.save_staged_torrent(record_bytes(999, 2), 4));
    if (c.fill_folder) {
      ASSERT_TRUE(folder.save_staged_torrent(record_bytes(999, 4), 5));
    }
    // Nothing creates this file, and it lies at height 7, so it is not among those offered.
    // Returning it shows that the answer is checked against the offered list.
    const fs::path stranger = dir / "staging" / "7.x.torrent";
    std::vector<fs::path> offered;
    StagingClaim claim;
    // Gets the files that compete for the full cap and names one to give way, or nullopt to accept
    // the refusal. `offered` keeps the list for the checks after the save.
    claim.evict = [&](const std::vector<fs::path>& competing) -> std::optional<fs::path> {
      offered = competing;
      if (c.pick < 0) return std::nullopt;
      if (c.pick == 9) return stranger;
      return competing.at(static_cast<std::size_t>(c.pick));
    };
    const auto before = *folder.list_staged_torrents();
    auto saved = folder.save_staged_torrent(record_bytes(999, 3), c.height, claim);
    // A full height offers its own 2 files, a full folder all 3 whatever their height. The count
    // is checked in refused cases as well, so the callback must have been asked there too.
    EXPECT_EQ(offered.size(), c.competing);
    if (c.refusal) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), *c.refusal);
      EXPECT_EQ(*folder.list_staged_torrents(), before);
    } else {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_TRUE(fs::exists(*saved));
      EXPECT_FALSE(fs::exists(offered.at(static_cast<std::size_t>(c.pick))));
      EXPECT_EQ(folder.list_staged_torrents()->size(), before.size());
    }
  }
}

TEST(StagingFolder, PruningRemovesStagedRecordsAtOrBelowTheHeightOnly) {
  test::TempDir dir;
  TorrentFolder folder(dir.path());
  // The three records have the same bytes; the height in front of the digest keeps their names
  // apart. Heights 10 and 11 lie on either side of the inclusive limit.
  for (std::uint32_t h : {0u, 10u, 11u}) ASSERT_TRUE(folder.save_staged_torrent(record_bytes(999, 9), h));
  ASSERT_TRUE(folder.write_canonical_torrent(10, record_bytes(999, 10)));
  // This name form has to be pruned too: it parses as height 7 with the label "legacy-2".
  touch(folder.staging_dir_path() / "7.torrent-2");
  ASSERT_TRUE(folder.prune_staged_torrents(10));
  std::vector<std::uint32_t> left;
  auto listed = folder.list_staged_torrents();
  ASSERT_TRUE(listed) << listed.error();
  for (const auto& [h, path] : *listed) left.push_back(h);
  EXPECT_EQ(left, (std::vector<std::uint32_t>{11}));
  EXPECT_TRUE(fs::exists(folder.canonical_torrent_path(10)));
}

TEST(LocalTorrent, LoadsTheCanonicalRecordOrSaysItIsMissing) {
  test::TempDir dir;
  TorrentFolder folder(dir.path());
  auto missing = folder.unpack_local_torrent(3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to load torrent");
  const base::Bytes record = record_bytes(2'500, 4);
  ASSERT_TRUE(folder.write_canonical_torrent(3, record));
  auto loaded = folder.unpack_local_torrent(3);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(chain::torrent_to_bytes(*loaded), record);
  EXPECT_EQ(*folder.torrent_file_matches(folder.canonical_torrent_path(3), record), true);
  EXPECT_EQ(*folder.torrent_file_matches(folder.canonical_torrent_path(3), record_bytes(2'500, 5)), false);
  // Height 4 was never written: a missing file is a plain false, not an error.
  EXPECT_EQ(*folder.torrent_file_matches(folder.canonical_torrent_path(4), record), false);
}

TEST(TorrentCreation, A999ByteBlockFileGivesA177ByteTorrentFile) {
  test::TempDir dir;
  TorrentSystem system(TorrentDeps(
      store::ChainState{*store::Store::open(dir / "db"), store::BlockFolder{dir / "blocks", "vekt"}, dir / "b"},
      dir / "torrents"));
  const base::Bytes block = block_bytes(999, 7);
  std::ofstream(dir / "12.vekt", std::ios::binary).write(reinterpret_cast<const char*>(block.data()), 999);
  auto t = system.create_torrent_metadata(dir / "12.vekt", kMiner, std::string(64, 'b'), std::string(64, 'a'), 9, 12,
                                          1'700'000'000);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->info.pieces.size(), 2u);
  EXPECT_EQ(fs::file_size(dir / "torrents" / "12.torrent"), 177u);
  EXPECT_EQ(test::read_file(dir / "torrents" / "12.torrent").size(), chain::torrent_to_bytes(*t).size());
  EXPECT_FALSE(fs::exists(dir / "torrents" / "12.torrent.tmp"));

  auto unreadable = system.create_torrent_metadata(dir / "missing.vekt", kMiner, "", "", 9, 13, 1);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Failed to read saved block file for torrent metadata: "));
}

TEST(TorrentCacheTable, AnnouncesARecordOnceUntilPruned) {
  TorrentCache cache;
  EXPECT_TRUE(cache.mark_announced("k", 4));
  EXPECT_FALSE(cache.mark_announced("k", 4));
  // Receiving and announcing are separate marks: a received record is known to contains(), yet its
  // first announcement still returns true.
  cache.record_received("r", 5);
  EXPECT_TRUE(cache.contains("r"));
  EXPECT_TRUE(cache.mark_announced("r", 5));  // received, then announced once
  EXPECT_FALSE(cache.mark_announced("r", 5));
  // Pruning includes the given height: "k" at 4 goes, "r" at 5 stays. With its entry gone, "k"
  // counts as new again below.
  cache.prune(4);
  EXPECT_FALSE(cache.contains("k"));
  EXPECT_TRUE(cache.contains("r"));
  EXPECT_TRUE(cache.mark_announced("k", 4));
}

}  // namespace
}  // namespace tarnwickfell::torrent
