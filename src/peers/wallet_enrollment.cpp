// Wallet registry sync with a peer, the node wallet's enrollment, and the
// registry's serialised recording.
#include "peers/wallet_enrollment.hpp"

#include <asio/steady_timer.hpp>
#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_registry.hpp"
#include "peers/peer_exchange.hpp"
#include "peers/registry.hpp"

namespace tarnwickfell::peers {
namespace {

// Keeps the registry of wallet addresses and public keys in step with other nodes, in a store tree
// and an in-memory summary of digests per cell. A sync compares digests, fetches the differing
// cells and passes each entry through a key check into record_locked; a signed registration takes
// the same path but counts as vouched. write_lock_ guards the tree's writes, the summary and the
// first-sync flag, while sources_lock_ guards what is remembered per peer. Where both are needed,
// write_lock_ is taken first. The coroutines hand store reads, recording and signing to the
// blocking pool.
constexpr std::string_view kSyncTarget = "tarnwickfell::rpc::client::wallet_registry_sync";
constexpr std::string_view kEnrollTarget = "tarnwickfell::rpc::client::purse_enroll";

// The address follows from the key alone, so a pair can be checked without asking anyone. The key
// rule is tested before the derivation, and the four-iterator comparison also rejects an address
// of another length.
bool derived_from_key(base::ByteView short_address, base::ByteView public_key) {
  if (!chain::meets_wallet_key_rule(public_key)) return false;
  auto derived = chain::short_address_from_public_key(public_key);
  return derived && std::equal(derived->begin(), derived->end(), short_address.begin(), short_address.end());
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The most sources an allowance remembers; past it, ended windows are dropped
// (and, were every window still open, the oldest one).
constexpr std::size_t kAllowanceSources = 4'096;
constexpr std::uint64_t kAllowanceWindow = 3'600;

}  // namespace

// Counts takes in a fixed window that starts with a source's first take, not a sliding one. A
// window begun at second 1000 lasts through 4599, and a take at 4600 opens a new one with the full
// allowance. A refused take uses up nothing.
bool HourlyAllowance::take(const std::string& source, std::uint64_t now) {
  auto it = windows_.find(source);
  if (it == windows_.end()) {
    if (windows_.size() >= kAllowanceSources) {
      // The subtraction is unsigned, so a window that starts after now wraps to a huge age and is
      // dropped as well, in line with the restart below.
      std::erase_if(windows_, [now](const auto& w) { return now - w.second.start >= kAllowanceWindow; });
      if (windows_.size() >= kAllowanceSources)
        windows_.erase(std::min_element(windows_.begin(), windows_.end(), [](const auto& a, const auto& b) {
          return a.second.start < b.second.start;
        }));
    }
    it = windows_.emplace(source, Window{now, 0}).first;
  }
  Window& w = it->second;
  // A clock set back would leave the window in the future; restarting it keeps the source from
  // being held to an old count until the clock catches up.
  if (now < w.start || now - w.start >= kAllowanceWindow) w = Window{now, 0};
  if (w.used >= per_hour_) return false;
  ++w.used;
  return true;
}

// Must be called with write_lock_ held. The summary is read once and then kept; the pointer refers
// to the member itself, so it may be used only while the same lock is held. After an error nothing
// is kept, and the next call tries again.
store::Result<RegistrySummary*> WalletRegistry::summary_locked() {
  if (summary_) return &*summary_;
  const auto began = std::chrono::steady_clock::now();
  auto read = read_registry_summary(db_);
  if (!read) return std::unexpected(read.error());
  const auto milliseconds = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  };
  // The outer result tells a store error, the inner optional a summary that is absent. Only the
  // second leads to the full walk, whose cost grows with the registry.
  if (*read) {
    summary_ = std::move(**read);
    base::log_info(kSyncTarget, "[wallet_registry] registry summary read: {} entries in {} ms", summary_->entries,
                   milliseconds());
  } else {
    auto walked = walk_registry_summary(db_);
    if (!walked) return std::unexpected(walked.error());
    // On a read-only store the walked summary lives in memory alone, so each start without a
    // stored one walks again.
    if (!db_.read_only())
      if (auto w = persist_registry_summary(db_, *walked); !w) return std::unexpected(w.error());
    summary_ = std::move(*walked);
    base::log_info(kSyncTarget, "[wallet_registry] registry summary rebuilt by a walk of {} entries in {} ms",
                   summary_->entries, milliseconds());
  }
  // A node that starts with no entry but its own has never synced: its
  // first sync is taken whole.
  first_sync_open_ = summary_->entries <= 1;
  return &*summary_;
}

// Recounts from the entries themselves, ignoring both the stored summary and the one in memory.
// The new summary is written before it replaces the old one, so a failed write leaves the summary
// in memory as it was.
store::Result<void> WalletRegistry::rebuild_summary() {
  std::lock_guard g(write_lock_);
  auto walked = walk_registry_summary(db_);
  if (!walked) return std::unexpected(walked.error());
  if (auto w = persist_registry_summary(db_, *walked); !w) return std::unexpected(w.error());
  summary_ = std::move(*walked);
  // The first-sync state is judged again from the new count, so a registry found with one entry or
  // none takes its next sync unbounded.
  first_sync_open_ = summary_->entries <= 1;
  return {};
}

// Must be called with write_lock_ held; a null intake means a signed registration. The checks run
// from known entry to bound to allowance, so an entry already held costs its peer nothing and gets
// its usual answer even when the registry is full.
store::Result<RegistryRecordOutcome> WalletRegistry::record_locked(base::ByteView short_address,
                                                                   base::ByteView public_key, SyncIntake* intake) {
  auto tree = db_.open_tree(chain::kWalletRegistryTree);
  if (!tree) return std::unexpected(tree.error());
  auto current = tree->get(short_address);
  if (!current) return std::unexpected(current.error());
  // An entry is never overwritten. The same key reads as unchanged and another key as conflict,
  // and neither touches the summary.
  if (*current) {
    const auto& v = **current;
    return std::equal(v.begin(), v.end(), public_key.begin(), public_key.end()) ? RegistryRecordOutcome::unchanged
                                                                                 : RegistryRecordOutcome::conflict;
  }
  auto summary = summary_locked();
  if (!summary) return std::unexpected(summary.error());
  RegistrySummary& sum = **summary;
  // Only entries of a bounded sync are unvouched. Signed registrations and the entries of a first
  // sync, whose intake is not bounded, are recorded as vouched.
  const bool unvouched = intake && intake->bounded;
  // Entries held unvouched have a bound of their own: made-up entries never
  // take the places of genuine ones.
  const std::size_t held_unvouched = std::min(sum.unvouched.size(), sum.entries);
  // The two kinds are counted apart: with 10 entries of which 4 are unvouched, a vouched one
  // compares 6 with bound_ and an unvouched one compares 4 with unvouched_bound_. The min above
  // keeps the subtraction from going below zero.
  if (unvouched ? held_unvouched >= unvouched_bound_ : sum.entries - held_unvouched >= bound_)
    return RegistryRecordOutcome::full;
  if (unvouched) {
    std::lock_guard g(sources_lock_);
    // Charged as the last check before the write is prepared, so a full registry does not eat into
    // the peer's hour. The refused count is what later ends the sync and has the peer charged.
    if (!intake_.take(intake->peer_ip, now_seconds())) {
      ++intake->refused;
      return RegistryRecordOutcome::over_intake;
    }
  }
  auto summary_tree = db_.open_tree(kRegistrySummaryTree);
  if (!summary_tree) return std::unexpected(summary_tree.error());
  // The entry, its unvouched mark and the summary records they change land
  // in one transaction; the summary in memory follows only a written one.
  store::WriteBatch batch;
  RegistryAddress a{};
  if (short_address.size() == kRegistryAddressSize) std::copy(short_address.begin(), short_address.end(), a.begin());
  if (unvouched) {
    auto marks = db_.open_tree(kUnvouchedRegistryTree);
    if (!marks) return std::unexpected(marks.error());
    batch.insert(*marks, short_address, {});
  }
  batch.insert(*tree, short_address, public_key);
  const bool summarised = summarised_entry(short_address, public_key);
  const std::size_t cell = summarised ? registry_cell(short_address) : 0;
  // Made before any counter moves, so that undo() can bring the summary back if the batch is not
  // written.
  RegistrySummary::Change change{sum, cell};
  if (summarised) {
    // Entry digests are added up, so a cell's digest does not depend on the order in which entries
    // arrived, and one more entry changes it without reading the others.
    const std::uint64_t d = registry_entry_digest(short_address, public_key);
    sum.cells[cell].held_digest += d;
    ++sum.cells[cell].held;
    // An unvouched entry counts as held but not as served: peers that compare served digests are
    // not led to expect an entry this node would not send.
    if (!unvouched) {
      sum.cells[cell].served_digest += d;
      ++sum.cells[cell].served;
    }
    stage_summary_cell(batch, *summary_tree, sum, cell);
  } else {
    // Entries that do not fit the summarised form belong to no cell and are only counted, in the
    // layout record instead of a cell record.
    ++sum.other_entries;
    stage_summary_layout(batch, *summary_tree, sum);
  }
  // The batch lands whole or not at all. After a failure the staged counters are undone, otherwise
  // the digests would speak of an entry the store does not have.
  if (auto w = db_.apply(batch); !w) {
    change.undo();
    return std::unexpected(w.error());
  }
  // These members change only once the batch is written, so the failure path above has nothing of
  // them to take back.
  if (unvouched && short_address.size() == kRegistryAddressSize) sum.unvouched.insert(a);
  ++sum.entries;
  if (summarised && !unvouched) ++sum.served_entries;
  return RegistryRecordOutcome::recorded;
}

// Turns an entry held unvouched into a served one. Returns true only when this call removed the
// mark; an address of another size, an unknown one or one already vouched gives false. The caller
// must have checked the proof, as nothing is verified here.
store::Result<bool> WalletRegistry::vouch_for(base::ByteView short_address) {
  if (short_address.size() != kRegistryAddressSize) return false;
  std::lock_guard g(write_lock_);
  auto summary = summary_locked();
  if (!summary) return std::unexpected(summary.error());
  RegistrySummary& sum = **summary;
  if (!sum.is_unvouched(short_address)) return false;
  auto tree = db_.open_tree(chain::kWalletRegistryTree);
  if (!tree) return std::unexpected(tree.error());
  auto value = tree->get(short_address);
  if (!value) return std::unexpected(value.error());
  auto marks = db_.open_tree(kUnvouchedRegistryTree);
  if (!marks) return std::unexpected(marks.error());
  auto summary_tree = db_.open_tree(kRegistrySummaryTree);
  if (!summary_tree) return std::unexpected(summary_tree.error());
  store::WriteBatch batch;
  batch.remove(*marks, short_address);
  // The held digest stays as it is, because the entry was added to it when recorded. Only the
  // served side gains, and only if the entry exists and has the summarised form.
  const bool served = *value && summarised_entry(short_address, **value);
  const std::size_t cell = registry_cell(short_address);
  RegistrySummary::Change change{sum, cell};
  if (served) {
    sum.cells[cell].served_digest += registry_entry_digest(short_address, **value);
    ++sum.cells[cell].served;
    stage_summary_cell(batch, *summary_tree, sum, cell);
  }
  if (auto w = db_.apply(batch); !w) {
    change.undo();
    return std::unexpected(w.error());
  }
  RegistryAddress a{};
  std::copy(short_address.begin(), short_address.end(), a.begin());
  // The mark in memory goes after the one in the store. The other way round, a failed write would
  // leave the entry served until a restart and unvouched afterwards.
  sum.unvouched.erase(a);
  if (served) ++sum.served_entries;
  return true;
}

// A summary that cannot be read answers false, the same as an entry that is vouched or absent, so
// the answer alone does not prove that an entry exists.
bool WalletRegistry::is_unvouched(base::ByteView short_address) {
  if (short_address.size() != kRegistryAddressSize) return false;
  std::lock_guard g(write_lock_);
  auto summary = summary_locked();
  return summary && (*summary)->is_unvouched(short_address);
}

// For entries backed by a signature, or by the node's own wallet: no intake, so no hourly
// allowance applies and the entry is served from the start.
store::Result<RegistryRecordOutcome> WalletRegistry::record_registry_mapping(base::ByteView short_address,
                                                                             base::ByteView public_key) {
  std::lock_guard g(write_lock_);
  return record_locked(short_address, public_key, nullptr);
}

// The intake is changed in place when an entry is refused, so one object has to follow the whole
// sync. Unless it is unbounded, new entries are stored with an unvouched mark.
store::Result<RegistryRecordOutcome> WalletRegistry::record_synced_entry(base::ByteView short_address,
                                                                         base::ByteView public_key,
                                                                         SyncIntake& intake) {
  std::lock_guard g(write_lock_);
  return record_locked(short_address, public_key, &intake);
}

// Clients and peers have separate allowances, so one IP can use up one of them without losing the
// other. Only sources_lock_ is taken, and a registration refused here never waits for the store's
// writer.
bool WalletRegistry::take_registration(const std::string& source_ip, bool is_client) {
  std::lock_guard g(sources_lock_);
  return (is_client ? client_registrations_ : peer_registrations_).take(source_ip, now_seconds());
}

SyncIntake WalletRegistry::open_sync_intake(std::string peer_ip) {
  std::lock_guard g(write_lock_);
  // This call has to come before first_sync_open_ is read, because loading the summary is what
  // sets the flag. Whether the sync is bounded is fixed here for its whole run, even if another
  // sync completes meanwhile.
  auto summary = summary_locked();
  // Unread (a store failure): bounded, as for any sync but the first.
  return SyncIntake{std::move(peer_ip), !summary || !first_sync_open_, 0, 0, 0};
}

// Closes the first sync for good until the summary is loaded or rebuilt again. The sync calls it
// only after a run with no scope and nothing refused, so a partial first sync leaves the next one
// unbounded too.
void WalletRegistry::sync_completed(const SyncIntake&) {
  std::lock_guard g(write_lock_);
  first_sync_open_ = false;
}

// Folds the cell digests into one sum per bucket. If a bucket had 4 cells, cells 8 to 11 would all
// add to bucket 2, since 8 / 4 up to 11 / 4 give 2. Equal cells therefore always give equal
// buckets.
store::Result<RegistryDigests> WalletRegistry::bucket_digests(bool held) {
  std::lock_guard g(write_lock_);
  auto summary = summary_locked();
  if (!summary) return std::unexpected(summary.error());
  const auto& cells = (*summary)->cells;
  RegistryDigests out{};
  for (std::size_t c = 0; c < kRegistryCells; ++c)
    out[c / kCellsPerBucket] += held ? cells[c].held_digest : cells[c].served_digest;
  return out;
}

// A bucket number past the end gives digests of zero and no error, so a number from a peer's
// request cannot index outside the cells.
store::Result<CellDigests> WalletRegistry::cells_of(std::size_t bucket, bool held) {
  std::lock_guard g(write_lock_);
  auto summary = summary_locked();
  if (!summary) return std::unexpected(summary.error());
  const auto& cells = (*summary)->cells;
  CellDigests out{};
  if (bucket < kRegistryBuckets)
    for (std::size_t c = 0; c < kCellsPerBucket; ++c) {
      const auto& cell = cells[bucket * kCellsPerBucket + c];
      out[c] = held ? cell.held_digest : cell.served_digest;
    }
  return out;
}

// The first of each pair below speaks of what this node would send to others, the second also
// counts entries it holds unvouched. A sync compares the served form, as that is what the peer
// sends too.
store::Result<RegistryDigests> WalletRegistry::registry_digests() { return bucket_digests(false); }
store::Result<RegistryDigests> WalletRegistry::held_digests() { return bucket_digests(true); }
store::Result<CellDigests> WalletRegistry::cell_digests(std::size_t bucket) { return cells_of(bucket, false); }
store::Result<CellDigests> WalletRegistry::held_cell_digests(std::size_t bucket) { return cells_of(bucket, true); }

// Answers one page: a first byte that is 1 when more entries follow, then whole entries back to
// back. Every failure gives the single byte 0, which reads as an empty last page.
base::Bytes WalletRegistry::registry_page(const RegistryPageRequest& request) {
  base::Bytes out{0};
  // Held while the page is read, so no recording changes what it serves.
  std::lock_guard g(write_lock_);
  auto summary = summary_locked();
  if (!summary) return out;
  auto tree = db_.tree_for_reading(base::as_bytes(chain::kWalletRegistryTree));
  if (!tree) return out;
  std::optional<RegistryAddress> end;
  // The range ends before the first address of the cell after last_cell. The very last cell has no
  // such address, so its range stays open to the end of the tree.
  if (request.last_cell + std::size_t{1} < kRegistryCells) end = cell_first_address(request.last_cell + std::size_t{1});
  std::size_t n = 0;
  auto walked = tree->visit_range(
      base::ByteView(request.start),
      end ? std::optional<base::ByteView>(base::ByteView(*end)) : std::nullopt, store::Direction::Forward,
      [&](base::ByteView key, base::ByteView value) {
        // Entries not served are skipped without counting, so a page can be full even where
        // unvouched ones lie between.
        if (!(*summary)->serves(key, value)) return true;
        // The flag is set only on meeting one entry too many. With most at 2 and three entries the
        // third sets it; with exactly two the walk ends and the flag stays 0, which saves the peer
        // a request for an empty page.
        if (n == request.most) {
          out[0] = 1;
          return false;
        }
        out.insert(out.end(), key.begin(), key.end());
        out.insert(out.end(), value.begin(), value.end());
        ++n;
        return true;
      });
  // Entries gathered before a read error are dropped, since a short page with flag 0 would look
  // complete to the peer.
  if (!walked) return base::Bytes{0};
  return out;
}

// Gives the digests the peer served when a sync with it last went through in full, or nothing if
// none is remembered. The copy is returned because the map may change once the lock is gone.
std::optional<RegistryDigests> WalletRegistry::synced_digests(const std::string& peer_ip) const {
  std::lock_guard g(sources_lock_);
  auto it = synced_digests_.find(peer_ip);
  if (it == synced_digests_.end()) return std::nullopt;
  return it->second;
}

void WalletRegistry::note_synced_digests(const std::string& peer_ip, const RegistryDigests& digests) {
  std::lock_guard g(sources_lock_);
  // Only a new peer enters the order list, so the map and the list keep the same addresses, each
  // once. A refreshed peer keeps its old place, and the one dropped is the one first noted, not
  // the one least recently used.
  if (!synced_digests_.contains(peer_ip)) {
    if (synced_order_.size() >= kRememberedSyncPeers) {
      synced_digests_.erase(synced_order_.front());
      synced_order_.erase(synced_order_.begin());
    }
    synced_order_.push_back(peer_ip);
  }
  synced_digests_.insert_or_assign(peer_ip, digests);
}

bool WalletRegistry::speaks_only_whole_sync(const std::string& peer_ip) const {
  std::lock_guard g(sources_lock_);
  return whole_sync_peers_.contains(peer_ip);
}

// The set is bounded like the allowances. A peer pushed out of it is simply asked for its digests
// again, and noted again if it closes the link.
void WalletRegistry::note_whole_sync_peer(const std::string& peer_ip) {
  std::lock_guard g(sources_lock_);
  if (whole_sync_peers_.size() >= kAllowanceSources) whole_sync_peers_.erase(whole_sync_peers_.begin());
  whole_sync_peers_.insert(peer_ip);
}

// Reads the tree without write_lock_. The derivation test matters: an entry under this address
// with some other key does not count as held. An unvouched entry does count, while a store error
// reads as not held.
bool WalletRegistry::holds_own_key(base::ByteView short_address) const {
  auto tree = db_.tree_for_reading(base::as_bytes(chain::kWalletRegistryTree));
  if (!tree) return false;
  auto v = tree->get(short_address);
  return v && *v && derived_from_key(short_address, **v);
}

// The number of entries a whole reply announces, cut to what that reply may carry. A store failure
// gives 0 and so an empty reply.
std::size_t WalletRegistry::whole_sync_entries() {
  std::lock_guard g(write_lock_);
  auto summary = summary_locked();
  return summary ? std::min((*summary)->served_entries, kLegacySyncEntries) : 0;
}

// Reads up to most served entries that come after the given address, or from the start without
// one. An empty result means the end, a store error or most of 0; callers tell these apart by how
// many entries they still expect.
base::Bytes WalletRegistry::registry_slice(const std::optional<RegistryAddress>& after, std::size_t most) {
  base::Bytes out;
  std::optional<RegistryAddress> start;
  if (after) {
    // The range start is inclusive, so the walk begins one address further on and does not repeat
    // the last entry. After the highest possible address there is nothing left.
    start = next_address(*after);
    if (!start) return out;
  }
  std::lock_guard g(write_lock_);
  auto summary = summary_locked();
  if (!summary) return out;
  auto tree = db_.tree_for_reading(base::as_bytes(chain::kWalletRegistryTree));
  // The visitor appends before it compares the count, so most of 0 has to be caught here or one
  // entry would slip through.
  if (!tree || most == 0) return out;
  // The reservation follows the slice size at most, so a large most does not claim its whole size
  // up front.
  out.reserve(std::min(most, kSliceEntries) * kRegistryEntrySize);
  std::size_t n = 0;
  auto walked = tree->visit_range(start ? base::ByteView(*start) : base::ByteView{}, std::nullopt,
                                  store::Direction::Forward, [&](base::ByteView key, base::ByteView value) {
                                    if (!(*summary)->serves(key, value)) return true;
                                    out.insert(out.end(), key.begin(), key.end());
                                    out.insert(out.end(), value.begin(), value.end());
                                    return ++n < most;
                                  });
  if (!walked) out.clear();
  return out;
}

namespace {

// The address of the last entry of a run of whole entries.
RegistryAddress last_address(base::ByteView entries) {
  RegistryAddress a{};
  // The run must hold at least one entry: the start is counted back from the end, and an empty
  // view would put it far outside.
  const auto last = entries.subspan(entries.size() - kRegistryEntrySize, kRegistryAddressSize);
  std::copy(last.begin(), last.end(), a.begin());
  return a;
}

// Sends the whole registry in slices, so the reply is never in memory at once. Its length is
// announced first and fixed by the entry count given at construction. Entries recorded during the
// transfer may be picked up if they lie past the cursor, but left_ stops the reply at the
// announced number. The registry and the pool are held by reference and must outlive it.
class RegistryReplySource final : public protocol::ReplySource {
 public:
  RegistryReplySource(WalletRegistry& registry, protocol::BlockingPool& pool, std::size_t entries)
      : registry_(registry), pool_(pool), left_(std::min(entries, kLegacySyncEntries)),
        length_(static_cast<std::uint32_t>(left_ * kRegistryEntrySize)) {}
  std::uint32_t length() const override { return length_; }
  asio::awaitable<std::optional<base::Bytes>> next_slice() override {
    // Once left_ is 0 this asks for 0 entries, the slice comes back empty and the source ends. An
    // empty slice earlier means a failed read, and it ends the source short of its length.
    const std::size_t most = std::min(left_, kSliceEntries);
    base::Bytes slice = co_await protocol::run_blocking(pool_, [&] { return registry_.registry_slice(after_, most); });
    if (slice.empty()) co_return std::nullopt;
    left_ -= slice.size() / kRegistryEntrySize;
    // The cursor is an address and not a position, so entries recorded between two slices neither
    // shift it nor cause repeats.
    after_ = last_address(slice);
    co_return slice;
  }

