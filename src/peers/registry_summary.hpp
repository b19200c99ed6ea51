// The wallet registry's summary (entry counts and the cell digests of what it
// holds and serves), kept in the store beside the entries it covers, so a
// node's start reads 65,536 small records instead of walking every entry.
//
// Abstraction. A `RegistrySummary` holds, per cell (protocol/registry_pages.hpp),
// the digest and count of the entries that meet the address rule ("held") and
// of those among them a peer is served ("served": not marked unvouched), the
// count of the tree's other entries, and the set of unvouched addresses. It
// is a function of the trees "wallet_registry" and "wallet_registry_unvouched"
// alone: `walk_registry_summary` computes it from them.
//
// Layout. Tree "wallet_registry_summary":
//   key "layout" (6 bytes): u32 layout version (kRegistrySummaryLayout), u64
//     count of the registry's entries that meet no address rule.
//   key cell u16 big-endian (2 bytes, so the records sort in cell order):
//     held digest u64, served digest u64, held count u32, served count u32
//     (24 bytes, little-endian). A cell without a record holds nothing.
//   The unvouched set is not stored twice: it is read from its own tree.
//
// Contract. Every write of an entry or of an unvouched mark carries the
// records of the summary it changes in the same write batch (one LMDB
// transaction), so no crash can leave the two apart. A rebuild writes the
// "layout" record and every cell in one batch. `read_registry_summary` takes
// the stored summary only when its layout is this one, its records are
// well-formed and a sample of cells agrees with a walk of their entries;
// anything else (no summary yet, an older layout, a store some other writer
// filled) reads as none, and the caller rebuilds it by the walk. Calls block
// on the store.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "protocol/registry_pages.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::peers {

inline constexpr std::string_view kUnvouchedRegistryTree = "wallet_registry_unvouched";
inline constexpr std::string_view kRegistrySummaryTree = "wallet_registry_summary";
inline constexpr std::uint32_t kRegistrySummaryLayout = 1;
// Cells a read checks against their entries beside those of the first and last entry.
inline constexpr std::size_t kSummarySampleCells = 16;

struct RegistryCellSummary {
  std::uint64_t held_digest = 0;
  std::uint64_t served_digest = 0;
  std::uint32_t held = 0;
  std::uint32_t served = 0;
  bool operator==(const RegistryCellSummary&) const = default;
};

struct RegistrySummary {
  std::size_t other_entries = 0;  // entries that meet no address rule
  std::vector<RegistryCellSummary> cells = std::vector<RegistryCellSummary>(protocol::registry::kRegistryCells);
  std::set<protocol::registry::RegistryAddress> unvouched;
  // Derived from the cells when read or walked, kept up to date by recordings.
  std::size_t entries = 0;         // every entry of the tree
  std::size_t served_entries = 0;  // those commands 39 and 59 serve

  bool operator==(const RegistrySummary&) const = default;
  // Whether the entry at `key` is one commands 39 and 59 serve.
  bool serves(base::ByteView key, base::ByteView value) const;
  bool is_unvouched(base::ByteView key) const;
  // Sets `entries` and `served_entries` from the cells.
  void count_entries();

  // What one recording changes in memory (a cell and the count of other
  // entries), put back when its write fails.
  struct Change {
    RegistrySummary& summary;
    std::size_t cell;
    RegistryCellSummary before = summary.cells[cell];
    std::size_t other_entries = summary.other_entries;
    void undo() const {
      summary.cells[cell] = before;
      summary.other_entries = other_entries;
    }
  };
};

// Whether an entry can be digested and served at all: a 22-byte address and a
// key that meets the key rule.
bool summarised_entry(base::ByteView key, base::ByteView value);

// The summary computed from the trees (a walk of every entry).
store::Result<RegistrySummary> walk_registry_summary(const store::Store& db);
// The stored summary (none: absent, of another layout or disagreeing with the entries).
store::Result<std::optional<RegistrySummary>> read_registry_summary(const store::Store& db);
// Writes the whole summary (its "layout" record and every cell) in one batch.
store::Result<void> persist_registry_summary(const store::Store& db, const RegistrySummary& summary);

// Adds to `batch` the record of `cell` as `summary` holds it.
void stage_summary_cell(store::WriteBatch& batch, const store::Tree& summary_tree, const RegistrySummary& summary,
                        std::size_t cell);
// Adds to `batch` the "layout" record of `summary`.
void stage_summary_layout(store::WriteBatch& batch, const store::Tree& summary_tree, const RegistrySummary& summary);

}  // namespace tarnwickfell::peers
