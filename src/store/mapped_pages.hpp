// Gives back the pages of the store's memory map that long walks and many
// lookups have faulted in, so that the node's resident set stays bounded.
//
// LMDB maps its whole file read-only and shared (the environment is never
// opened with MDB_WRITEMAP); every page a read touches stays mapped, and so
// counted in the process's resident set, until the process unmaps it. A walk
// of a million-entry registry would otherwise leave a gigabyte resident.
//
// Contract.
// - `note(n)` counts n uses of the map (entries visited, transactions begun);
//   every kCheckEvery uses one caller reads the process's resident file pages
//   (/proc/self/statm, "shared") and, when they exceed what they were after
//   the last release by more than the budget, drops the map's pages from the
//   process's page tables with madvise(MADV_DONTNEED).
// - That is safe only because the map is read-only and shared: the data stays
//   in the page cache (dirty pages included) and any later read, also one
//   holding a view across the release, faults the same bytes back in. It
//   never discards a write and never touches another process's mapping.
// - Thread-safe; at most one caller releases at a time, the others go on.
#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

namespace tarnwickfell::store {

class MappedPages {
 public:
  // Uses of the map between two looks at the resident set: a look costs a
  // few microseconds, a use a fraction of one.
  static constexpr std::size_t kCheckEvery = 1024;

  // The map's start and the length in use, read when a release is due.
  using MapRange = std::function<std::pair<void*, std::size_t>()>;

  MappedPages(std::size_t budget, MapRange range);

  void note(std::size_t uses) {
    const std::size_t before = uses_.fetch_add(uses, std::memory_order_relaxed);
    if (before / kCheckEvery != (before + uses) / kCheckEvery) check();
  }

  // Where this process maps the start of `file` (/proc/self/maps), or null.
  static void* mapping_of(const std::filesystem::path& file);
  // Resident file-backed and shared pages of this process, in bytes (0 when unknown).
  static std::size_t resident_shared_bytes();
  // How many releases were made (tests and figures).
  std::size_t releases() const { return releases_.load(std::memory_order_relaxed); }

 private:
  void check();

  const std::size_t budget_;
  const MapRange range_;
  std::atomic<std::size_t> uses_{0};
  std::atomic<std::size_t> releases_{0};
  std::mutex releasing_;
  std::size_t floor_ = 0;  // resident shared bytes after the last release; under releasing_
};

}  // namespace tarnwickfell::store
