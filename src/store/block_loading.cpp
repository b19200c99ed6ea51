// Decoding of block bytes and block files into DecodedBlock.
#include "store/block_loading.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/number.hpp"
#include "chain/block_transaction.hpp"
#include "store/file_io.hpp"

namespace tarnwickfell::store {

namespace {

Result<Bytes> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  // The buffer is sized from the open descriptor and not from the path, so size and contents
  // belong to the same file even if the name is replaced meanwhile.
  Bytes bytes(static_cast<std::size_t>(st.st_size));
  auto got = read_up_to(fd.get(), bytes, 0);
  if (!got) return std::unexpected(got.error());
  bytes.resize(*got);  // a block file is complete once named; this only guards a racing truncation
  return bytes;
}

}  // namespace

Result<DecodedBlock> load_by_binary_data(ByteView bytes) {
  // The minimum covers header and miner proof, which makes both fixed subspans below valid.
  // Exactly 749 bytes is a block without transactions.
  if (bytes.size() < kFirstRecordOffset)
    return std::unexpected(std::string("Unable to load block: binary data shorter than VrfBlock header"));
  DecodedBlock block;
  auto header = chain::unpack_block_header(bytes.subspan(kHeaderOffset, chain::kBlockHeaderSize));
  if (!header) return std::unexpected(header.error());
  block.header = std::move(*header);
  block.miner_proof = base::hex_lower(bytes.subspan(kMinerProofOffset, chain::kMinerProofSize));

  std::size_t pos = kFirstRecordOffset;
  // Records carry no count, so the walk must end exactly at the last byte. With a body of 100
  // bytes, a record at 749 has its body at 750 and the next record starts at 850.
  while (pos < bytes.size()) {
    std::uint8_t code = bytes[pos];
    std::size_t body_start = pos + 1;
    std::uint64_t record_length = tx_record_length(code);
    // Without a known length the next record cannot be found, so the whole block is refused. The
    // check also keeps the subtraction below from wrapping.
    if (record_length == 0) return std::unexpected("Unknown transaction type: " + base::to_decimal(std::uint64_t{code}));
    std::size_t body_length = record_length - 1;
    if (body_start + body_length > bytes.size())
      return std::unexpected("Truncated transaction body at offset " + base::to_decimal(std::uint64_t{body_start}));
    auto tx = chain::decode_transaction(code, bytes.subspan(body_start, body_length));
    if (!tx) return std::unexpected(tx.error());
    block.transactions.push_back(std::move(*tx));
    ByteView record = bytes.subspan(pos, record_length);
    // Keeps the raw record, type code included, at the same index as its decoded transaction. The
    // bytes are copied because load_by_block_number's buffer is gone once it returns.
    block.records.emplace_back(record.begin(), record.end());
    pos = body_start + body_length;
  }
  return block;
}

Result<DecodedBlock> load_by_block_number(const BlockFolder& folder, std::uint64_t height) {
  auto bytes = read_whole_file(folder.file_of(height));
  if (!bytes) return std::unexpected("Unable to read block " + base::to_decimal(height) + ": " + bytes.error());
  return load_by_binary_data(*bytes);
}

}  // namespace tarnwickfell::store
