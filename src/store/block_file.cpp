// Block file names, the record-length table, the durable write of a block
// file, the next height to save and the header reader.
#include "store/block_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/number.hpp"
#include "chain/transaction_kind.hpp"
#include "store/chain_height.hpp"
#include "store/file_io.hpp"

namespace tarnwickfell::store {

std::string BlockFolder::file_name(std::uint64_t height) const { return base::to_decimal(height) + "." + suffix; }

std::uint64_t tx_record_length(std::uint8_t type_code) {
  std::size_t body = chain::tx_body_length(type_code);
  // The 1 is the type code byte. An unknown code must give 0 and not 1, so that a reader can stop
  // there instead of taking the next byte for a record.
  return body == 0 ? 0 : 1 + body;
}

bool block_file_exists(const BlockFolder& folder, std::uint64_t height) {
  std::error_code ec;
  return std::filesystem::is_regular_file(folder.file_of(height), ec);
}

Result<void> write_file_in_parts(const std::filesystem::path& path, std::initializer_list<ByteView> parts) {
  // The temporary file sits beside the target because rename replaces a name atomically only
  // within one file system.
  const std::filesystem::path temp_path = path.string() + std::string(kTempSuffix);
  {
    // O_TRUNC discards what an interrupted earlier write may have left under the temporary name.
    FileDescriptor fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.ok()) return std::unexpected(errno_text(errno));
    for (ByteView part : parts)
      if (auto r = write_all(fd.get(), part); !r) return r;
    // Must come before the rename; otherwise a crash could leave the final name pointing at
    // incomplete data. The scope then closes the file.
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_text(errno));
  }
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno, and the caller should see why the rename
    // failed.
    int err = errno;
    ::unlink(temp_path.c_str());
    return std::unexpected(errno_text(err));
  }
  // The rename itself is made durable by flushing the folder.
  FileDescriptor dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok() || ::fsync(dir.get()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

Result<void> write_block_file(const BlockFolder& folder, std::uint64_t height, ByteView bytes) {
  return write_file_in_parts(folder.file_of(height), {bytes});
}

Result<void> remove_block_file(const BlockFolder& folder, std::uint64_t height) {
  if (::unlink(folder.file_of(height).c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

Result<NextBlock> next_block_path(const Store& store, const BlockFolder& folder, std::uint64_t difficulty) {
  auto h = get_block_height(store);
  if (!h) return std::unexpected(h.error());
  NextBlock next;
  // The presence of file 0, not the stored height, decides whether this is the genesis block. With
  // file 0 present and a chain height of 41, the result is height 42 with the caller's difficulty.
  if (block_file_exists(folder, 0)) {
    // The next height would not fit the 32-bit field of NextBlock and would wrap to 0, the genesis
    // height.
    if (*h == UINT32_MAX) return std::unexpected(std::string("Chain height overflowed u32"));
    next.height = *h + 1;
    next.difficulty = difficulty;
  } else {
    next.height = 0;
    next.difficulty = kGenesisDifficulty;
  }
  next.path = folder.file_of(next.height);
  return next;
}

Result<chain::VrfBlock> unpack_header(const BlockFolder& folder, std::uint64_t height) {
  const std::string h = base::to_decimal(height);
  FileDescriptor fd(::open(folder.file_of(height).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected("Error opening block file for height " + h + ": " + errno_text(errno));
  std::array<std::uint8_t, chain::kBlockHeaderSize> buf{};
  auto got = read_up_to(fd.get(), buf, 0);
  if (!got) return std::unexpected("Error reading block header for height " + h + ": " + got.error());
  // Passes only the bytes actually read, so a short file reaches the parser as short input and not
  // as a header padded with zeros.
  auto header = chain::unpack_block_header(ByteView(buf.data(), *got));
  if (!header) return std::unexpected("Error parsing block: " + header.error());
  return header;
}

}  // namespace tarnwickfell::store
