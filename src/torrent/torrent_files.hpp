// Torrent files on disk: the canonical record of each saved block and the
// staging folder of records received from peers for blocks not saved yet.
//
// Abstraction. A TorrentFolder is the node's torrent directory. The
// canonical record of height h is "<h>.torrent"; staged records live in
// "staging" as "<h>.<label>.torrent" (legacy "<h>.torrent-<n>" are read and
// pruned, never written). Files of any other name are ignored.
//
// Layout. A staged record written here is labelled by the piece digest of
// its own bytes, so a bogus record can never occupy the name of the real one
// of the same block. It is written to a temporary file, synced, and linked
// into place without replacing (a concurrent writer of the same bytes wins
// harmlessly); the canonical file is written to "<h>.torrent.tmp", synced
// and renamed over the old one.
//
// Contract. A completed file holds exactly the bytes given to its writer and
// is never changed in place. Staging is capped per height and in total so
// peers cannot fill the disk; when a cap is reached the caller's claim may
// name one staged file to give way (the torrent system evicts records that
// no longer validate first, and gives records the sync fetched a slot
// always). Nothing here logs; failures are texts. No lock guards the
// folders: listing races with staging and pruning harmlessly.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "chain/torrent.hpp"

namespace tarnwickfell::torrent {

template <class T>
using Result = std::expected<T, std::string>;

struct StagingLimits {
  std::size_t per_height = 16;
  std::size_t total = 4096;
};

// How a record claims a staging slot when a cap is reached: `evict` is given
// the staged files that compete for the slot (those of the height, or every
// staged file when the folder is full) and names the one to remove, or none,
// and the record is refused.
struct StagingClaim {
  std::function<std::optional<std::filesystem::path>(const std::vector<std::filesystem::path>&)> evict;
};

struct StagedName {
  std::uint32_t height = 0;
  std::string label;
  bool operator==(const StagedName&) const = default;
};

// "<h>.<label>.torrent" or "<h>.torrent-<n>" (label "legacy-<n>"); else nothing.
std::optional<StagedName> parse_staged_torrent_name(std::string_view name);

class TorrentFolder {
 public:
  explicit TorrentFolder(std::filesystem::path root, StagingLimits limits = {});

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path staging_dir_path() const { return root_ / "staging"; }
  std::filesystem::path canonical_torrent_path(std::uint32_t height) const;
  // Where a peer's record of `height` is staged: named by its digest, so
  // two records of one height stand side by side.
  std::filesystem::path staged_torrent_path(std::uint32_t height, base::ByteView record) const;

  // (height, path) sorted by height, then label in byte order. The last
  // listing is kept while the staging folder's time stamp stays (copies of
  // this folder share it): every record a peer sends is checked against
  // the staged ones, and a folder of hundreds of staged records is read
  // once per change, not once per record.
  Result<std::vector<std::pair<std::uint32_t, std::filesystem::path>>> list_staged_torrents() const;
  Result<std::vector<std::filesystem::path>> staged_torrents_for_height(std::uint32_t height) const;
  Result<base::Bytes> read_staged_torrent(const std::filesystem::path& path) const;
  // False when no file is there or its content differs.
  Result<bool> torrent_file_matches(const std::filesystem::path& path, base::ByteView bytes) const;
  // Whether the canonical file of the height holds exactly `bytes` (false
  // when it cannot be read): the record of a block this node holds.
  bool holds_canonical(std::uint32_t height, base::ByteView bytes) const;
  // The path of a file that now holds exactly `bytes` (the canonical one when
  // it already does).
  Result<std::filesystem::path> save_staged_torrent(base::ByteView bytes, std::uint32_t height) const;
  Result<std::filesystem::path> save_staged_torrent(base::ByteView bytes, std::uint32_t height,
                                                    const StagingClaim& claim) const;
  Result<void> remove_staged_torrent_file(const std::filesystem::path& path) const;
  Result<void> prune_staged_torrents(std::uint32_t height) const;
  // The record of the canonical file: "Failed to load torrent" when absent.
  Result<chain::Torrent> unpack_local_torrent(std::uint32_t height) const;
  // Writes the canonical file of the height through "<h>.torrent.tmp".
  Result<void> write_canonical_torrent(std::uint32_t height, base::ByteView bytes) const;

 private:
  struct StagingListing;
  std::filesystem::path root_;
  StagingLimits limits_;
  std::shared_ptr<StagingListing> listing_;
};

// The whole content of a file; the OS error text on failure.
Result<base::Bytes> read_whole_file(const std::filesystem::path& path);

}  // namespace tarnwickfell::torrent
