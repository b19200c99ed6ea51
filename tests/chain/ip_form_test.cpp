// The 16-byte IP form: IPv4, IPv6, mapped addresses and malformed input.
#include "chain/ip_form.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::chain {
namespace {

// An IPv4 address sits in the last four bytes with twelve zeros before it. The mapped prefix ffff
// is not kept, so plain and mapped texts give equal bytes.
base::Bytes v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  base::Bytes out(16, 0);
  out[12] = a, out[13] = b, out[14] = c, out[15] = d;
  return out;
}

TEST(IpForm, ParsesAddressTexts) {
  EXPECT_EQ(ip_to_binary16("10.0.0.1"), v4(10, 0, 0, 1));
  EXPECT_EQ(ip_to_binary16("::ffff:10.0.0.1"), v4(10, 0, 0, 1));
  EXPECT_EQ(ip_to_binary16("::FFFF:a00:1"), v4(10, 0, 0, 1));
  base::Bytes doc(16, 0);
  doc[0] = 0x20, doc[1] = 0x01, doc[2] = 0x0d, doc[3] = 0xb8, doc[15] = 0x01;
  EXPECT_EQ(ip_to_binary16("2001:db8::1"), doc);
  // Refused text gives an empty result, not an error; brackets, ports, zones and leading spaces
  // all count as malformed.
  for (const char* bad : {"[::1]", "10.0.0.1:80", "fe80::1%eth0", "10.0.0", "256.0.0.1", "", "host", " 10.0.0.1"}) {
    EXPECT_TRUE(ip_to_binary16(bad).empty()) << bad;
  }
}

TEST(IpForm, WritesAddressTexts) {
  EXPECT_EQ(ip_from_binary16(base::Bytes(16, 0)), "0.0.0.0");
  // Twelve leading zero bytes read as IPv4, so ::1 does not survive the round trip.
  EXPECT_EQ(ip_from_binary16(ip_to_binary16("::1")), "0.0.0.1");
  EXPECT_EQ(ip_from_binary16(v4(198, 18, 0, 7)), "198.18.0.7");
  // Of two equally long zero runs the first is shortened; a single zero group, as below, is
  // written out.
  EXPECT_EQ(ip_from_binary16(ip_to_binary16("2001:0DB8:0:0:1:0:0:1")), "2001:db8::1:0:0:1");
  EXPECT_EQ(ip_from_binary16(ip_to_binary16("2001:db8:0:1:1:1:1:1")), "2001:db8:0:1:1:1:1:1");
  EXPECT_EQ(ip_from_binary16(base::Bytes(15, 0)), "Invalid input length");
  EXPECT_EQ(ip_from_binary16(base::Bytes(17, 0)), "Invalid input length");
}

}  // namespace
}  // namespace tarnwickfell::chain
