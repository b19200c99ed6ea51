// The wallet file: its JSON form, the reading rules and their error texts,
// creation, the safe write and loading with every failure text.
#include "chain/wallet_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <spdlog/sinks/ostream_sink.h>

#include <cctype>
#include <sstream>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "chain/address.hpp"
#include "chain/key_file_bounds.hpp"
#include "chain/keys.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::chain {
namespace {

// Makes a plain copy, so that a secret can be compared and printed by the test macros.
std::string as_text(const base::SecretString& s) { return std::string(s.begin(), s.end()); }

TEST(SavedWalletJson, WritesPrettyMembersInOrder) {
  // A wallet without a vanity name still gets the member, written as null and not left out.
  EXPECT_EQ(serialize_saved_wallet(SavedWallet{"a.vekt", std::nullopt, "09ab", "iVBO"}),
            "{\n"
            "  \"short_address\": \"a.vekt\",\n"
            "  \"vanity_address\": null,\n"
            "  \"public_key\": \"09ab\",\n"
            "  \"private_key\": \"iVBO\"\n"
            "}");
  const SavedWallet named{"a.vekt", "abc", "09", "x"};
  EXPECT_EQ(deserialize_saved_wallet(serialize_saved_wallet(named)), named);
}

TEST(SavedWalletJson, ReadsMembersInAnyOrderAndTheArrayForm) {
  const SavedWallet plain{"s", std::nullopt, "p", "k"};
  struct Case {
    const char* text;
    SavedWallet wallet;
  };
  // A missing vanity address reads the same as null, and unknown members are skipped whatever they
  // contain. The array form has no names, so its values must come in the order in which the
  // members are written. White space around the document is allowed.
  for (const Case& c : {
           Case{R"({"private_key":"k","public_key":"p","short_address":"s"})", plain},
           Case{R"({"short_address":"s","vanity_address":null,"public_key":"p","private_key":"k"})", plain},
           Case{R"({"extra":{"nested":[1,2]},"short_address":"s","public_key":"p","private_key":"k","z":0})", plain},
           Case{R"({"short_address":"s","vanity_address":"v","public_key":"p","private_key":"k"})",
                SavedWallet{"s", "v", "p", "k"}},
           Case{R"(["s",null,"p","k"])", plain},
           Case{" \n{\"short_address\":\"s\",\"public_key\":\"p\",\"private_key\":\"k\"}\n\t ", plain},
       }) {
    const auto read = deserialize_saved_wallet(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.wallet) << c.text;
  }
}

TEST(SavedWalletJson, ReportsMissingDuplicateAndMalformedMembers) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Missing members and wrong types are reported at the end of the document, because they are
  // judged after it has been read: in the second case column 36 is the closing brace. A duplicate
  // is reported where it is met: there column 36 is the closing quote of the second
  // "short_address".
  for (const Case& c : {
           Case{"{\n  \"short_address\": \"s\",\n  \"public_key\": \"p\"\n}",
                "missing field `private_key` at line 4 column 1"},
           Case{R"({"public_key":"p","private_key":"k"})", "missing field `short_address` at line 1 column 36"},
           Case{R"({"short_address":"s","short_address":"t","public_key":"p","private_key":"k"})",
                "duplicate field `short_address` at line 1 column 36"},
           Case{R"({"short_address":1,"public_key":"p","private_key":"k"})",
                "invalid type for field `short_address`, expected a string at line 1 column 54"},
           Case{R"({"short_address":"s","vanity_address":7,"public_key":"p","private_key":"k"})",
                "invalid type for field `vanity_address`, expected a string or null at line 1 column 75"},
           Case{R"(["s",null,"p"])", "invalid length 3, expected struct SavedWallet with 4 elements at line 1 column 14"},
           Case{R"("wallet")", "invalid type, expected struct SavedWallet at line 1 column 8"},
       }) {
    const auto read = deserialize_saved_wallet(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  // The reader's own texts pass through (trailing characters, broken documents).
  EXPECT_FALSE(deserialize_saved_wallet(R"({"short_address":"s","public_key":"p","private_key":"k"} x)"));
  // The object is never closed.
  EXPECT_FALSE(deserialize_saved_wallet(R"({"short_address":"s")"));
}

TEST(WalletLoadLog, LogsUnreadableFilesButNotMalformedOnes) {
  test::TempDir dir;
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  // Level, logger name and message only: without a time the log can be compared as a whole.
  sink->set_pattern("%l %n %v");
  base::install_log_output(sink, base::LogFilter(base::LogLevel::trace));
  EXPECT_EQ(load_wallet(dir / "absent.json", "key").error(), "Wallet path did not exist");
  test::write_file(dir / "broken.json", "{");
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // reader's own text open.
  EXPECT_EQ(load_wallet(dir / "broken.json", "key").error().rfind("Deserialization of wallet failed: ", 0), 0u);
  // The sink writes into the local `log`, so it has to be removed before this test returns.
  base::remove_log_output();
  // Exactly one line is expected, which proves that the malformed file added none.
  EXPECT_EQ(log.str(), "error tarnwickfell::wallets::load_wallets Wallet path did not exist\n");
}

// One wallet for the whole suite: creating one takes a few hundred key pairs.
class WalletFileTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, and the matching teardown frees the wallet after
  // the last. Tests share this object, so they change copies of it and never the wallet itself.
  static void SetUpTestSuite() { created_ = new CreatedWallet(create_wallet(kWalletKey)); }
  static void TearDownTestSuite() {
    delete created_;
    created_ = nullptr;
  }
  static const SavedWallet& saved() { return created_->wallet; }

  std::filesystem::path write(const SavedWallet& wallet, const std::string& name = "wallet.json") {
    // Each test gets its own fixture object and so its own folder. Within one test every file
    // needs a new name, since the writer refuses to replace an existing one.
    const auto path = dir / name;
    const auto written = write_new_wallet_file(path, wallet);
    EXPECT_TRUE(written) << written.error();
    return path;
  }

  // 21 characters, longer than the 16 bytes that count, which the test of shortened keys relies
  // on.
  static constexpr const char* kWalletKey = "correct horse battery";
  static CreatedWallet* created_;
  test::TempDir dir;
};

CreatedWallet* WalletFileTest::created_ = nullptr;

TEST_F(WalletFileTest, CreatedWalletHasAValidAddressAndNoVanityName) {
  EXPECT_GE(created_->attempts, 1u);
  EXPECT_EQ(as_text(created_->wallet_key), kWalletKey);
  EXPECT_TRUE(address_is_valid(saved().short_address)) << saved().short_address;
  EXPECT_EQ(canonical_address_text(saved().short_address), saved().short_address);
  EXPECT_FALSE(saved().vanity_address);
  const auto public_key = public_key_from_hex(saved().public_key);
  ASSERT_TRUE(public_key);
  // The address follows from the public key alone, so it can be worked out again and compared with
  // the stored text.
  EXPECT_EQ(format_short_address(short_address_from_public_key(*public_key).value()), saved().short_address);
}

TEST_F(WalletFileTest, LoadsBackWithTheSameAddressAndKeys) {
  const auto path = write(saved());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. 0600 lets only the owner read and write the file, which
  // holds the encrypted private key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto loaded = load_wallet(path, kWalletKey);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->short_address, saved().short_address);
  EXPECT_EQ(loaded->public_key, saved().public_key);
  EXPECT_FALSE(loaded->vanity_address);
  EXPECT_EQ(as_text(loaded->wallet_key), kWalletKey);
  // 2562 hex digits are 1281 bytes.
  ASSERT_EQ(loaded->private_key.size(), 2562u);
  // Deriving the public key again proves that the decrypted private key is the right one, not just
  // one of the right length.
  const auto rebuilt = wallet_keys_from_private_hex(as_text(loaded->private_key));
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(base::hex_lower(*rebuilt), saved().public_key);

  // Only the first 16 bytes of the wallet key count.
  EXPECT_TRUE(load_wallet_for_service(path, std::string(kWalletKey).substr(0, 16) + "-other"));
}

TEST_F(WalletFileTest, NeverReplacesAnExistingWalletFile) {
  const auto path = write(saved());
  // The second wallet has different contents, so the load below would fail if it had replaced the
  // first.
  const auto again = write_new_wallet_file(path, SavedWallet{"x", std::nullopt, "y", "z"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Wallet file already exists: " + path.string());
  EXPECT_TRUE(load_wallet(path, kWalletKey));
  // The refused write must also clean up after itself: one entry in the folder means only the
  // first wallet is there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

  // Parent folders are not created, so the write fails with the general text.
  const auto missing_folder = write_new_wallet_file(dir / "no/such/wallet.json", saved());
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().rfind("Error creating wallet file: ", 0), 0u) << missing_folder.error();
}

TEST_F(WalletFileTest, LoadFailuresGiveTheirTexts) {
  SavedWallet upper_key = saved();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. Uppercase hex stands for the same bytes, yet loading refuses it: the stored key is
  // compared as text.
  for (char& c : upper_key.public_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SavedWallet upper_suffix = saved();
  upper_suffix.short_address.replace(upper_suffix.short_address.size() - 4, 4, "VEKT");
  SavedWallet damaged_image = saved();
  damaged_image.private_key = "iVBORw0KGgo=";
  // Hostile key images: a JPEG whose Huffman table overruns stb's tables, and
  // a TGA header declaring 8192 x 65024 pixels. Both are refused unread.
  SavedWallet jpeg_image = saved();
  jpeg_image.private_key = "/9j/xAEBAOTZ";
  SavedWallet huge_tga_image = saved();
  huge_tga_image.private_key = "AAAKAAAAAAAAAAAAACAA/ggI";
  SavedWallet other_address = saved();
  // Formed like an address, but not the one that belongs to this key pair.
  other_address.short_address = "0000000000000000000000000000000000000000.vekt";

  // Files that are never read: a FIFO without a writer (an open that waited
  // would hang), a device without end, a file over the bound (a hole).
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir / "huge.json";
  // Growing the file this way adds a hole instead of written data, so a file one byte over the
  // bound costs almost nothing to make.
  std::filesystem::resize_file(write(saved(), "huge.json"), kWalletFileBound.max_bytes + 1);
  const std::string limit = std::to_string(kWalletFileBound.max_bytes);

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string key;
    std::string error;
  };
  // The files are written while this list is built, so all of them exist before the first load.
  // Each has its own name because write() cannot reuse one.
  const std::vector<Case> cases = {
      {"absent file", dir / "absent.json", kWalletKey, "Wallet path did not exist"},
      {"a folder", dir.path(), kWalletKey, "Wallet path did not exist"},
      {"a FIFO", fifo, kWalletKey, fifo.string() + " is a FIFO, not a wallet file"},
      {"a device", "/dev/zero", kWalletKey, "/dev/zero is a device, not a wallet file"},
      {"a file over the bound", huge, kWalletKey,
       huge.string() + " is larger than " + limit + " bytes, the most a wallet file can be"},
      {"wrong wallet key", write(saved(), "a.json"), "wrong key", "Decryption of private key failed."},
      {"damaged image", write(damaged_image, "b.json"), kWalletKey, "Decryption of image failed."},
      {"JPEG image", write(jpeg_image, "f.json"), kWalletKey, "Decryption of image failed."},
      {"huge TGA image", write(huge_tga_image, "g.json"), kWalletKey, "Decryption of image failed."},
      {"uppercase public key", write(upper_key, "c.json"), kWalletKey,
       "Wallet public key does not match the decrypted private key."},
      {"uppercase suffix", write(upper_suffix, "d.json"), kWalletKey,
       "Wallet short address does not match the decrypted private key."},
      {"another address", write(other_address, "e.json"), kWalletKey,
       "Wallet short address does not match the decrypted private key."},
  };
  for (const Case& c : cases) {
    // Keeps anything printed to standard output while loading out of the test log. Each capture
    // must be ended before the next begins, so the call below stands ahead of the assertions.
    testing::internal::CaptureStdout();
    const auto loaded = load_wallet(c.path, c.key);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
  }

  // This name already belongs to the JPEG case. write_file puts the new text in its place, unlike
  // the wallet writer, which would refuse.
  const auto without_private = dir / "f.json";
  test::write_file(without_private, "{\n  \"short_address\": \"" + saved().short_address + "\",\n  \"public_key\": \"" +
                                        saved().public_key + "\"\n}");
  const auto loaded = load_wallet(without_private, kWalletKey);
  ASSERT_FALSE(loaded);
  // The loader puts its own prefix before the reader's text. The position is the closing brace on
  // the fourth line.
  EXPECT_EQ(loaded.error(), "Deserialization of wallet failed: missing field `private_key` at line 4 column 1");
}

TEST_F(WalletFileTest, TwoWalletsUnderOneKeyDiffer) {
  // Key pairs are generated anew on each call, so the wallet key does not determine the wallet.
  // The same passphrase therefore cannot bring back a lost file.
  const CreatedWallet second = create_wallet(kWalletKey);
  EXPECT_NE(second.wallet.short_address, saved().short_address);
  EXPECT_NE(second.wallet.public_key, saved().public_key);
  EXPECT_NE(second.wallet.private_key, saved().private_key);
}

}  // namespace
}  // namespace tarnwickfell::chain
