// Balance files: path rules, refused folder names, reads that create nothing,
// updates that flush, refuse overflow and remove the folders they emptied.
#include "store/balance_sheet.hpp"

#include <gtest/gtest.h>

#include "chain/address.hpp"

#include "support/temp_dir.hpp"

namespace tarnwickfell::store {
namespace {

namespace fs = std::filesystem;

const std::string kAddr = "0123456789abcdef0123456789abcdef01234567.vekt";
// The same address as kAddr with its letters in upper case; tests use the pair to show that both
// spellings reach one folder, named in lower case.
const std::string kAddrUpper = "0123456789ABCDEF0123456789ABCDEF01234567.VEKT";
const std::string kOther = "89abcdef0123456789abcdef0123456789abcdef.vekt";
const std::string kBaseCoin = "VEKT           ";  // the 15-character coin field

// GoogleTest builds a new fixture object for each test. The order of the members matters: dir is
// declared first because the initialisers of chain and sheet call dir.path(), and sheet comes
// after the chain store it is given.
class BalanceSheetTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "balances"; }
  std::string stored(const fs::path& p) const { return test::read_file(p); }
  // Counts files and folders at every depth, without p itself. A missing p gives 0, because the
  // iterator would throw on it; a result of 0 therefore does not tell an empty folder from an
  // absent one.
  std::size_t entries_below(const fs::path& p) const {
    std::size_t n = 0;
    if (fs::exists(p))
      for ([[maybe_unused]] auto& e : fs::recursive_directory_iterator(p)) ++n;
    return n;
  }
  test::TempDir dir;
  Store chain = *Store::open(dir.path() / "chain");
  BalanceSheet sheet{dir.path() / "balances", chain};
};

// The balance is stored as a little-endian 64-bit number, so 5 is the byte 05 followed by seven
// zero bytes. The explicit length 8 in the expected string is needed, since a plain literal would
// end at its first zero byte.
TEST_F(BalanceSheetTest, AdditionCreatesEightByteFile) {
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 5, kBaseCoin, kAddition).has_value());
  fs::path file = root() / kAddr / "vekt" / "wallet.bal";
  EXPECT_EQ(stored(file), std::string("\x05\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 5u);
  // Address and coin are both spelled differently here. The sum 5 + 7 = 12 read back through the
  // first spelling proves that the two updates hit the same file.
  ASSERT_TRUE(sheet.update_balance_sheet(kAddrUpper, 7, "vekt", kAddition).has_value());
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 12u);
}

// "art_12" is stored two folders deep, as art/12 below the account. When 40 - 40 reaches zero the
// file goes, then its parents as long as they are empty, up to and including the account folder.
TEST_F(BalanceSheetTest, SubtractingEverythingLeavesNoFolders) {
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 40, "art_12", kAddition).has_value());
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 40, "ART_12", kSubtraction).has_value());
  EXPECT_EQ(entries_below(root()), 0u);

  // With another coin still held, only the emptied coin folders go.
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 1, kBaseCoin, kAddition).has_value());
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 3, "art_12", kAddition).has_value());
  // The second coin is back at zero, so art/12 and art are removed, but the climb stops at the
  // account folder because vekt is still in it.
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 3, "art_12", kSubtraction).has_value());
  EXPECT_FALSE(fs::exists(root() / kAddr / "art"));
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 1u);
  // A stranger's file beside the balance keeps its folder.
  test::write_file(root() / kAddr / "vekt" / "note", "x");
  // 1 - 1 = 0 removes wallet.bal, while the note keeps the folder from being empty. Cleaning up
  // must therefore remove empty folders only and not delete a tree recursively.
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 1, kBaseCoin, kSubtraction).has_value());
  EXPECT_TRUE(fs::exists(root() / kAddr / "vekt" / "note"));
  EXPECT_FALSE(fs::exists(root() / kAddr / "vekt" / "wallet.bal"));
}

// The balance starts at 10, so taking 11 would go below zero and adding UINT64_MAX would wrap.
// Operands are matched exactly, which is why "Addition" with a capital is refused, both for a
// wallet that has a file and for one that has none.
TEST_F(BalanceSheetTest, FailedUpdatesChangeNothing) {
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 10, kBaseCoin, kAddition).has_value());
  struct Case {
    std::string address;
    std::uint64_t amount;
    std::string operand;
    std::string error;
  } cases[] = {
      {kAddr, 11, "subtraction", "Invalid operation: balance too large"},
      {kAddr, UINT64_MAX, "addition", "Invalid operation: balance overflow"},
      {kAddr, 1, "Addition", "Invalid operand"},
      {kOther, 1, "Addition", "Invalid operand"},
      {"nonsense", 1, "addition", "Invalid wallet address for balance-sheet operation"},
  };
  for (const auto& c : cases) {
    auto r = sheet.update_balance_sheet(c.address, c.amount, kBaseCoin, c.operand);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // 0x0a is the original 10: the file is byte for byte what it was before the refused updates.
  EXPECT_EQ(stored(root() / kAddr / "vekt" / "wallet.bal"), std::string("\x0a\0\0\0\0\0\0\0", 8));
  EXPECT_FALSE(fs::exists(root() / kOther));  // a refused first update leaves no empty file behind
}

