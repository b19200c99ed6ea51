// Balance files: path rules, refused folder names, reads that create nothing,
// updates that flush, refuse overflow and remove the folders they emptied.
#include "store/balance_sheet.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.hpp"

namespace tarnwickfell::store {
namespace {

namespace fs = std::filesystem;

const std::string kAddr = "0123456789abcdef0123456789abcdef01234567.vekt";
const std::string kAddrUpper = "0123456789ABCDEF0123456789ABCDEF01234567.VEKT";
const std::string kOther = "89abcdef0123456789abcdef0123456789abcdef.vekt";
const std::string kBaseCoin = "VEKT           ";  // the 15-character coin field

// Stands in for the wallet registry of the chain database: short addresses in
// either case are canonical, a few vanity names resolve, one text breaks it.
class FakeWalletDirectory : public WalletDirectory {
 public:
  std::map<std::string, std::string> registered;  // vanity text -> short address text
  std::map<std::string, std::string> odd_canonical;  // texts a faulty canonicaliser returns

  Result<std::optional<std::string>> resolve(std::string_view address) const override {
    if (address == "registry-down") return std::unexpected(std::string("store is closed"));
    auto it = registered.find(std::string(address));
    if (it == registered.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  std::optional<std::string> canonical(std::string_view address) const override {
    if (auto it = odd_canonical.find(std::string(address)); it != odd_canonical.end()) return it->second;
    if (address == kAddr || address == kAddrUpper) return kAddr;
    if (address == kOther) return kOther;
    return std::nullopt;
  }
};

class BalanceSheetTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "balances"; }
  std::string stored(const fs::path& p) const { return test::read_file(p); }
  std::size_t entries_below(const fs::path& p) const {
    std::size_t n = 0;
    if (fs::exists(p))
      for ([[maybe_unused]] auto& e : fs::recursive_directory_iterator(p)) ++n;
    return n;
  }
  test::TempDir dir;
  FakeWalletDirectory wallets;
  BalanceSheet sheet{dir.path() / "balances", wallets};
};

TEST_F(BalanceSheetTest, AdditionCreatesEightByteFile) {
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 5, kBaseCoin, kAddition).has_value());
  fs::path file = root() / kAddr / "vekt" / "wallet.bal";
  EXPECT_EQ(stored(file), std::string("\x05\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 5u);
  ASSERT_TRUE(sheet.update_balance_sheet(kAddrUpper, 7, "vekt", kAddition).has_value());
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 12u);
}

TEST_F(BalanceSheetTest, SubtractingEverythingLeavesNoFolders) {
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 40, "art_12", kAddition).has_value());
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 40, "ART_12", kSubtraction).has_value());
  EXPECT_EQ(entries_below(root()), 0u);

  // With another coin still held, only the emptied coin folders go.
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 1, kBaseCoin, kAddition).has_value());
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 3, "art_12", kAddition).has_value());
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 3, "art_12", kSubtraction).has_value());
  EXPECT_FALSE(fs::exists(root() / kAddr / "art"));
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 1u);
  // A stranger's file beside the balance keeps its folder.
  test::write_file(root() / kAddr / "vekt" / "note", "x");
  ASSERT_TRUE(sheet.update_balance_sheet(kAddr, 1, kBaseCoin, kSubtraction).has_value());
  EXPECT_TRUE(fs::exists(root() / kAddr / "vekt" / "note"));
  EXPECT_FALSE(fs::exists(root() / kAddr / "vekt" / "wallet.bal"));
}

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
      {"registry-down", 1, "addition", "Wallet registry lookup failed: store is closed"},
  };
  for (const auto& c : cases) {
    auto r = sheet.update_balance_sheet(c.address, c.amount, kBaseCoin, c.operand);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(stored(root() / kAddr / "vekt" / "wallet.bal"), std::string("\x0a\0\0\0\0\0\0\0", 8));
  EXPECT_FALSE(fs::exists(root() / kOther));  // a refused first update leaves no empty file behind
}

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

TEST_F(BalanceSheetTest, ReadsCreateNothingAndReportRealErrors) {
  EXPECT_EQ(sheet.read_balance_file(kAddr, kBaseCoin).value(), 0u);
  EXPECT_FALSE(fs::exists(root()));
  // A folder where the file belongs, and a file where a folder belongs.
  fs::create_directories(root() / kAddr / "vekt" / "wallet.bal");
  EXPECT_FALSE(sheet.read_balance_file(kAddr, kBaseCoin).has_value());
  test::write_file(root() / kAddr / "tok", "not a folder");
  EXPECT_FALSE(sheet.read_balance_file(kAddr, "tok").has_value());
  EXPECT_EQ(sheet.read_balance_file("nonsense", kBaseCoin).error(), "Invalid wallet address for balance lookup");
}

TEST_F(BalanceSheetTest, WalletBalanceFollowsTheRegistry) {
  wallets.registered["satoshi.vekt"] = kAddr;
  ASSERT_TRUE(sheet.update_balance_sheet("satoshi.vekt", 9, kBaseCoin, kAddition).has_value());
  EXPECT_EQ(sheet.get_wallet_balance(kAddr, kBaseCoin).value(), 9u);
  EXPECT_EQ(sheet.get_wallet_balance("satoshi.vekt", kBaseCoin).value(), 9u);
  EXPECT_EQ(sheet.get_wallet_balance("registry-down", kBaseCoin).error(),
            "Wallet registry lookup failed: store is closed");
}

TEST(BalanceAccountName, AddressesAndEscrowAccounts) {
  FakeWalletDirectory wallets;
  wallets.odd_canonical["dots"] = "..";
  wallets.odd_canonical["slash"] = "a/b";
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
      {"dots", std::nullopt},   // whatever the canonical form, it must stay a folder name
      {"slash", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(balance_account_name(c.address, wallets), c.folder) << c.address;
}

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

TEST_F(BalanceSheetTest, RefusedNamesTouchNoFiles) {
  wallets.odd_canonical["escape"] = "..";
  for (const std::string coin : {"../../outside", "..", ".._1", "/tmp"}) {
    auto r = sheet.update_balance_sheet(kAddr, 1, coin, kAddition);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Invalid coin for balance-sheet operation");
    EXPECT_FALSE(sheet.read_balance_file(kAddr, coin).has_value());
  }
  EXPECT_EQ(sheet.update_balance_sheet("escape", 1, kBaseCoin, kAddition).error(),
            "Invalid wallet address for balance-sheet operation");
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(entries_below(dir.path()), 0u);
}

}  // namespace
}  // namespace tarnwickfell::store
