// New files that appear whole or not at all and never over an existing one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file_io.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::base {
namespace {

ByteView bytes_of(std::string_view text) { return as_bytes(text); }

TEST(NewFile, WrittenWholeWithItsModeAndNeverOverAnother) {
  test::TempDir dir;
  const auto path = dir / "w.json";
  ASSERT_TRUE(write_new_file(path, bytes_of("first"), 0600));
  EXPECT_EQ(test::read_file(path), "first");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    std::filesystem::path path;
    NewFileError::Stage stage;
  };
  const std::vector<Case> cases = {
      {path, NewFileError::Stage::Exists},
      {dir / "folder", NewFileError::Stage::Exists},
      {dir / "dangling", NewFileError::Stage::Exists},  // a link is not followed to make its target
      {dir / "no folder" / "w.json", NewFileError::Stage::Create},
  };
  for (const auto& c : cases) {
    auto written = write_new_file(c.path, bytes_of("second"), 0600);
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().stage, c.stage) << c.path;
    EXPECT_FALSE(written.error().reason.empty()) << c.path;
  }
  EXPECT_EQ(test::read_file(path), "first");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_FALSE(std::filesystem::exists(dir / "no folder"));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "temporary file left: " << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace tarnwickfell::base
