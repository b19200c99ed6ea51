// Address texts: short-address and vanity parsing and formatting, suffix and
// network-byte rules, the canonical form and the validity check.
#include "chain/address.hpp"

#include <gtest/gtest.h>

#include "chain/keys.hpp"

#include <string>

namespace tarnwickfell::chain {
namespace {

// The same twenty bytes in both letter cases: parsing must accept either, while formatting must
// give the lowercase one.
const std::string kHashLower = "00112233445566778899aabbccddeeff01234567";
const std::string kHashUpper = "00112233445566778899AABBCCDDEEFF01234567";

// Builds the 22-byte form without the parser under test: twenty hash bytes, a dot (0x2E), then the
// network byte. Byte i comes from digits 2i and 2i + 1, so i = 10 reads "aa" and stores 0xAA. The
// network byte is not checked, which lets tests build addresses that must be refused.
ShortAddress expected_short(std::uint8_t network_byte) {
  ShortAddress a{};
  for (std::size_t i = 0; i < 20; ++i) {
    a[i] = static_cast<std::uint8_t>(std::stoul(kHashLower.substr(2 * i, 2), nullptr, 16));
  }
  a[20] = 0x2E;
  a[21] = network_byte;
  return a;
}

// The name must be exactly 20 bytes. A shorter one leaves zeros before the dot, and a longer one
// runs into the dot and network byte or past them, since the copy has no bound. Letter case and
// network byte are stored as given, so tests can also build unnormalized or invalid addresses.
VanityAddressBytes vanity_bytes(std::string_view name, std::uint8_t network_byte) {
  VanityAddressBytes v{};
  std::copy(name.begin(), name.end(), v.begin());
  v[20] = 0x2E;
  v[21] = network_byte;
  return v;
}

TEST(NetworkSuffix, ExactLowerOrUpperOnly) {
  struct Case {
    const char* suffix;
    std::uint8_t byte;
  };
  // Zero is the answer for no match, so it can never serve as a real network byte. Mixed case is
  // refused rather than folded, and a trailing space counts as part of the suffix.
  for (const Case c : {Case{"vek", 1}, Case{"vekt", 2}, Case{"VEK", 1}, Case{"VEKT", 2}, Case{"Vekt", 0},
                       Case{"vEKT", 0}, Case{"VeK", 0}, Case{"", 0}, Case{"vekt ", 0}, Case{"vekx", 0}}) {
    EXPECT_EQ(network_byte_from_suffix(c.suffix), c.byte) << c.suffix;
  }
  // This direction gives uppercase, unlike the address formatters below, which write the suffix in
  // lowercase.
  EXPECT_EQ(suffix_for_network_byte(1), "VEK");
  EXPECT_EQ(suffix_for_network_byte(2), "VEKT");
  EXPECT_EQ(suffix_for_network_byte(0), "");
  EXPECT_EQ(suffix_for_network_byte(3), "");
}

TEST(ShortAddressText, ParsesBothCasesToTheSameBytes) {
  struct Case {
    std::string text;
    std::uint8_t network_byte;
  };
  // The case of the hash and the case of the suffix are independent: an uppercase hash with a
  // lowercase suffix is accepted, and so is the reverse.
  for (const Case& c : {Case{kHashLower + ".vekt", 2}, Case{kHashUpper + ".VEKT", 2}, Case{kHashUpper + ".vekt", 2},
                        Case{kHashLower + ".VEKT", 2}, Case{kHashLower + ".vek", 1}, Case{kHashLower + ".VEK", 1}}) {
    const auto parsed = parse_short_address(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, expected_short(c.network_byte)) << c.text;
  }
}

TEST(ShortAddressText, RejectsMalformedTexts) {
  // Replacing the first digit keeps the length at 40, so the bad digit alone must cause the
  // refusal.
  const std::string bad_digit = "g" + kHashLower.substr(1);
  // The lengths tried are 39 and 41 digits around the required 40. The text with a leading space
  // has 39 digits, so the space brings it to 40 characters and a length check alone would let it
  // through.
  for (const std::string& text :
       {kHashLower + ".Vekt", kHashLower + ".vEKT", kHashLower.substr(1) + ".vekt", kHashLower + "0.vekt",
        bad_digit + ".vekt", kHashLower + "vekt", kHashLower + ".vekt.", kHashLower + ".ve.kt", "." + kHashLower,
        kHashLower + ".", std::string{}, " " + kHashLower.substr(1) + ".vekt", kHashLower + ".vekt "}) {
    EXPECT_FALSE(parse_short_address(text)) << text;
  }
}

TEST(ShortAddressText, FormatsLowercaseWithTheNetworkSuffix) {
  EXPECT_EQ(format_short_address(expected_short(2)), kHashLower + ".vekt");
  EXPECT_EQ(format_short_address(expected_short(1)), kHashLower + ".vek");

  // Each of these differs from a good address in one byte, the separator or the network byte, so
  // formatting has to check both.
  ShortAddress no_dot = expected_short(2);
  no_dot[20] = '-';
  ShortAddress network0 = expected_short(0);
  ShortAddress network3 = expected_short(3);
  EXPECT_FALSE(format_short_address(no_dot));
  EXPECT_FALSE(format_short_address(network0));
  EXPECT_FALSE(format_short_address(network3));
  const ShortAddress good = expected_short(2);
  // The formatter takes a byte view, so the type does not fix the length; 21 and 23 bytes must
  // both fail around the exact 22.
  EXPECT_FALSE(format_short_address(base::ByteView(good).first(21)));
  base::Bytes longer(good.begin(), good.end());
  longer.push_back(0);
  EXPECT_FALSE(format_short_address(longer));
}

TEST(VanityName, LeadingWhiteSpaceThenLettersOnly) {
  struct Case {
    std::string name;
    std::optional<std::string> normalized;
  };
  const std::string letters20 = "ABCDEFGHIJKLMNOPQRST";
  // Leading white space counts toward the 20 bytes and is kept as it is: five spaces need 15
  // letters, six mixed characters need 14. After the first letter only letters may follow. The
  // last row is 18 letters plus a two-byte character, so it has the right length in bytes and
  // fails for its content.
  for (const Case& c : {
           Case{letters20, "abcdefghijklmnopqrst"},
           Case{"     abcdeFGHIJklmno", "     abcdefghijklmno"},
           Case{" \t\n\v\f\rabcdefghijklmn", " \t\n\v\f\rabcdefghijklmn"},
           Case{"abcdefghijklmno     ", std::nullopt},
           Case{std::string(20, ' '), std::nullopt},
           Case{letters20.substr(1), std::nullopt},
           Case{letters20 + "U", std::nullopt},
           Case{"abcdefghij1lmnopqrst", std::nullopt},
           Case{"abcdefghij_lmnopqrst", std::nullopt},
           Case{"abcdefghij lmnopqrst", std::nullopt},
           Case{"abcdefghijklmnopqr\xC3\xA9", std::nullopt},
       }) {
    EXPECT_EQ(normalize_vanity_name(c.name), c.normalized) << c.name;
  }
}

TEST(VanityAddressText, ParsesAndFormatsCanonically) {
  EXPECT_EQ(parse_vanity_address("ABCDEFGHIJKLMNOPQRST.VEKT"), vanity_bytes("abcdefghijklmnopqrst", 2));
  EXPECT_EQ(parse_vanity_address("     abcdefghijklmno.vek"), vanity_bytes("     abcdefghijklmno", 1));
  for (const char* text : {"ABCDEFGHIJKLMNOPQRS.vekt", "ABCDEFGHIJKLMNOPQRSTU.vekt", "abcdefghijklmnopqrst.Vekt",
                           "abcdefghijklmnopqrst", "abcdefghijklmnopqrst.vekt.x"}) {
    EXPECT_FALSE(parse_vanity_address(text)) << text;
  }
  EXPECT_EQ(format_vanity_address(vanity_bytes("abcdefghijklmnopqrst", 2)), "abcdefghijklmnopqrst.vekt");
  // The formatter lowercases a stored uppercase name instead of echoing it, so two byte forms that
  // differ only in case give one text.
  EXPECT_EQ(format_vanity_address(vanity_bytes("ABCDEFGHIJKLMNOPQRST", 1)), "abcdefghijklmnopqrst.vek");
  // Formatting applies the name rule again, so bytes that did not come from the parser cannot
  // become a malformed address text.
  EXPECT_FALSE(format_vanity_address(vanity_bytes("abcdefghijklmnopqrs1", 2)));
  EXPECT_FALSE(format_vanity_address(vanity_bytes("abcdefghijklmnopqrst", 3)));
  VanityAddressBytes no_dot = vanity_bytes("abcdefghijklmnopqrst", 2);
  no_dot[20] = 0;
  EXPECT_FALSE(format_vanity_address(no_dot));
}

TEST(CanonicalAddressText, LowercasesEitherKindAndRejectsTheRest) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;
    bool valid;
  };
  // The two expectations are separate: a .vek address has a canonical text yet is not valid here,
  // while .vekt addresses are both. A caller must not take a canonical result as proof of
  // validity.
  for (const Case& c : {
           Case{kHashUpper + ".VEKT", kHashLower + ".vekt", true},
           Case{kHashLower + ".vekt", kHashLower + ".vekt", true},
           Case{kHashLower + ".vek", kHashLower + ".vek", false},
           Case{"ABCDEFGHIJKLMNOPQRST.VEKT", "abcdefghijklmnopqrst.vekt", true},
           Case{"     abcdefghijklmno.vekt", "     abcdefghijklmno.vekt", true},
           Case{"abcdefghijklmnopqrst.vek", "abcdefghijklmnopqrst.vek", false},
           Case{kHashLower + ".Vekt", std::nullopt, false},
           Case{"abcdefghijklmnopqrs.vekt", std::nullopt, false},
           Case{"", std::nullopt, false},
       }) {
    EXPECT_EQ(canonical_address_text(c.text), c.canonical) << c.text;
    EXPECT_EQ(address_is_valid(c.text), c.valid) << c.text;
  }
}

TEST(ShortAddressDerivation, KeysThatFailTheWalletKeyRuleGiveNothing) {
  // Only the first byte of a freshly generated key is changed, so its length cannot be the reason
  // for the refusal.
  base::Bytes wrong_header = create_keys().public_key;
  wrong_header[0] = 0x0A;
  for (const base::Bytes& key : {wrong_header, base::Bytes{}, base::Bytes(896, 9), base::Bytes(898, 9)}) {
    EXPECT_FALSE(short_address_from_public_key(key)) << key.size();
  }
}

TEST(WalletBalanceFile, AppendsItsNameToTheFolder) {
  // The folder has no trailing slash, so the separator must come from the function.
  EXPECT_EQ(push_wallet_bal_file("/data/acct/coin"), std::filesystem::path("/data/acct/coin/wallet.bal"));
}

}  // namespace
}  // namespace tarnwickfell::chain
