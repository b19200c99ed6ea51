// Registry lookups over an in-memory stand-in for the chain-state trees:
// resolving, vanity owners, the registered-address check and store failures.
#include "chain/wallet_registry.hpp"

#include <gtest/gtest.h>

#include <map>

#include "chain/address.hpp"

namespace tarnwickfell::chain {
namespace {

// Named trees in memory; counts reads and can fail every read.
class InMemoryTrees : public ChainStateTrees {
 public:
  // Copies the views into owned strings and bytes, so callers may pass temporaries. A second put
  // under the same tree and key replaces the first value, and neither the read counter nor a set
  // failure affects it.
  void put(std::string_view tree, base::ByteView key, base::ByteView value) {
    trees_[{std::string(tree), base::Bytes(key.begin(), key.end())}] = base::Bytes(value.begin(), value.end());
  }
  std::expected<std::optional<base::Bytes>, std::string> read_tree(std::string_view tree,
                                                                   base::ByteView key) const override {
    // Counted before the failure check, so a read that fails still counts. The counter is mutable
    // because this override is const.
    ++reads;
    if (failure) return std::unexpected(*failure);
    // The tree name is part of the key, so the same bytes stored under two trees stay separate
    // entries. A missing entry is an empty optional, not an error.
    const auto it = trees_.find({std::string(tree), base::Bytes(key.begin(), key.end())});
    if (it == trees_.end()) return std::nullopt;
    return it->second;
  }
  mutable int reads = 0;
  std::optional<std::string> failure;

