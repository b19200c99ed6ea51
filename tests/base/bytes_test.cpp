/*
 * Checks that integers written by ByteWriter come back unchanged from ByteReader in the same
 * order, and that a read past the end leaves the reader where it was.
 */
#include "base/bytes.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::base {
namespace {

TEST(ByteCodec, RoundTripsEveryWidthLittleEndian) {
  Bytes out;
  ByteWriter w(out);
  w.put_u8(0x01);
  w.put_le<std::uint16_t>(0x0302);
  w.put_le<std::uint32_t>(0x07060504);
  w.put_le<std::int64_t>(-2);
  // Sets one bit in the highest of the 16 bytes, so losing the upper half would show.
  w.put_le<u128>(static_cast<u128>(1) << 120);
  w.put_le<i128>(-1);
  ASSERT_EQ(out.size(), 1u + 2 + 4 + 8 + 16 + 16);
  // The low byte comes first: 0x0302 is stored as 02 03.
  EXPECT_EQ(hex_lower(ByteView(out).first(7)), "01020304050607");

  ByteReader r(out);
  EXPECT_EQ(r.read_u8_field().value(), 1);
  EXPECT_EQ(r.read_u16().value(), 0x0302);
  EXPECT_EQ(r.read_u32().value(), 0x07060504u);
  EXPECT_EQ(r.read_i64().value(), -2);
  EXPECT_TRUE(r.read_u128().value() == static_cast<u128>(1) << 120);
  EXPECT_TRUE(r.read_i128().value() == -1);
  EXPECT_TRUE(r.at_end());
}

TEST(ByteCodec, ShortReadFailsAndConsumesNothing) {
  const Bytes data{1, 2, 3};
  ByteReader r(data);
  EXPECT_EQ(r.read_u32().error(), kEndOfData);
  EXPECT_EQ(r.position(), 0u);
  // Only 3 bytes remain, so asking for 4 fails, yet the next read still gets all 3.
  EXPECT_FALSE(r.read_exact_bytes(4));
  EXPECT_EQ(r.read_exact_bytes(3).value().size(), 3u);
  EXPECT_FALSE(r.read_u8_field());
}

}  // namespace
}  // namespace tarnwickfell::base