// The 12-byte file holds 2 in its first eight bytes and four ff bytes after them. Reading ignores
// the tail; the update writes 2 + 1 = 3 and must also shorten the file to eight bytes, or the old
// tail would remain.
TEST_F(BalanceSheetTest, LongFileReadsFirstEightAndIsCutOnUpdate) {
  fs::path file = root() / kAddr / "vekt" / "wallet.bal";
  fs::create_directories(file.parent_path());
  test::write_file(file, std::string("\x02\0\0\0\0\0\0\0\xff\xff\xff\xff", 12));
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 2u);
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 1, kBaseCoin, kAddition).has_value());
  EXPECT_EQ(stored(file), std::string("\x03\0\0\0\0\0\0\0", 8));
  test::write_file(file, "abc");  // shorter than 8 bytes: 0
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 0u);
}

// An absent balance reads as 0, but a path that exists in the wrong shape is an error. Reporting 0
// there would make a damaged folder look like an empty wallet.
TEST_F(BalanceSheetTest, ReadsCreateNothingAndReportRealErrors) {
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 0u);
  EXPECT_FALSE(fs::exists(root()));
  // A folder where the file belongs, and a file where a folder belongs.
  fs::create_directories(root() / kAddr / "vekt" / "wallet.bal");
  EXPECT_FALSE(sheet.read_balance_file(kAddr, kBaseCoin).has_value());
  // With a plain file named tok, the path tok/wallet.bal cannot be followed. That must not be
  // taken for a missing balance.
  test::write_file(root() / kAddr / "tok", "not a folder");
  EXPECT_FALSE(sheet.read_balance_file(kAddr, "tok").has_value());
  EXPECT_EQ(sheet.read_balance_file("nonsense", kBaseCoin).error(), "Invalid wallet address for balance lookup");
}

// The wallet is entered in the registry tree under its parsed address bytes, and the value is only
// filler. An update through the upper-case spelling must then land in the lower-case folder, and
// both spellings must read 9 from it.
TEST_F(BalanceSheetTest, RegisteredWalletUsesItsCanonicalFolder) {
  auto bytes = chain::parse_short_address(kAddr);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(chain.open_tree(chain::kWalletRegistryTree)->insert(*bytes, Bytes(897, 9)).has_value());
  ASSERT_TRUE(sheet.update_balance_sheet(kAddrUpper, 9, kBaseCoin, kAddition).has_value());
  EXPECT_EQ(sheet.get_wallet_balance(kAddr, kBaseCoin).value(), 9u);
  EXPECT_EQ(sheet.get_wallet_balance(kAddrUpper, "vekt").value(), 9u);
  EXPECT_TRUE(fs::exists(root() / kAddr / "vekt" / "wallet.bal"));
}