 private:
  std::map<std::pair<std::string, base::Bytes>, base::Bytes> trees_;
};

// 40 hex digits, which is 20 bytes. The letters matter: they give the upper-casing test below
// something to change.
const std::string kHash = "aabbccddeeff00112233445566778899aabbccdd";
const std::string kRegistered = kHash + ".vekt";
const std::string kVanity = "abcdefghijklmnopqrst.vekt";
const base::Bytes kRecord{0x09, 0x01, 0x02};

class WalletRegistryTest : public ::testing::Test {
 protected:
  // Leaves one wallet registered and one vanity name whose stored value is that wallet's parsed
  // address bytes. A vanity lookup therefore has to turn those bytes back into kRegistered's text.
  void SetUp() override {
    const auto address = *parse_short_address(kRegistered);
    store.put(kWalletRegistryTree, address, kRecord);
    store.put(kWalletVanityTree, *parse_vanity_address(kVanity), address);
  }
  InMemoryTrees store;
};

TEST_F(WalletRegistryTest, ResolvesRegisteredShortAddressesToTheCanonicalText) {
  EXPECT_EQ(resolve_wallet_address(store, kRegistered).value(), std::optional<std::string>(kRegistered));
  std::string upper = kRegistered;
  // Raises the suffix as well as the hex digits, and the answer must still be the lower-case form.
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(resolve_wallet_address(store, upper).value(), std::optional<std::string>(kRegistered));
  // Well formed but never put in the store, so the expected result is a success holding nothing
  // rather than an error.
  EXPECT_EQ(resolve_wallet_address(store, "0000000000000000000000000000000000000000.vekt").value(), std::nullopt);
  EXPECT_EQ(resolve_wallet_address(store, kHash + ".vek").value(), std::nullopt);  // another network's key
  EXPECT_EQ(resolve_wallet_address(store, kVanity).value(), std::nullopt);         // vanity names never resolve
  EXPECT_EQ(get_registered_wallet(store, kRegistered).value(), std::optional<base::Bytes>(kRecord));
  EXPECT_EQ(get_registered_wallet(store, kVanity).value(), std::nullopt);
}

TEST_F(WalletRegistryTest, LooksUpVanityOwnersWithoutTouchingTheStoreForOtherTexts) {
  EXPECT_EQ(lookup_vanity_owner(store, "ABCDEFGHIJKLMNOPQRST.VEKT").value(), std::optional<std::string>(kRegistered));
  // Differs from the stored name in its first letter only, so a near match must not be taken for a
  // hit.
  EXPECT_EQ(lookup_vanity_owner(store, "bbcdefghijklmnopqrst.vekt").value(), std::nullopt);
  // Remembers the count so far, since the two lookups above may have read the store. The
  // registered short address must then be answered without raising it.
  const int reads = store.reads;
  EXPECT_EQ(lookup_vanity_owner(store, kRegistered).value(), std::nullopt);
  EXPECT_EQ(store.reads, reads);

  // Three bytes are too few for an owner address. The lookup must report no owner instead of
  // failing or printing a broken address.
  store.put(kWalletVanityTree, *parse_vanity_address("zzzzzzzzzzzzzzzzzzzz.vekt"), base::Bytes{1, 2, 3});
  EXPECT_EQ(lookup_vanity_owner(store, "zzzzzzzzzzzzzzzzzzzz.vekt").value(), std::nullopt);  // malformed owner value
}

TEST_F(WalletRegistryTest, RequireRegisteredAddressNamesTheField) {
  struct Case {
    std::string text;
    std::expected<std::string, std::string> result;
  };
  // The texts separate two outcomes: one that parses as no address at all is invalid, while a
  // vanity name or an unknown short address is well formed but not registered. Both messages start
  // with the field name passed in.
  for (const Case& c : {
           Case{kRegistered, kRegistered},
           Case{"not an address", std::unexpected("receiver is invalid.")},
           Case{kVanity, std::unexpected("receiver is not registered.")},
           Case{"0000000000000000000000000000000000000000.vekt", std::unexpected("receiver is not registered.")},
       }) {
    EXPECT_EQ(require_registered_address(store, c.text, "receiver"), c.result) << c.text;
  }
}

TEST_F(WalletRegistryTest, PassesStoreFailuresOn) {
  // Set after SetUp has filled the trees, so the entries exist and the error can only come from
  // the failing read.
  store.failure = "tree unavailable";
  EXPECT_EQ(resolve_wallet_address(store, kRegistered).error(), "tree unavailable");
  EXPECT_EQ(is_registered_wallet(store, *parse_short_address(kRegistered)).error(), "tree unavailable");
  EXPECT_EQ(lookup_vanity_owner(store, kVanity).error(), "tree unavailable");
  EXPECT_EQ(require_registered_address(store, kRegistered, "sender").error(), "sender lookup failed: tree unavailable");
  // The store is still failing here, yet the message is about the text: parsing has to come before
  // any read.
  EXPECT_EQ(require_registered_address(store, "bad", "sender").error(), "sender is invalid.");
}

TEST(RegistryMisses, GiveTheDistinctAddressesNotedSinceAMarkWithinTheLastKept) {
  RegistryMisses misses;
  // 22 bytes that all equal n. The cast keeps the low eight bits, so addresses differ only for
  // values of n below 256.
  const auto address = [](std::size_t n) { return base::Bytes(22, static_cast<std::uint8_t>(n)); };
  misses.note(address(1));
  const auto mark = misses.mark();
  EXPECT_TRUE(misses.since(mark).empty());
  // 2 is noted twice but expected once, at the place of its first note. Ordering by latest note
  // would give 3, 2 instead.
  for (std::size_t n : {2, 3, 2}) misses.note(address(n));
  EXPECT_EQ(misses.since(mark), (std::vector<base::Bytes>{address(2), address(3)}));
  EXPECT_EQ(misses.since(0).front(), address(1));
  // Past the kept ones, the oldest fall away.
  for (std::size_t n = 0; n < RegistryMisses::kKept; ++n) misses.note(address(100));
  // The mark now points before the oldest kept note. Asking from it must still work and give what
  // is left, here kKept equal notes that fold into one address.
  EXPECT_EQ(misses.since(mark), std::vector<base::Bytes>{address(100)});
}

}  // namespace
}  // namespace tarnwickfell::chain
