// The systemd unit files: quoting of the executable, exclusive creation, the
// description drop-in and the uninstall metadata.
#include "platform/systemd_service.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarnwickfell::platform {
namespace {

namespace fs = std::filesystem;

// Checks the quoting of executable paths and the files that SystemdUnitFiles writes. One fixed
// identity feeds the file tests: its first name turns up in the Environment line and the metadata
// file's name, its third in the description drop-in. Those tests work in temporary folders, so the
// machine's own units stay untouched.
ServiceIdentity identity() { return {"TarnwickfellNode", "Tarnwickfell Node", "Tarnwickfell blockchain node service"}; }

TEST(SystemdQuote, QuotesOnlyWhatNeedsIt) {
  // A space, a quote, a backslash or an empty path calls for quotes. '%' and '$' are doubled
  // without quotes, because systemd expands both in ExecStart.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/tarnwickfell_node", "/usr/bin/tarnwickfell_node"},
      {"/opt/my node/bin", "\"/opt/my node/bin\""},
      {"/opt/a\"b", "\"/opt/a\\\"b\""},
      {"/opt/a\\b", "\"/opt/a\\\\b\""},
      {"/opt/100%/$HOME", "/opt/100%%/$$HOME"},
      {"", "\"\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(systemd_quote(path), quoted) << path;
}

TEST(SystemdUnitFiles, CreatesTheUnitOnceAndNeverOverwritesIt) {
  test::TempDir dir;
  SystemdUnitFiles files(dir.path(), identity());
  EXPECT_FALSE(files.unit_exists());
  ASSERT_TRUE(files.create_unit("/opt/tw/tarnwickfell_node").has_value());
  EXPECT_TRUE(files.unit_exists());
  const std::string text = test::read_file(files.unit_path());
  EXPECT_NE(text.find("ExecStart=/opt/tw/tarnwickfell_node\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=TARNWICKFELL_SERVICE=TarnwickfellNode\n"), std::string::npos);
  EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
  EXPECT_EQ(text.find("[Install]"), std::string::npos);  // started on demand only

  auto again = files.create_unit("/elsewhere/tarnwickfell_node");
  ASSERT_FALSE(again.has_value());
  // already_exists tells this case from other failures, and the comparison below shows that the
  // second path never reached the file.
  EXPECT_TRUE(again.error().already_exists);
  EXPECT_EQ(test::read_file(files.unit_path()), text);

  ASSERT_TRUE(files.write_description().has_value());
  EXPECT_EQ(test::read_file(files.description_path()), "[Unit]\nDescription=Tarnwickfell blockchain node service\n");
  // Removing the unit takes the description drop-in with it, and removing it again with nothing
  // left still succeeds.
  ASSERT_TRUE(files.remove_unit().has_value());
  EXPECT_FALSE(files.unit_exists());
  EXPECT_FALSE(fs::exists(files.description_path()));
  EXPECT_TRUE(files.remove_unit().has_value());
}

TEST(SystemdUnitFiles, MetadataIsWrittenInOrderAndRemovable) {
  test::TempDir dir;
  SystemdUnitFiles files(dir.path(), identity());
  EXPECT_EQ(files.metadata_path(), dir / "TarnwickfellNode.uninstall");
  ASSERT_TRUE(files.write_metadata({{"DisplayName", "Tarnwickfell Node Service"}, {"NoModify", "1"}}).has_value());
  EXPECT_EQ(test::read_file(files.metadata_path()), "DisplayName=Tarnwickfell Node Service\nNoModify=1\n");
  // A line break inside a value would start a second line in the key=value file, so the write is
  // refused.
  EXPECT_FALSE(files.write_metadata({{"Comments", "two\nlines"}}).has_value());
  ASSERT_TRUE(files.remove_metadata().has_value());
  EXPECT_FALSE(fs::exists(files.metadata_path()));
  EXPECT_TRUE(files.remove_metadata().has_value());
}

}  // namespace
}  // namespace tarnwickfell::platform
