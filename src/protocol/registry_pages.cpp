// Bucket digests and page codecs of the wallet registry exchange.
#include "protocol/registry_pages.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "chain/crypto/openssl.hpp"

namespace tarnwickfell::protocol::registry {

// Joins the first byte with the top two bits of the second, which equals the cell number divided
// by 64: bytes 0x12 0xC5 are cell 4805 and bucket 18 * 4 + 3 = 75. The address must hold at least
// two bytes.
std::size_t registry_bucket(base::ByteView address) {
  return (std::size_t{address[0]} << 2) | (address[1] >> 6);
}

std::size_t registry_cell(base::ByteView address) { return (std::size_t{address[0]} << 8) | address[1]; }

RegistryAddress cell_first_address(std::size_t cell) {
  RegistryAddress a{};
  a[0] = static_cast<std::uint8_t>(cell >> 8);
  a[1] = static_cast<std::uint8_t>(cell);
  return a;
}

// Inverse of registry_bucket for the lowest address: bucket 75 gives 0x12 0xC0 and then zeros, the
// start of cell 4800 = 75 * 64.
RegistryAddress bucket_first_address(std::size_t bucket) {
  RegistryAddress a{};
  a[0] = static_cast<std::uint8_t>(bucket >> 2);
  a[1] = static_cast<std::uint8_t>((bucket & 3) << 6);
  return a;
}

// Address and key are joined without a separator, so both nodes must hash them in this order and
// at their fixed sizes to reach equal sums.
std::uint64_t registry_entry_digest(base::ByteView address, base::ByteView key) {
  base::Bytes entry(address.begin(), address.end());
  entry.insert(entry.end(), key.begin(), key.end());
  const auto hash = chain::crypto::sha256(entry);
  return base::load_le<std::uint64_t>(hash.data());
}

namespace {

template <std::size_t N>
base::Bytes encode_digests(const std::array<std::uint64_t, N>& digests) {
  base::Bytes out(N * 8);
  for (std::size_t i = 0; i < N; ++i) base::store_le<std::uint64_t>(out.data() + 8 * i, digests[i]);
  return out;
}

template <std::size_t N>
std::optional<std::array<std::uint64_t, N>> decode_digests(base::ByteView payload) {
  if (payload.size() != N * 8) return std::nullopt;
  std::array<std::uint64_t, N> d{};
  for (std::size_t i = 0; i < N; ++i) d[i] = base::load_le<std::uint64_t>(payload.data() + 8 * i);
  return d;
}

}  // namespace

base::Bytes encode_registry_digests(const RegistryDigests& digests) { return encode_digests(digests); }
std::optional<RegistryDigests> decode_registry_digests(base::ByteView payload) {
  return decode_digests<kRegistryBuckets>(payload);
}
base::Bytes encode_cell_digests(const CellDigests& digests) { return encode_digests(digests); }
std::optional<CellDigests> decode_cell_digests(base::ByteView payload) { return decode_digests<kCellsPerBucket>(payload); }

base::Bytes encode_page_request(const RegistryPageRequest& request) {
  base::Bytes out(request.start.begin(), request.start.end());
  // Grows the 22 address bytes to 26; the cell then goes to offset 22 and the count to offset 24.
  out.resize(kRegistryPageArgsSize);
  base::store_le<std::uint16_t>(out.data() + kRegistryAddressSize, request.last_cell);
  base::store_le<std::uint16_t>(out.data() + kRegistryAddressSize + 2, request.most);
  return out;
}

std::optional<RegistryPageRequest> decode_page_request(base::ByteView args) {
  if (args.size() != kRegistryPageArgsSize) return std::nullopt;
  RegistryPageRequest r;
  std::copy_n(args.begin(), kRegistryAddressSize, r.start.begin());
  r.last_cell = base::load_le<std::uint16_t>(args.data() + kRegistryAddressSize);
  r.most = base::load_le<std::uint16_t>(args.data() + kRegistryAddressSize + 2);
  // A count of 0 would allow a page that announces more yet holds nothing, and the fetch could not
  // move on. `last_cell` needs no check, since each u16 value is a cell.
  if (r.most == 0 || r.most > kRegistryPageEntries) return std::nullopt;
  return r;
}

std::optional<std::string> registry_page_fault(base::ByteView payload, const RegistryPageRequest& request) {
  // After this check the entry count is exact: 1839 bytes are the flag and two entries. A lone
  // flag byte of 0 passes as an empty page.
  if (payload.empty() || payload[0] > 1 || (payload.size() - 1) % kRegistryEntrySize != 0)
    return std::string("Wallet registry page reply size was invalid");
  const std::size_t n = page_entries(payload);
  if (n > request.most) return "Wallet registry page reply holds " + std::to_string(n) + " entries, more than the " +
                               std::to_string(request.most) + " asked for";
  if (page_has_more(payload) && n != request.most)
    return std::string("Wallet registry page reply announced more entries after a page that was not full");
  const auto* previous = request.start.data();
  for (std::size_t i = 0; i < n; ++i) {
    const auto* address = payload.data() + 1 + i * kRegistryEntrySize;
    // The first entry may equal the start address, while each later one must be greater than the
    // one before, which also refuses duplicates.
    const bool ordered = i == 0 ? !std::lexicographical_compare(address, address + kRegistryAddressSize, previous,
                                                                previous + kRegistryAddressSize)
                                : std::lexicographical_compare(previous, previous + kRegistryAddressSize, address,
                                                               address + kRegistryAddressSize);
    if (!ordered) return std::string("Wallet registry page reply was not in strictly ascending address order");
    if (registry_cell(base::ByteView(address, kRegistryAddressSize)) > request.last_cell)
      return std::string("Wallet registry page reply holds an entry past the range asked for");
    previous = address;
  }
  return std::nullopt;
}

// An open run keeps its first cell and moves its last one, so it spans what is empty between: if
// buckets 3 and 5 are to be fetched and the peer holds nothing in 4, the run is cells 192 to 383.
std::optional<CellRun> CellRunPlanner::bucket(std::size_t bucket, std::uint64_t mine, std::uint64_t theirs) {
  if (theirs == 0) return std::nullopt;  // nothing to fetch: the run goes on
  if (mine == theirs) return finish();
  const std::size_t first = bucket * kCellsPerBucket;
  if (!open_) open_ = CellRun{first, first};
  open_->last = first + kCellsPerBucket - 1;
  return std::nullopt;
}

std::optional<CellRun> CellRunPlanner::cell(std::size_t cell, std::uint64_t mine, std::uint64_t theirs) {
  if (theirs == 0) return std::nullopt;
  if (mine == theirs) return finish();
  if (!open_) open_ = CellRun{cell, cell};
  // The end moves only on a differing cell, so empty cells after it are not added to the run.
  open_->last = cell;
  return std::nullopt;
}

// Hands out the open run and clears it, so a second call in a row gives none.
std::optional<CellRun> CellRunPlanner::finish() { return std::exchange(open_, std::nullopt); }

std::optional<RegistryAddress> next_address(base::ByteView address) {
  RegistryAddress a{};
  std::copy_n(address.begin(), kRegistryAddressSize, a.begin());
  // Adds one at the last byte and carries while a byte wraps to 0: an ending of 01 FF becomes 02
  // 00. When all 22 bytes wrap there is no next address.
  for (std::size_t i = kRegistryAddressSize; i-- > 0;)
    if (++a[i] != 0) return a;
  return std::nullopt;
}

}  // namespace tarnwickfell::protocol::registry