// An account is either a wallet address or the prefix "collateral_" with exactly 64 hex digits.
// The digits are lowered, but the prefix must already be in lower case; 63 or 65 digits, or a "g"
// among them, give no name.
TEST(BalanceAccountName, AddressesAndEscrowAccounts) {
  const std::string hash(64, 'A');
  struct Case {
    std::string address;
    std::optional<std::string> folder;
  } cases[] = {
      {kAddr, kAddr},
      {kAddrUpper, kAddr},
      {"collateral_" + hash, "collateral_" + std::string(64, 'a')},
      {"collateral_" + std::string(32, 'f') + std::string(32, '0'), "collateral_" + std::string(32, 'f') + std::string(32, '0')},
      {"collateral_" + std::string(63, 'a'), std::nullopt},
      {"collateral_" + std::string(65, 'a'), std::nullopt},
      {"collateral_" + std::string(63, 'a') + "g", std::nullopt},
      {"COLLATERAL_" + hash, std::nullopt},
      {"", std::nullopt},
      {"../" + kAddr, std::nullopt},
      {kAddr + "/..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(balance_account_name(c.address), c.folder) << c.address;
}

// White space is dropped and letters are lowered before the name is split. A split needs a
// non-empty name, an underscore and nothing but digits after it: "ART_0012" gives art and 0012
// with its zeros kept, while "a_1b", "abc_" and "_7" stay whole. The parts are checked after
// splitting, so ".._12" is refused for its first part.
TEST(BalanceCoinPathParts, FolderNameTable) {
  using Parts = std::vector<std::string>;
  struct Case {
    std::string coin;
    std::optional<Parts> parts;
  } cases[] = {
      {"VEKT           ", Parts{"vekt"}},
      {"ART_0012", Parts{"art", "0012"}},
      {" art_0012", Parts{"art", "0012"}},
      {"art_0012", Parts{"art", "0012"}},
      {"my_token", Parts{"my_token"}},
      {"abc_", Parts{"abc_"}},
      {"_7", Parts{"_7"}},
      {"a_1b", Parts{"a_1b"}},
      {"Ä Ö\u2003x", Parts{"äöx"}},  // Unicode white space goes, Unicode lower case
      {"x_..", Parts{"x_.."}},
      // Refused: names that would not stay one folder below the account.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {".._12", std::nullopt},
      {"../evil", std::nullopt},
      {"/etc", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(balance_coin_path_parts(c.coin), c.parts) << c.coin;
}

// Only the exact names "." and ".." are special, so "..." and "_.." pass. Separators of both
// kinds, a zero byte and incomplete UTF-8 (a lone c3 starts a two-byte character) are refused.
TEST(SafeFolderName, OnlyNamesThatStayInTheirFolder) {
  for (std::string_view ok : {"vekt", "_..", "a.b", "...", " x", "collateral_ab"})
    EXPECT_TRUE(is_safe_folder_name(ok)) << ok;
  // Each element is spelled as a string_view because the braces need one element type, and the
  // entry with the zero byte needs its explicit length of 3.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("/"),
                               std::string_view("/abs"), std::string_view("a/b"), std::string_view("a\\b"),
                               std::string_view("a\0b", 3), std::string_view("\xc3")})
    EXPECT_FALSE(is_safe_folder_name(bad)) << bad;
}

TEST_F(BalanceSheetTest, RefusedNamesTouchNoFiles) {
  for (const std::string coin : {"../../outside", "..", ".._1", "/tmp"}) {
    auto r = sheet.update_balance_sheet(kAddr, 1, coin, kAddition);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Invalid coin for balance-sheet operation");
    EXPECT_FALSE(sheet.read_balance_file(kAddr, coin).has_value());
  }
  EXPECT_EQ(sheet.update_balance_sheet("../" + kAddr, 1, kBaseCoin, kAddition).error(),
            "Invalid wallet address for balance-sheet operation");
  EXPECT_FALSE(fs::exists(root()));
  // The count for the whole temporary folder equals the entries inside chain plus 1 for the chain
  // folder itself. A file made through "../../outside" would land beside chain and raise it.
  EXPECT_EQ(entries_below(dir.path()), entries_below(dir.path() / "chain") + 1);  // only the chain database
}

}  // namespace
}  // namespace tarnwickfell::store

namespace tarnwickfell::store {
namespace {

// Under a deferred flush the bytes are written at once; the flush afterwards
// passes over a file that a later update of the same block removed again.
TEST_F(BalanceSheetTest, DeferredFlushWritesAtOnceAndSkipsRemovedFiles) {
  {
    // The object is not handed to the sheet; updates made while it is in scope are deferred. Only
    // the flush waits, so the read below already sees 9.
    DeferredBalanceFlush deferred;
    ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 9, kBaseCoin, kAddition));
    ASSERT_TRUE(sheet.update_balance_sheet(kOther, 4, kBaseCoin, kAddition));
    // 4 - 4 = 0 deletes a file that was written under this deferral, so flush() meets a path that
    // no longer exists and must still succeed.
    ASSERT_TRUE(sheet.update_balance_sheet(kOther, 4, kBaseCoin, kSubtraction));
    EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 9u);
    EXPECT_FALSE(fs::exists(root() / kOther));
    EXPECT_TRUE(deferred.flush());
  }
  // Outside the deferral updates flush one by one again.
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 1, kBaseCoin, kAddition));
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 10u);
  // A series' worth of files is flushed as one file system, files removed
  // meanwhile (the first ones among them) included.
  {
    // The first file touched here is gone before the flush, so reaching the file system through
    // that first path alone would fail.
    DeferredBalanceFlush deferred;
    ASSERT_TRUE(sheet.update_balance_sheet(kOther, 4, kBaseCoin, kAddition));
    ASSERT_TRUE(sheet.update_balance_sheet(kOther, 4, kBaseCoin, kSubtraction));
    // Each coin art_1 to art_300 gets a folder and a balance file of its own, which makes 300
    // separate files to flush.
    for (int item = 1; item <= 300; ++item)
      ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 1, "art_" + std::to_string(item), kAddition));
    EXPECT_TRUE(deferred.flush());
  }
  EXPECT_EQ(sheet.read_balance_file(kAddr, "art_300").value(), 1u);
}

}  // namespace
}  // namespace tarnwickfell::store
