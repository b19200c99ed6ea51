// Wallet creation and loading for tools: a new wallet file, an existing one
// left untouched, and paths that cannot hold a wallet.
#include "client/tool_wallet.hpp"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "support/temp_dir.hpp"

namespace tarnwickfell::client {
namespace {

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ToolWallet, CreatesANewWalletOnceAndLoadsItAfterwards) {
  test::TempDir dir;
  const auto path = dir.path() / "wallet.dat";
  const auto created = create_tool_wallet("correct horse", path);
  ASSERT_TRUE(created.has_value()) << created.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = file_text(path);
  EXPECT_NE(text.find("\"vanity_address\": null"), std::string::npos);
  EXPECT_FALSE(created->vanity_address.has_value());
  EXPECT_EQ(created->private_key.size(), 2562u);
  EXPECT_EQ(std::string(created->wallet_key.data(), created->wallet_key.size()), "correct horse");

  // The second call loads the same file and writes nothing.
  const auto again = create_tool_wallet("correct horse", path);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->short_address, created->short_address);
  EXPECT_EQ(file_text(path), text);

  // A key that differs within its first 16 bytes does not open it, and creates nothing.
  const auto wrong = create_tool_wallet("Correct horse", path);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "Decryption of private key failed.");
  EXPECT_EQ(file_text(path), text);
}

TEST(ToolWallet, PathsThatCannotHoldAWallet) {
  test::TempDir dir;
  // An existing folder counts as existing: loaded, refused, nothing created.
  const auto folder = create_tool_wallet("key", dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Wallet path did not exist");
  // A missing folder: the write failure comes back with its cause.
  const auto missing = create_tool_wallet("key", dir.path() / "no-such-folder" / "wallet.dat");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Error creating wallet file: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

}  // namespace
}  // namespace tarnwickfell::client
