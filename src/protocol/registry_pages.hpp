// The wallet registry cut into fixed buckets by short address, the digests of
// the buckets and the pages of entries that two nodes exchange to bring their
// registries level without sending what both already hold.
//
// Abstraction. Cell c (0 ≤ c < 65,536) holds the entries whose address
// starts with the two bytes c, bucket b (0 ≤ b < 1024) the 64 cells b·64 to
// b·64+63 (the address's first ten bits): each a contiguous run of the
// tree's key order. A cell's digest is the sum, modulo 2^64, of one 64-bit
// value per entry (the first 8 bytes, little-endian, of SHA-256 of the
// 919-byte entry), a bucket's the sum of its cells', so one recording
// updates them without reading anything again and the order of recording
// does not matter. A sync compares the bucket digests, then the cell digests
// of each differing bucket, and fetches only the differing cells. Two registries with equal digests hold, but for a chance
// of 2^-64 per bucket, the same entries; a peer that fakes a digest can only
// hide its own entries, which it could as well leave unserved.
//
// Layout (integers little-endian).
//   Digests reply (command 58, no arguments): 1,024 digests of 8 bytes, in
//     bucket order (8,192 bytes).
//   Cell digests request (command 60) after the id: bucket u16 (0..1023).
//   Cell digests reply: the bucket's 64 cell digests of 8 bytes (512 bytes).
//   Page request (command 59) after the id: start address 22, last cell u16
//     (the page holds no entry of a later cell), most u16 (1..1024 entries).
//   Page reply: u8 more (1: the range holds entries past this page), then
//     entries of 919 bytes (address 22, key 897) in strictly ascending address
//     order, each at or after the start and in a cell up to the last one, at
//     most `most` of them, exactly `most` when more is 1 (so every page
//     moves on).
//
// Contract. Pure functions over bytes, defined once for nodes and tools.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.hpp"

namespace tarnwickfell::protocol::registry {

inline constexpr std::size_t kRegistryEntrySize = 919;
inline constexpr std::size_t kRegistryAddressSize = 22;
inline constexpr std::size_t kRegistryBuckets = 1024;
inline constexpr std::size_t kRegistryCells = 65'536;
inline constexpr std::size_t kCellsPerBucket = kRegistryCells / kRegistryBuckets;
inline constexpr std::size_t kRegistryDigestsSize = kRegistryBuckets * 8;
inline constexpr std::size_t kCellDigestsSize = kCellsPerBucket * 8;
inline constexpr std::size_t kRegistryPageEntries = 1024;  // a page is at most 941,057 bytes
inline constexpr std::size_t kRegistryPageArgsSize = kRegistryAddressSize + 2 + 2;

using RegistryDigests = std::array<std::uint64_t, kRegistryBuckets>;
using CellDigests = std::array<std::uint64_t, kCellsPerBucket>;
using RegistryAddress = std::array<std::uint8_t, kRegistryAddressSize>;

// The bucket of an address (its first ten bits) and its cell (its first two bytes).
std::size_t registry_bucket(base::ByteView address);
std::size_t registry_cell(base::ByteView address);
// The first address of bucket b (b < 1024) and of cell c (c < 65,536).
RegistryAddress bucket_first_address(std::size_t bucket);
RegistryAddress cell_first_address(std::size_t cell);
// The value one entry adds to its bucket's digest.
std::uint64_t registry_entry_digest(base::ByteView address, base::ByteView key);

base::Bytes encode_registry_digests(const RegistryDigests& digests);
// None unless exactly 8,192 bytes.
std::optional<RegistryDigests> decode_registry_digests(base::ByteView payload);
base::Bytes encode_cell_digests(const CellDigests& digests);
// None unless exactly 512 bytes.
std::optional<CellDigests> decode_cell_digests(base::ByteView payload);

struct RegistryPageRequest {
  RegistryAddress start{};
  std::uint16_t last_cell = 0;
  std::uint16_t most = 0;
};
base::Bytes encode_page_request(const RegistryPageRequest& request);
// None when the count is out of range.
std::optional<RegistryPageRequest> decode_page_request(base::ByteView args);

// Why a page reply to `request` cannot be one a node serves (none: it is).
std::optional<std::string> registry_page_fault(base::ByteView payload, const RegistryPageRequest& request);
inline bool page_has_more(base::ByteView payload) { return !payload.empty() && payload[0] == 1; }
inline std::size_t page_entries(base::ByteView payload) {
  return payload.empty() ? 0 : (payload.size() - 1) / kRegistryEntrySize;
}

// The runs [first, end) of indexes whose digests differ.
template <std::size_t N>
std::vector<std::pair<std::size_t, std::size_t>> differing_runs(const std::array<std::uint64_t, N>& mine,
                                                                const std::array<std::uint64_t, N>& theirs) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < N; ++i) {
    if (mine[i] == theirs[i]) continue;
    if (!runs.empty() && runs.back().second == i)
      runs.back().second = i + 1;
    else
      runs.emplace_back(i, i + 1);
  }
  return runs;
}

// The ranges of cells a sync fetches, planned from the digests it compares
// in bucket and cell order. A run of cells to fetch is one range of pages
// (a page may span cells and buckets), and it runs on across what holds
// nothing to fetch: cells and buckets the peer reports empty (digest 0), so
// the empty cells between differing ones do not split it, and whole buckets
// this node holds nothing of, whose cells are then not asked at all (all the
// peer serves there is new). A cell or bucket with equal digests that the
// peer does hold ends the run, so what both hold is not sent again. A node
// with an empty registry fetches the peer's in about entries / 1024 pages.
struct CellRun {
  std::size_t first = 0;  // cells, both included
  std::size_t last = 0;
  bool operator==(const CellRun&) const = default;
};
class CellRunPlanner {
 public:
  // Whether a bucket's cell digests must be asked: both sides hold entries
  // there and the digests differ.
  static bool needs_cells(std::uint64_t mine, std::uint64_t theirs) {
    return theirs != 0 && mine != 0 && mine != theirs;
  }
  // A bucket settled by its digests alone (needs_cells is false); the run it
  // ends, to be fetched now.
  std::optional<CellRun> bucket(std::size_t bucket, std::uint64_t mine, std::uint64_t theirs);
  // One cell of a bucket whose cells are compared, in order.
  std::optional<CellRun> cell(std::size_t cell, std::uint64_t mine, std::uint64_t theirs);
  // The run still open after the last bucket.
  std::optional<CellRun> finish();

 private:
  std::optional<CellRun> open_;
};

// The address right after `address` in key order; none past the last one.
std::optional<RegistryAddress> next_address(base::ByteView address);

}  // namespace tarnwickfell::protocol::registry