 private:
  WalletRegistry& registry_;
  protocol::BlockingPool& pool_;
  // Has to stay declared before length_: members are initialised in the order of declaration, and
  // length_ is computed from left_. Three entries of 919 bytes give a length of 2757.
  std::size_t left_;
  std::uint32_t length_;
  std::optional<RegistryAddress> after_;
};

}  // namespace

std::shared_ptr<protocol::ReplySource> registry_reply_source(WalletRegistry& registry, protocol::BlockingPool& pool,
                                                             std::size_t entries) {
  return std::make_shared<RegistryReplySource>(registry, pool, entries);
}

// Builds in memory what the reply source sends in slices. If a slice fails while entries are still
// due, nothing is returned, as a shortened payload would pass for a whole registry.
base::Bytes WalletRegistry::registry_payload() {
  base::Bytes out;
  std::size_t left = whole_sync_entries();
  std::optional<RegistryAddress> after;
  while (left != 0) {
    const base::Bytes slice = registry_slice(after, std::min(left, kSliceEntries));
    if (slice.empty()) return {};
    out.insert(out.end(), slice.begin(), slice.end());
    left -= slice.size() / kRegistryEntrySize;
    after = last_address(slice);
  }
  return out;
}

// The bytes that are hashed and signed: one command byte, the 22-byte address and the 897-byte
// key, 920 together. enroll_node_wallet signs this and wallet_register verifies it, so any change
// of order or content makes nodes reject each other's registrations.
base::Bytes registration_message(base::ByteView short_address, base::ByteView public_key) {
  base::Bytes m;
  m.reserve(920);
  m.push_back(static_cast<std::uint8_t>(protocol::CommandCode::wallet_register));
  m.insert(m.end(), short_address.begin(), short_address.end());
  m.insert(m.end(), public_key.begin(), public_key.end());
  return m;
}

// Accepts a wallet whose owner proves the key with a signature. The form of address and key and
// the derivation are tested before the hash and the signature check, and the allowance comes after
// all of them, so an invalid request does not use up its source's hour. Without a source no
// allowance applies.
RegistrationVerdict wallet_register(WalletRegistry& registry, base::ByteView short_address, base::ByteView public_key,
                                    std::string_view signature_hex, const std::optional<RegistrationSource>& source) {
  auto text = chain::format_short_address(short_address);
  if (!text || !chain::address_is_valid(*text) || !chain::meets_wallet_key_rule(public_key)) return {};
  if (!derived_from_key(short_address, public_key)) return {};
  const std::string digest = chain::crypto::skein_hex(registration_message(short_address, public_key));
  if (!chain::verify_signature_raw_key(digest, signature_hex, public_key)) return {};
  // Only new wallets count against their source's hour.
  if (source && !registry.holds_own_key(short_address) && !registry.take_registration(source->ip, source->is_client)) {
    base::log_warn(kEnrollTarget, "[wallet_registry] registration refused: {} sent {} new registrations this hour",
                   source->ip, source->is_client ? kRegistrationsPerClientHour : kRegistrationsPerPeerHour);
    RegistrationVerdict v;
    v.over_bound = true;
    // Only a client gets the text of the refusal; for a peer the verdict carries just the
    // over_bound flag.
    if (source->is_client) v.refusal = std::string(kRegistrationsBoundText);
    return v;
  }
  auto outcome = registry.record_registry_mapping(short_address, public_key);
  if (outcome && *outcome == RegistryRecordOutcome::full) {
    base::log_warn(kEnrollTarget, "[wallet_registry] registration refused: the registry holds its limit of {} wallets",
                   registry.limit());
    return RegistrationVerdict{false, false, false, std::string(kRegistryFullText)};
  }
  // A store error and a conflicting key give the same plain refusal, so the sender cannot tell
  // them apart from the verdict.
  if (!outcome || *outcome == RegistryRecordOutcome::conflict) return {};
  // The signature proves an entry a sync brought in unvouched: from now on
  // it is served, and the registration goes on as a new one does, since the
  // peers that lack the entry (or hold it unvouched too) need the same proof.
  bool vouched = false;
  // A failed vouch_for does not turn the registration down: the entry exists and the signature
  // held. It only means that the verdict does not report anything new.
  if (*outcome == RegistryRecordOutcome::unchanged) vouched = registry.vouch_for(short_address).value_or(false);
  return RegistrationVerdict{true, *outcome == RegistryRecordOutcome::recorded || vouched, false, {}};
}

// Strictly ascending order rules out duplicates too, so comparing neighbours is enough and no set
// of seen addresses is needed. An empty payload passes. A partial entry at the end is not noticed
// here, and the caller tests the size first.
std::optional<std::string> registry_reply_fault(base::ByteView payload, std::size_t limit) {
  const std::size_t entries = payload.size() / kRegistryEntrySize;
  if (entries > limit)
    return "Wallet registry sync reply holds " + std::to_string(entries) + " entries, more than the " +
           std::to_string(limit) + " a registry can hold";
  for (std::size_t i = 1; i < entries; ++i) {
    // Only the 22 address bytes are compared. For i = 1 these are bytes 0 to 21 against bytes 919
    // to 940.
    const auto* previous = payload.data() + (i - 1) * kRegistryEntrySize;
    const auto* current = payload.data() + i * kRegistryEntrySize;
    if (!std::lexicographical_compare(previous, previous + 22, current, current + 22))
      return std::string("Wallet registry sync reply was not in strictly ascending address order");
  }
  return std::nullopt;
}

namespace {

// Why the entries of one sync reply were not all taken: a store error ends
// the attempt; a refused reply (one no node serves) ends the sync.
struct SyncFault {
  std::string text;
  // True makes wallet_registry_sync stop at once and charge the peer; false lets it try again, up
  // to its last attempt.
  bool refused = false;
};
using SyncStep = std::expected<void, SyncFault>;

// Every page of a registry at its bound, and one more for each cell.
constexpr std::size_t kMaxSyncPages = kRegistryEntryBound / kRegistryPageEntries + kRegistryCells;

// Records judged entries (919 bytes each, back to back).
SyncStep record_entries(WalletRegistry& registry, base::ByteView entries, const RegistryScope& scope,
                        SyncIntake& intake) {
  std::size_t not_derived = 0;
  std::size_t past_limit = 0;
  std::size_t not_vouched = 0;
  // Entries are judged one by one, so a bad one does not cost the good ones around it. The
  // condition stops before a partial entry at the end.
  for (std::size_t at = 0; at + kRegistryEntrySize <= entries.size(); at += kRegistryEntrySize) {
    const base::ByteView address(entries.data() + at, kRegistryAddressSize);
    const base::ByteView key(entries.data() + at + kRegistryAddressSize, kRegistryEntrySize - kRegistryAddressSize);
    // With a scope, everything but the one named address is left before any hashing or store
    // access.
    if (scope.only_address && !std::ranges::equal(address, *scope.only_address)) {
      ++not_vouched;
      continue;
    }
    // An address that does not belong to its key never reaches the registry, where it would block
    // the genuine key as a conflict.
    if (!derived_from_key(address, key)) {
      ++not_derived;
      continue;
    }
    // Entries recorded before a store error stay, and the next attempt finds them unchanged at no
    // cost to the allowance. Going over the allowance does not end the loop: with room for 7 of 10
    // new entries, 7 are recorded and refused grows by 3.
    auto outcome = registry.record_synced_entry(address, key, intake);
    if (!outcome) return std::unexpected(SyncFault{outcome.error(), false});
    if (*outcome == RegistryRecordOutcome::conflict)
      base::log_warn(kSyncTarget, "[wallet_registry] conflict while syncing short address from peer");
    if (*outcome == RegistryRecordOutcome::full) ++past_limit;
  }
  // One line per reply, however many entries it had of each kind.
  if (not_derived != 0)
    base::log_warn(kSyncTarget, "[wallet_registry] refused {} synced entries whose address is not derived from their key",
                   not_derived);
  if (past_limit != 0)
    base::log_warn(kSyncTarget, "[wallet_registry] {} synced entries not recorded: the registry holds its limit of {}",
                   past_limit, registry.limit());
  if (not_vouched != 0)
    base::log_info(kSyncTarget,
                   "[wallet_registry] took only the peer's own entry: {} entries of a peer that is no member of the "
                   "network map were left",
                   not_vouched);
  return {};
}

// Bundles what the steps of one attempt share. It is copied into each coroutine, but its members
// refer to objects in the frame of wallet_registry_sync, which awaits every step and so outlives
// them. Changes to intake and served are seen there.
struct SyncRun {
  const PeerLink& link;
  WalletRegistry& registry;
  protocol::BlockingPool& pool;
  const EnrollmentLimits& limits;
  const RegistryScope& scope;
  SyncIntake& intake;
  // The peer's bucket digests of a paged sync (none: a whole one).
  std::optional<RegistryDigests>& served;
};

// Counts a reply into what the sync moved.
void tally(SyncIntake& intake, const PeerReply& reply) {
  // Counts only replies that arrived, before they are judged, so a refused reply still shows up in
  // the traffic figures.
  if (reply.wait != ReplyWait::payload) return;
  ++intake.replies;
  intake.bytes += reply.payload.size();
}

// Neither fault is marked refused: silence or a closed link proves nothing about the content, and
// the sync may be tried again.
std::optional<SyncFault> wait_fault(const PeerReply& reply) {
  if (reply.wait == ReplyWait::timed_out) return SyncFault{"Timed out waiting for wallet registry sync response"};
  if (reply.wait == ReplyWait::closed) return SyncFault{"Wallet registry sync channel closed"};
  return std::nullopt;
}

// The whole registry in one reply (command 39), as older nodes serve it.
asio::awaitable<SyncStep> whole_registry_sync(SyncRun r) {
  auto reply = co_await exchange(r.link, static_cast<std::uint8_t>(protocol::CommandCode::wallet_registry_sync), {},
                                 r.limits.reply);
  tally(r.intake, reply);
  if (auto fault = wait_fault(reply)) co_return std::unexpected(*fault);
  // An incomplete size is a fault that may be retried, whereas wrong order or too many entries
  // below refuses the peer. The size has to be tested first, since the order check rounds it down
  // to whole entries.
  if (reply.payload.size() % kRegistryEntrySize != 0)
    co_return std::unexpected(SyncFault{"Wallet registry sync payload size was invalid"});
  if (auto reason = registry_reply_fault(reply.payload, kLegacySyncEntries))
    co_return std::unexpected(SyncFault{*reason, true});
  // Key derivation and store writes for a whole registry take long, so they run on the pool and
  // not on the network thread.
  auto recorded = co_await protocol::run_blocking(
      r.pool, [&] { return record_entries(r.registry, reply.payload, r.scope, r.intake); });
  co_return recorded;
}

// The entries of one run of cells, a page at a time; `pages` counts the
// pages of the whole sync.
asio::awaitable<SyncStep> fetch_cell_run(SyncRun r, CellRun run, std::size_t& pages) {
  RegistryPageRequest request{cell_first_address(run.first), static_cast<std::uint16_t>(run.last),
                              static_cast<std::uint16_t>(kRegistryPageEntries)};
  // Stops as soon as the allowance is spent, because the entries of further pages would be refused
  // as well. That is still a normal return; the caller reads intake.refused.
  while (r.intake.refused == 0) {
    // The counter belongs to the whole sync and not to this run, so a peer that keeps saying more
    // follow is stopped however its pages are spread over the runs.
    if (++pages > kMaxSyncPages)
      co_return std::unexpected(SyncFault{"Wallet registry sync peer served more pages than a registry holds", true});
    auto page = co_await exchange(r.link, static_cast<std::uint8_t>(protocol::CommandCode::wallet_registry_page),
                                  encode_page_request(request), r.limits.reply);
    tally(r.intake, page);
    if (auto fault = wait_fault(page)) co_return std::unexpected(*fault);
    if (auto reason = registry_page_fault(page.payload, request)) co_return std::unexpected(SyncFault{*reason, true});
    // The first byte is the flag that more follow; the entries start after it.
    const base::ByteView entries = base::ByteView(page.payload).subspan(1);
    auto recorded =
        co_await protocol::run_blocking(r.pool, [&] { return record_entries(r.registry, entries, r.scope, r.intake); });
    if (!recorded) co_return recorded;
    if (!page_has_more(page.payload)) break;
    // The next page starts right after the last address received, counted back from the end of the
    // entries, so a page that says more follow must hold at least one. No next address means the
    // highest one was reached.
    auto next = next_address(entries.subspan(entries.size() - kRegistryEntrySize, kRegistryAddressSize));
    if (!next) break;
    request.start = *next;
  }
  co_return SyncStep{};
}

// The cells whose digests differ from the peer's, in runs a page at a time
// (CellRunPlanner): the cell digests of a bucket are asked only where both
// sides hold entries and differ.
asio::awaitable<SyncStep> paged_registry_sync(SyncRun r) {
  auto reply = co_await exchange(r.link, static_cast<std::uint8_t>(protocol::CommandCode::wallet_registry_digests), {},
                                 r.limits.reply);
  tally(r.intake, reply);
  // The note changes the next attempt, not this one: the closed link is still reported as a fault,
  // and the retry then finds the peer listed and asks for the whole registry.
  if (reply.wait == ReplyWait::closed) {
    // An older node hangs up on a command it does not know.
    r.registry.note_whole_sync_peer(r.intake.peer_ip);
    base::log_info(kSyncTarget, "[wallet_registry] peer={} closed the link on the digest request: it is asked for its "
                   "whole registry from now on", r.link.peer);
  }
  if (auto fault = wait_fault(reply)) co_return std::unexpected(*fault);
  const auto theirs = decode_registry_digests(reply.payload);
  // A reply that is not a set of digests leads to a whole sync within the same attempt. The peer
  // is not noted, so the next sync asks for digests again.
  if (!theirs) {
    auto whole = co_await whole_registry_sync(r);
    co_return whole;
  }
  // Handed to the caller, which remembers them only after the sync went through with nothing
  // refused.
  r.served = *theirs;
  // What this node serves: what it would send the peer, as the peer sends it.
  auto mine = co_await protocol::run_blocking(r.pool, [&] { return r.registry.registry_digests(); });
  // Entries held unvouched are absent from this node's served digests, so their buckets would
  // differ at every sync. The step below evens out each bucket whose digest at the peer is the one
  // remembered: if bucket 5 reads the same as last time, mine takes that value and nothing is
  // fetched for it.
  if (!mine) co_return std::unexpected(SyncFault{mine.error()});
  // A bucket the peer serves as when everything it served was last taken is settled.
  if (const auto before = r.registry.synced_digests(r.intake.peer_ip))
    for (std::size_t bucket = 0; bucket < kRegistryBuckets; ++bucket)
      if ((*before)[bucket] == (*theirs)[bucket]) (*mine)[bucket] = (*theirs)[bucket];
  std::size_t pages = 0;
  CellRunPlanner planner;
  std::optional<CellRun> due;
  for (std::size_t bucket = 0; bucket < kRegistryBuckets && r.intake.refused == 0; ++bucket) {
    if (!CellRunPlanner::needs_cells((*mine)[bucket], (*theirs)[bucket])) {
      // The planner may keep a run open over neighbouring cells and hand it back later, so the run
      // fetched here need not be the one of this bucket.
      due = planner.bucket(bucket, (*mine)[bucket], (*theirs)[bucket]);
      if (due)
        if (auto fetched = co_await fetch_cell_run(r, *due, pages); !fetched) co_return fetched;
      continue;
    }
    base::Bytes args(2);
    // The bucket travels as two bytes, low byte first: bucket 5 is sent as 05 00.
    base::store_le<std::uint16_t>(args.data(), static_cast<std::uint16_t>(bucket));
    auto cells = co_await exchange(r.link, static_cast<std::uint8_t>(protocol::CommandCode::wallet_registry_cells),
                                   args, r.limits.reply);
    tally(r.intake, cells);
    if (auto fault = wait_fault(cells)) co_return std::unexpected(*fault);
    const auto their_cells = decode_cell_digests(cells.payload);
    // Refused and not retried: the peer answered the digest request properly, so it speaks the
    // paged form, and a wrong size here is its own fault.
    if (!their_cells) co_return std::unexpected(SyncFault{"Wallet registry cell digests reply size was invalid", true});
    auto my_cells = co_await protocol::run_blocking(r.pool, [&] { return r.registry.cell_digests(bucket); });
    if (!my_cells) co_return std::unexpected(SyncFault{my_cells.error()});
    for (std::size_t c = 0; c < kCellsPerBucket && r.intake.refused == 0; ++c) {
      due = planner.cell(bucket * kCellsPerBucket + c, (*my_cells)[c], (*their_cells)[c]);
      if (due)
        if (auto fetched = co_await fetch_cell_run(r, *due, pages); !fetched) co_return fetched;
    }
  }
  // The last run may still be open when the buckets end; without this step its cells would stay
  // unfetched while the sync counted as complete.
  due = planner.finish();
  if (due && r.intake.refused == 0)
    if (auto fetched = co_await fetch_cell_run(r, *due, pages); !fetched) co_return fetched;
  co_return SyncStep{};
}

// The charge of a peer whose sync was refused (on the pool: it writes the reputation store).
asio::awaitable<void> charge_peer(const RegistryReplyCharge& charge, protocol::BlockingPool& pool,
                                  const std::string& reason) {
  // A caller may pass no charge at all, in which case a refused sync has no effect on the peer's
  // reputation.
  if (!charge) co_return;
  (void)co_await protocol::run_blocking(pool, [&] {
    charge(reason);
    return true;
  });
}

}  // namespace

// Runs one sync in up to three attempts. Entries over the peer's allowance still give success,
// though the peer is charged; an error means that the reply was refused or every attempt failed.
// The link and the registry are taken by reference and must stay alive until the coroutine ends.
// The output moved is written only on success.
asio::awaitable<std::expected<void, std::string>> wallet_registry_sync(std::string_view label_view,
                                                                       const PeerLink& link,
                                                                       WalletRegistry& registry,
                                                                       protocol::BlockingPool& pool,
                                                                       EnrollmentLimits limits,
                                                                       RegistryReplyCharge charge,
                                                                       RegistryScope scope,
                                                                       SyncIntake* moved) {
  // Copied at once, because the view's text may be gone after the first suspension.
  const std::string label(label_view);
  const std::string peer_ip = peer_host(link.peer);
  // Opened once for all attempts, so the traffic and refusal counts add up over retries.
  SyncIntake intake = co_await protocol::run_blocking(pool, [&] { return registry.open_sync_intake(peer_ip); });
  std::string error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::optional<RegistryDigests> served;
    const SyncRun run{link, registry, pool, limits, scope, intake, served};
    SyncStep step;
    // Asked on every attempt, so a peer noted during the first one gets the whole-registry request
    // on the second.
    if (registry.speaks_only_whole_sync(peer_ip))
      step = co_await whole_registry_sync(run);
    else
      step = co_await paged_registry_sync(run);
    if (step) {
      // Such a sync is neither marked completed nor are its digests remembered, so the next one
      // looks at the unfinished buckets again. The reason says "or more" because fetching stopped
      // at the refusal and the rest was never seen.
      if (intake.refused != 0) {
        const std::string reason = "Wallet registry sync peer offered " + std::to_string(intake.refused) +
                                   " or more new entries past its allowance of " +
                                   std::to_string(kSyncIntakePerPeerHour) + " an hour";
        base::log_warn(kSyncTarget, "[wallet_registry] {} sync left entries: peer={} err={}", label, link.peer, reason);
        co_await charge_peer(charge, pool, reason);
      } else if (!scope.only_address) {
        // Reached only without a scope: a sync limited to the peer's own entry must not close the
        // first sync or settle buckets whose other entries were left.
        registry.sync_completed(intake);
        // Everything the peer served was taken (or is held here already).
        if (served) registry.note_synced_digests(peer_ip, *served);
      }
      if (moved) *moved = intake;
      base::log_info(kSyncTarget, "[wallet_registry] {} sync completed: peer={} attempt={}", label, link.peer,
                     attempt);
      base::log_info(kSyncTarget, "[wallet_registry] {} sync moved {} bytes in {} replies: peer={}", label, intake.bytes,
                     intake.replies, link.peer);
      co_return std::expected<void, std::string>{};
    }
    error = step.error().text;
    if (step.error().refused) {
      // Asking again would only fetch the same reply.
      base::log_warn(kSyncTarget, "[wallet_registry] {} sync refused the reply: peer={} attempt={}/3 err={}", label,
                     link.peer, attempt, error);
      co_await charge_peer(charge, pool, error);
      co_return std::unexpected(error);
    }
    base::log_warn(kSyncTarget, "[wallet_registry] {} sync failed: peer={} attempt={}/3 err={}", label, link.peer,
                   attempt, error);
    // No pause follows the third attempt, as its error is returned right away.
    if (attempt < 3) {
      asio::steady_timer pause(co_await asio::this_coro::executor, limits.retry_pause);
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
  co_return std::unexpected(error);
}

// Fetches single entries by address, one page request each, and returns how many were newly
// recorded. Addresses of another size or held already are skipped without a request, so only real
// requests count against kMaxFetchedEntries.
asio::awaitable<std::size_t> fetch_registry_entries(const PeerLink& link, WalletRegistry& registry,
                                                    protocol::BlockingPool& pool, std::vector<base::Bytes> addresses,
                                                    std::chrono::milliseconds reply) {
  // Always bounded, even while the first sync is open: entries fetched this way are recorded
  // unvouched and count against the peer's hourly allowance.
  SyncIntake intake{peer_host(link.peer), true, 0, 0, 0};
  std::size_t recorded = 0;
  std::size_t asked = 0;
  for (const base::Bytes& address : addresses) {
    if (address.size() != kRegistryAddressSize || asked == kMaxFetchedEntries) continue;
    const bool held = co_await protocol::run_blocking(pool, [&] { return registry.holds_own_key(address); });
    if (held) continue;
    ++asked;
    // Asks for one entry from this address to the end of its cell. A peer that lacks the address
    // answers with the next entry of the cell, if there is one.
    RegistryPageRequest request{{}, static_cast<std::uint16_t>(registry_cell(address)), 1};
    std::copy(address.begin(), address.end(), request.start.begin());
    auto page = co_await exchange(link, static_cast<std::uint8_t>(protocol::CommandCode::wallet_registry_page),
                                  encode_page_request(request), reply);
    // A missing or malformed reply ends the whole fetch, since the remaining requests would go to
    // the same peer. A missing entry only moves on to the next address.
    if (page.wait != ReplyWait::payload || registry_page_fault(page.payload, request)) break;
    if (page_entries(page.payload) != 1) continue;  // the peer lacks it too
    const base::ByteView entry = base::ByteView(page.payload).subspan(1);
    // This tells the wanted entry from its neighbour: asked for an address it lacks, the peer may
    // send the one after it, which must not be stored under the address asked for.
    if (!std::ranges::equal(entry.first(kRegistryAddressSize), address)) continue;
    const base::ByteView key = entry.subspan(kRegistryAddressSize);
    if (!derived_from_key(address, key)) continue;
    auto outcome = co_await protocol::run_blocking(pool, [&] { return registry.record_synced_entry(address, key, intake); });
    if (outcome && *outcome == RegistryRecordOutcome::recorded) ++recorded;
  }
  if (recorded != 0)
    base::log_info(kSyncTarget, "[wallet_registry] fetched {} registry entries a judgement needed: peer={}", recorded,
                   link.peer);
  co_return recorded;
}

// Registers the node's own wallet with a peer and, once accepted, in the local registry.
// Everything that can fail locally is checked before the request is sent, and there is no retry
// here. The wallet and the link are references that must last until the end.
asio::awaitable<std::expected<void, std::string>> enroll_node_wallet(const PeerLink& link, WalletRegistry& registry,
                                                                     const chain::LoadedWallet& wallet,
                                                                     protocol::BlockingPool& pool,
                                                                     EnrollmentLimits limits) {
  using R = std::expected<void, std::string>;
  auto address = chain::parse_short_address(wallet.short_address);
  if (!address) co_return std::unexpected(std::string("Failed to derive short address bytes from wallet"));
  auto key = chain::public_key_from_hex(wallet.public_key);
  if (!key) co_return std::unexpected(std::string("Startup wallet public key was invalid"));
  const base::ByteView address_bytes(address->data(), address->size());
  // Signing runs on the pool. Awaiting the result here also keeps the captured address and key
  // alive while the pool uses them.
  const std::string signature = co_await protocol::run_blocking(pool, [&] {
    return chain::sign_with_wallet_key(chain::crypto::skein_hex(registration_message(address_bytes, *key)),
                                       wallet.private_key);
  });
  auto sig = base::hex_decode(signature);
  if (!sig) co_return std::unexpected(std::string("Failed to decode wallet registration signature"));
  // The signature travels as raw bytes without a length field, so another size would make the
  // request unreadable for the peer. The arguments are 22 + 897 + 666 = 1585 bytes.
  if (sig->size() != 666) co_return std::unexpected(std::string("Wallet registration signature length was invalid"));
  base::Bytes args;
  args.reserve(22 + 897 + 666);
  args.insert(args.end(), address_bytes.begin(), address_bytes.end());
  args.insert(args.end(), key->begin(), key->end());
  args.insert(args.end(), sig->begin(), sig->end());
  auto reply =
      co_await exchange(link, static_cast<std::uint8_t>(protocol::CommandCode::wallet_register), args, limits.reply);
  if (reply.wait == ReplyWait::timed_out)
    co_return std::unexpected(std::string("Timed out waiting for wallet registration response"));
  if (reply.wait == ReplyWait::closed) co_return std::unexpected(std::string("Wallet registration channel closed"));
  // The payload may hold any bytes, so it is made valid text and trimmed before it is compared or
  // logged.
  const std::string decoded = base::utf8_lossy(base::as_chars(reply.payload));
  const std::string text(base::trim_white_space(decoded));
  if (text == "1") {
    // Recorded only after the peer's "1", so a wallet that was turned down leaves no local entry.
    // It goes in as vouched, without an allowance. On a repeated start the entry is unchanged and
    // counts as success.
    auto outcome = co_await protocol::run_blocking(
        pool, [&] { return registry.record_registry_mapping(address_bytes, *key); });
    if (!outcome) co_return std::unexpected("Failed to record startup wallet locally: " + outcome.error());
    if (*outcome == RegistryRecordOutcome::conflict)
      co_return std::unexpected(std::string("Local wallet registry conflicts with startup wallet"));
    co_return R{};
  }
  if (text == "0") co_return std::unexpected(std::string("Peer rejected wallet registration"));
  // Any other text is logged, because the error returned does not carry it.
  base::log_warn(kEnrollTarget, "[wallet_registry] unexpected wallet registration response: {}", text);
  co_return std::unexpected(std::string("Unexpected wallet registration response"));
}

}  // namespace tarnwickfell::peers
