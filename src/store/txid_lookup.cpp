// Tree "txid" locations and the record walk through a block file.
#include "store/txid_lookup.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>

#include "base/number.hpp"
#include "base/utf8.hpp"
#include "store/file_io.hpp"

namespace tarnwickfell::store {

// Finds a transaction by its hash and reads its record out of a block file. The hash leads to a
// "height:position" text in the txid tree, the height picks the file, and the position is reached
// by stepping over the records before it, since the file is walked by type code and not through an
// index. Failures travel as typed errors with a detail for logs and become wire text in the reply
// function, the last step. The parser reports which half of the text was bad; for "120:3:9" it
// yields height 120 and position 3, as the second part ends at the next colon or at the end of the
// text.
Result<TxidLocation> parse_txid_location(ByteView text) {
  std::string_view s = base::as_chars(text);
  if (!base::utf8_valid(s)) return std::unexpected(std::string("transaction location is not UTF-8 text"));
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::unexpected("transaction location has no position: " + std::string(s));
  std::string_view rest = s.substr(colon + 1);
  auto height = base::parse_integer<std::uint64_t>(s.substr(0, colon));
  if (!height) return std::unexpected("transaction location height " + height.error() + ": " + std::string(s));
  auto position = base::parse_integer<std::uint32_t>(rest.substr(0, rest.find(':')));
  if (!position) return std::unexpected("transaction location position " + position.error() + ": " + std::string(s));
  return TxidLocation{*height, *position};
}

std::string format_txid_location(const TxidLocation& location) {
  return base::to_decimal(location.height) + ":" + base::to_decimal(std::uint64_t{location.position});
}

std::string_view wire_text(TxLookupFailure failure) {
  switch (failure) {
    case TxLookupFailure::KeyNotFound: return "error: Key not found";
    case TxLookupFailure::RetrievalFailed: return "error: Errpr retrieving value";
    case TxLookupFailure::BlockUnreadable: return "error: Error parsing block";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new failure lacks its text.
  return "error: Errpr retrieving value";
}

std::expected<TxidFound, TxLookupError> find_txid_location(const Store& store, const BlockFolder& folder,
                                                           ByteView hash) {
  auto tree = store.tree_for_reading(base::as_bytes(kTxidTree));
  if (!tree) return std::unexpected(TxLookupError{TxLookupFailure::RetrievalFailed, tree.error()});
  auto value = tree->get(hash);
  if (!value) return std::unexpected(TxLookupError{TxLookupFailure::RetrievalFailed, value.error()});
  // The outer result tells whether the read worked, the inner optional whether the hash has an
  // entry; just the second case is a missing key.
  if (!*value) return std::unexpected(TxLookupError{TxLookupFailure::KeyNotFound, "no txid entry"});
  auto location = parse_txid_location(**value);
  if (!location) return std::unexpected(TxLookupError{TxLookupFailure::RetrievalFailed, location.error()});
  return TxidFound{*location, folder.file_of(location->height)};
}

std::optional<Bytes> read_block_record_at(const std::filesystem::path& path, std::uint32_t position) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  // Reads the single type code at an offset; an offset at or past the end of the file reads
  // nothing and gives none, which ends the walk.
  auto type_at = [&](std::uint64_t offset) -> std::optional<std::uint8_t> {
    std::array<std::uint8_t, 1> code{};
    auto got = read_up_to(fd.get(), code, static_cast<std::int64_t>(offset));
    if (!got || *got != 1) return std::nullopt;
    return code[0];
  };
  std::uint64_t offset = kFirstRecordOffset;
  for (std::uint32_t n = 1;; ++n) {
    auto code = type_at(offset);
    if (!code) return std::nullopt;
    std::uint64_t length = tx_record_length(*code);
    if (length == 0) return std::nullopt;  // an unknown code cannot be stepped over
    // The comparison is >= so that position 0 stops at the first record, like 1. For position 3
    // the walk adds the lengths of records 1 and 2 to the starting offset and reads the third.
    if (n >= position) {
      Bytes record(length);
      auto got = read_up_to(fd.get(), record, static_cast<std::int64_t>(offset));
      // A short read means the file ends inside the record, and a partial record must not be
      // returned as a whole one.
      if (!got || *got != length) return std::nullopt;
      return record;
    }
    offset += length;
  }
}

std::expected<Bytes, TxLookupError> transaction_by_txid(const Store& store, const BlockFolder& folder,
                                                        ByteView hash) {
  auto found = find_txid_location(store, folder, hash);
  if (!found) return std::unexpected(found.error());
  auto record = read_block_record_at(found->path, found->location.position);
  if (!record)
    return std::unexpected(TxLookupError{TxLookupFailure::BlockUnreadable,
                                         "no record " + format_txid_location(found->location) + " in " +
                                             found->path.string()});
  return std::move(*record);
}

Bytes transaction_by_txid_reply(const Store& store, const BlockFolder& folder, ByteView hash) {
  auto record = transaction_by_txid(store, folder, hash);
  if (record) return std::move(*record);
  std::string_view text = wire_text(record.error().failure);
  return Bytes(text.begin(), text.end());
}

}  // namespace tarnwickfell::store
