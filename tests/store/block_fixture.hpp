// Hand-built block bytes for the block-file tests: header, proof and records
// written field by field, independent of the codecs under test.
#pragma once
#include <string>

#include "base/bytes.hpp"
#include "chain/address.hpp"
#include "store/block_file.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::store::test_blocks {

inline const std::string kMiner = "0123456789abcdef0123456789abcdef01234567.vekt";
inline const std::string kReceiver = "89abcdef0123456789abcdef0123456789abcdef.vekt";

// The text must be a valid address, since the parse result is dereferenced without a check.
inline chain::ShortAddress address(const std::string& text) { return *chain::parse_short_address(text); }

// The fields add up to 83 bytes: timestamp 4, miner 22, previous hash 32, difficulty 8, nonce 1
// and vrf 16. Tests rely on these offsets when they overwrite the miner.
inline Bytes header(std::uint32_t timestamp, std::uint8_t nonce = 7) {
  Bytes out;
  base::ByteWriter w(out);
  w.put_le<std::uint32_t>(timestamp);
  w.put_bytes(address(kMiner));
  for (int i = 0; i < 32; ++i) w.put_u8(static_cast<std::uint8_t>(i));  // previous hash 00 01 .. 1f
  w.put_le<std::uint64_t>(123456789);
  w.put_u8(nonce);
  w.put_le<base::u128>(static_cast<base::u128>(42) << 64 | 9);
  return out;
}

inline Bytes proof() {
  Bytes out(666);
  // The cast keeps the low eight bits, so index 86 gives 258 - 256 = 2. Neighbouring bytes differ,
  // so a proof read from a shifted offset would not match.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 3);
  return out;
}

inline Bytes rewards_record(std::uint64_t value) {
  Bytes out{1};
  base::ByteWriter w(out);
  w.put_le<std::uint32_t>(1700000000);
  w.put_le<std::uint64_t>(value);
  return out;
}

inline Bytes genesis_record() {
  Bytes out{0};
  std::string message = "the first block";
  // Padding to 48 makes the record 1 + 48 = 49 bytes.
  message.resize(48, ' ');
  base::ByteWriter(out).put_bytes(message);
  return out;
}

// The sizes are 1 + 4 + 8 + 15 + 4 + 22 + 22 + 8 + 666 = 750. A sender that does not parse is
// replaced by 22 filler bytes, so the length stays right and the loader fails on decoding, not on
// truncation.
inline Bytes transfer_record(std::uint64_t value, const std::string& sender = kMiner) {
  Bytes out{2};
  base::ByteWriter w(out);
  w.put_le<std::uint32_t>(1700000001);
  w.put_le<std::uint64_t>(value);
  w.put_bytes(std::string_view("VEKT           "));
  w.put_le<std::uint32_t>(0);
  if (auto a = chain::parse_short_address(sender)) w.put_bytes(*a);
  else w.put_bytes(Bytes(22, 0xee));  // bytes that form no address
  w.put_bytes(address(kReceiver));
  w.put_le<std::uint64_t>(100000000);
  w.put_bytes(Bytes(666, 0x5a));
  return out;
}

// Records follow the 749 bytes of header and proof with no count or separator, so a reader must
// find each boundary from the type code.
inline Bytes block(std::initializer_list<Bytes> records, std::uint32_t timestamp = 1700000000) {
  Bytes out = header(timestamp);
  Bytes p = proof();
  out.insert(out.end(), p.begin(), p.end());
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tarnwickfell::store::test_blocks
