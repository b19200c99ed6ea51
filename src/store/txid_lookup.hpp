// Transaction lookup by hash: tree "txid" maps the 32 hash bytes to the
// transaction's `TxidLocation` text "<height>:<position>" (position counted
// from 1), and the record is read from the block file by walking type codes.
//
// Contract. A lookup gives the stored record (type code and body) or a
// TxLookupError; error texts never pose as record bytes inside the program.
// The request server turns an error into its wire text with `wire_text`
// ("error: Key not found", "error: Errpr retrieving value",
// "error: Error parsing block"), exactly as peers and tools expect.
// A location that does not parse is an error, not height 0 position 0.
// Nothing is written; no lock is taken (a txid entry is written after its
// block file has its final name).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/block_file.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kTxidTree = "txid";

struct TxidLocation {
  std::uint64_t height = 0;
  std::uint32_t position = 0;  // 1-based record number; 0 is read as 1
  bool operator==(const TxidLocation&) const = default;
};

// "120:3"; parts after the second ":" are ignored, a missing or non-decimal
// part is an error.
Result<TxidLocation> parse_txid_location(ByteView text);
std::string format_txid_location(const TxidLocation& location);

enum class TxLookupFailure {
  KeyNotFound,      // no entry for the hash
  RetrievalFailed,  // the store failed, or the entry is malformed
  BlockUnreadable,  // block file missing, shorter than the walk, or unreadable
};

struct TxLookupError {
  TxLookupFailure failure;
  std::string detail;  // for logs; the wire carries wire_text(failure) only
};

std::string_view wire_text(TxLookupFailure failure);

struct TxidFound {
  TxidLocation location;
  std::filesystem::path path;  // the block file of the height
};

std::expected<TxidFound, TxLookupError> find_txid_location(const Store& store, const BlockFolder& folder,
                                                           ByteView hash);

// The record at `position` of a block file (0 and 1 both the first), or none
// when the file is missing, too short, or a type code on the way is unknown.
std::optional<Bytes> read_block_record_at(const std::filesystem::path& path, std::uint32_t position);

std::expected<Bytes, TxLookupError> transaction_by_txid(const Store& store, const BlockFolder& folder,
                                                        ByteView hash);

// The reply bytes of a transaction query: the record, or the error's wire text.
Bytes transaction_by_txid_reply(const Store& store, const BlockFolder& folder, ByteView hash);

}  // namespace tarnwickfell::store
