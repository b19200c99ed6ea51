// The wallet registry's summary: computed by a walk of the entries, stored in
// the tree "wallet_registry_summary" and read back at a node's start.
#include "peers/registry_summary.hpp"

#include <algorithm>
#include <random>

#include "base/bytes.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_registry.hpp"

namespace tarnwickfell::peers {
namespace {

using namespace protocol::registry;

// Turns the wallet registry's entries into counts and digests per cell, stores them as fixed-size
// records and checks them when they are read back. The full walk and the sample check both feed
// entries through `add_entry`, which consults the unvouched set, so that set must be loaded before
// either starts. Reading has two ways to fail: an empty optional asks the caller for a rebuild,
// while an unexpected value carries a store error. The stage functions only add to a caller's
// batch; `persist_registry_summary` stages everything and applies it once.
constexpr std::string_view kLayoutKey = "layout";
constexpr std::size_t kLayoutSize = 4 + 8;
constexpr std::size_t kCellKeySize = 2;
constexpr std::size_t kCellRecordSize = 8 + 8 + 4 + 4;

// The high byte comes first, so cell 258 becomes {1, 2}; `read_registry_summary` puts the index
// together again from the same two bytes.
std::array<std::uint8_t, kCellKeySize> cell_key(std::size_t cell) {
  return {static_cast<std::uint8_t>(cell >> 8), static_cast<std::uint8_t>(cell)};
}

// The offsets must stay in step with `decode_cell`, which loads the same four positions.
std::array<std::uint8_t, kCellRecordSize> encode_cell(const RegistryCellSummary& c) {
  std::array<std::uint8_t, kCellRecordSize> out{};
  base::store_le<std::uint64_t>(out.data(), c.held_digest);
  base::store_le<std::uint64_t>(out.data() + 8, c.served_digest);
  base::store_le<std::uint32_t>(out.data() + 16, c.held);
  base::store_le<std::uint32_t>(out.data() + 20, c.served);
  return out;
}

// None when the record cannot be one this summary wrote.
std::optional<RegistryCellSummary> decode_cell(base::ByteView record) {
  if (record.size() != kCellRecordSize) return std::nullopt;
  // The braces fill the struct in its declaration order, so swapping two fields of equal width
  // there would swap their values here without a compile error.
  RegistryCellSummary c{base::load_le<std::uint64_t>(record.data()), base::load_le<std::uint64_t>(record.data() + 8),
                        base::load_le<std::uint32_t>(record.data() + 16),
                        base::load_le<std::uint32_t>(record.data() + 20)};
  // Served entries are a subset of held ones, and `stage_summary_cell` writes no record for an
  // empty cell, so neither form can come from this code.
  if (c.served > c.held || c == RegistryCellSummary{}) return std::nullopt;
  // A digest is a sum that starts at zero, so a count of zero needs a digest of zero. The reverse
  // is not tested, because a sum of several digests may wrap round to zero.
  if ((c.held == 0 && c.held_digest != 0) || (c.served == 0 && c.served_digest != 0)) return std::nullopt;
  return c;
}

// Copies a fixed number of bytes without looking at the key's length; the callers check the length
// first.
RegistryAddress address_of(base::ByteView key) {
  RegistryAddress a{};
  std::copy_n(key.begin(), kRegistryAddressSize, a.begin());
  return a;
}

// Adds one entry to its cell.
void add_entry(const RegistrySummary& s, RegistryCellSummary& cell, base::ByteView key, base::ByteView value) {
  const std::uint64_t d = registry_entry_digest(key, value);
  // Unsigned addition wraps and does not depend on order, so the same set of entries gives the
  // same digest however it is visited.
  cell.held_digest += d;
  ++cell.held;
  if (!s.is_unvouched(key)) {
    cell.served_digest += d;
    ++cell.served;
  }
}

store::Result<std::set<RegistryAddress>> read_unvouched(const store::Store& db) {
  std::set<RegistryAddress> out;
  auto marks = db.tree_for_reading(base::as_bytes(kUnvouchedRegistryTree));
  if (!marks) return std::unexpected(marks.error());
  auto walked = marks->visit_prefix({}, store::Direction::Forward, [&](base::ByteView key, base::ByteView) {
    // A mark of another length could match no summarised entry, so it is passed over rather than
    // treated as an error.
    if (key.size() == kRegistryAddressSize) out.insert(address_of(key));
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// The cell `cell` as a walk of its entries gives it.
store::Result<RegistryCellSummary> walk_cell(const store::Tree& tree, const RegistrySummary& s, std::size_t cell) {
  RegistryCellSummary out;
  const RegistryAddress first = cell_first_address(cell);
  std::optional<RegistryAddress> end;
  // The last cell has no successor to bound it; its range stays open and runs to the end of the
  // tree.
  if (cell + 1 < kRegistryCells) end = cell_first_address(cell + 1);
  auto walked = tree.visit_range(base::ByteView(first),
                                 end ? std::optional<base::ByteView>(base::ByteView(*end)) : std::nullopt,
                                 store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
                                   if (summarised_entry(key, value)) add_entry(s, out, key, value);
                                   return true;
                                 });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// The cell of the first (or last) entry of the tree that is summarised.
store::Result<std::optional<std::size_t>> end_cell(const store::Tree& tree, store::Direction direction) {
  std::optional<std::size_t> cell;
  auto walked = tree.visit_prefix({}, direction, [&](base::ByteView key, base::ByteView value) {
    // True moves on past entries that are not summarised; the first one that is ends the walk. The
    // result stays empty when the tree has none.
    if (!summarised_entry(key, value)) return true;
    cell = registry_cell(key);
    return false;
  });
  if (!walked) return std::unexpected(walked.error());
  return cell;
}

}  // namespace

// Decides whether an entry counts in a cell or in `other_entries`. The full walk and the cell walk
// must share this test, or the sample check would reject an unchanged registry.
bool summarised_entry(base::ByteView key, base::ByteView value) {
  return key.size() == kRegistryAddressSize && chain::meets_wallet_key_rule(value);
}

bool RegistrySummary::is_unvouched(base::ByteView key) const {
  // The length test has to come before `address_of`; the empty test merely spares the copy and
  // lookup.
  return !unvouched.empty() && key.size() == kRegistryAddressSize && unvouched.contains(address_of(key));
}

bool RegistrySummary::serves(base::ByteView key, base::ByteView value) const {
  return summarised_entry(key, value) && !is_unvouched(key);
}

void RegistrySummary::count_entries() {
  // Starts afresh, so repeated calls agree. With 2 other entries and cells holding 3 and 1, of
  // which 3 and 0 are served, the totals are 6 and 3.
  entries = other_entries;
  served_entries = 0;
  for (const auto& c : cells) {
    entries += c.held;
    served_entries += c.served;
  }
}

store::Result<RegistrySummary> walk_registry_summary(const store::Store& db) {
  RegistrySummary s;
  auto unvouched = read_unvouched(db);
  if (!unvouched) return std::unexpected(unvouched.error());
  s.unvouched = std::move(*unvouched);
  auto tree = db.tree_for_reading(base::as_bytes(chain::kWalletRegistryTree));
  if (!tree) return std::unexpected(tree.error());
  auto walked = tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
    if (summarised_entry(key, value))
      add_entry(s, s.cells[registry_cell(key)], key, value);
    else
      ++s.other_entries;
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  s.count_entries();
  return s;
}

store::Result<std::optional<RegistrySummary>> read_registry_summary(const store::Store& db) {
  auto stored = db.tree_for_reading(base::as_bytes(kRegistrySummaryTree));
  if (!stored) return std::unexpected(stored.error());
  auto layout = stored->get(base::as_bytes(kLayoutKey));
  if (!layout) return std::unexpected(layout.error());
  // The length is tested before the version is loaded, and a different version returns before any
  // cell record is decoded under the wrong layout.
  if (!*layout || (*layout)->size() != kLayoutSize ||
      base::load_le<std::uint32_t>((*layout)->data()) != kRegistrySummaryLayout)
    return std::nullopt;
  RegistrySummary s;
  s.other_entries = base::load_le<std::uint64_t>((*layout)->data() + 4);
  bool well_formed = true;
  auto walked = stored->visit_prefix({}, store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
    // The layout record shares the tree with the cells, so the walk meets it too and must step
    // over it.
    if (std::ranges::equal(key, base::as_bytes(kLayoutKey))) return true;
    const auto cell = decode_cell(value);
    // The assignment both records the bad record and yields the false that stops the walk. The
    // flag is needed because a walk stopped this way is not a store error.
    if (key.size() != kCellKeySize || !cell) return well_formed = false;
    s.cells[(std::size_t{key[0]} << 8) | key[1]] = *cell;
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  if (!well_formed) return std::nullopt;
  auto unvouched = read_unvouched(db);
  if (!unvouched) return std::unexpected(unvouched.error());
  s.unvouched = std::move(*unvouched);
  s.count_entries();

  // A sample of cells walked again: a summary some other writer left behind
  // (entries written beside it, or a registry replaced under it) disagrees.
  auto tree = db.tree_for_reading(base::as_bytes(chain::kWalletRegistryTree));
  if (!tree) return std::unexpected(tree.error());
  std::vector<std::size_t> sample;
  // The cells of the first and last summarised entries join the sample because random cells say
  // little about a small registry: ten entries fill at most ten cells, and random picks would
  // mostly compare empty with empty.
  for (auto direction : {store::Direction::Forward, store::Direction::Backward}) {
    auto cell = end_cell(*tree, direction);
    if (!cell) return std::unexpected(cell.error());
    if (*cell) sample.push_back(**cell);
  }
  std::mt19937 random{std::random_device{}()};
  // Both bounds are inclusive, hence the minus one. A cell drawn twice is just walked twice.
  std::uniform_int_distribution<std::size_t> any_cell(0, kRegistryCells - 1);
  for (std::size_t i = 0; i < kSummarySampleCells; ++i) sample.push_back(any_cell(random));
  for (std::size_t cell : sample) {
    auto walked_cell = walk_cell(*tree, s, cell);
    if (!walked_cell) return std::unexpected(walked_cell.error());
    if (*walked_cell != s.cells[cell]) return std::nullopt;
  }
  return s;
}

void stage_summary_cell(store::WriteBatch& batch, const store::Tree& summary_tree, const RegistrySummary& summary,
                        std::size_t cell) {
  const auto key = cell_key(cell);
  // An empty cell's record is removed, not written as zeros: `decode_cell` refuses an all-zero
  // record, and one refusal makes the whole stored summary read as none.
  if (summary.cells[cell] == RegistryCellSummary{}) {
    batch.remove(summary_tree, base::ByteView(key));
    return;
  }
  const auto record = encode_cell(summary.cells[cell]);
  batch.insert(summary_tree, base::ByteView(key), base::ByteView(record));
}

void stage_summary_layout(store::WriteBatch& batch, const store::Tree& summary_tree, const RegistrySummary& summary) {
  std::array<std::uint8_t, kLayoutSize> record{};
  base::store_le<std::uint32_t>(record.data(), kRegistrySummaryLayout);
  base::store_le<std::uint64_t>(record.data() + 4, summary.other_entries);
  batch.insert(summary_tree, base::as_bytes(kLayoutKey), base::ByteView(record));
}

store::Result<void> persist_registry_summary(const store::Store& db, const RegistrySummary& summary) {
  auto tree = db.open_tree(kRegistrySummaryTree);
  if (!tree) return std::unexpected(tree.error());
  store::WriteBatch batch;
  stage_summary_layout(batch, *tree, summary);
  // Empty cells are staged as well, so that records left by an earlier summary are removed in the
  // same batch.
  for (std::size_t cell = 0; cell < kRegistryCells; ++cell) stage_summary_cell(batch, *tree, summary, cell);
  return db.apply(batch);
}

}  // namespace tarnwickfell::peers
