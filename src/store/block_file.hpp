// Block files: one file per saved height, "<height>.<suffix>" in the block
// folder, holding the header, the miner proof and the transaction records.
//
// Layout (no count, no gaps, no trailer):
//   0    83   block header (chain/block.hpp: timestamp, miner, previous hash,
//             next block difficulty, nonce, vrf)
//   83   666  miner proof, raw bytes
//   749  ...  records back to back: type code u8 and the kind's fixed body
// Record n (from 1) starts at 749 plus the record lengths of the earlier type
// codes; a code outside the kind table has record length 0 and cannot be
// stepped over. A file is written once: the bytes go to "<name>.tmp" in the
// same folder, are flushed to disk, and the file takes its final name; a file
// under its final name is therefore complete. Calls block on the file system.
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "chain/block.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::store {

inline constexpr std::size_t kHeaderOffset = 0;
inline constexpr std::size_t kMinerProofOffset = chain::kBlockHeaderSize;  // 83
inline constexpr std::size_t kFirstRecordOffset = chain::kEmptyBlockSize;  // 749
inline constexpr std::uint64_t kGenesisDifficulty = 2'000'000'000'000'000;
inline constexpr std::string_view kTempSuffix = ".tmp";

// Where the block files of one network live (from the network's paths: the
// block folder with the network folder, and the address suffix).
struct BlockFolder {
  std::filesystem::path dir;
  std::string suffix;  // "vekt" on the test network

  // The height in decimal without leading zeros, ".", the suffix.
  std::string file_name(std::uint64_t height) const;
  std::filesystem::path file_of(std::uint64_t height) const { return dir / file_name(height); }
};

// Type code plus body length of a code's kind; 0 for a code outside the table.
std::uint64_t tx_record_length(std::uint8_t type_code);

bool block_file_exists(const BlockFolder& folder, std::uint64_t height);

// Writes the block bytes of a height: temporary name, flush, rename, folder flush.
Result<void> write_block_file(const BlockFolder& folder, std::uint64_t height, ByteView bytes);
// Writes `parts` one after the other to `path` + ".tmp", syncs it, renames it
// to `path` and syncs the folder; a failed rename removes the temporary file.
Result<void> write_file_in_parts(const std::filesystem::path& path, std::initializer_list<ByteView> parts);
// Removes the block file of a height (a save that failed after writing it).
Result<void> remove_block_file(const BlockFolder& folder, std::uint64_t height);

struct NextBlock {
  std::filesystem::path path;
  std::uint32_t height = 0;
  std::uint64_t difficulty = 0;
};

// The height and file of the block about to be saved and the difficulty to
// record with it: the genesis block (height 0, the genesis difficulty) while
// no file 0 exists, else the chain height + 1 with the caller's difficulty.
Result<NextBlock> next_block_path(const Store& store, const BlockFolder& folder, std::uint64_t difficulty);

// The header of the stored block of a height, read from its file.
Result<chain::VrfBlock> unpack_header(const BlockFolder& folder, std::uint64_t height);

}  // namespace tarnwickfell::store
