// Files from a user's path read only when they are regular files within
// their bound, and new files that appear whole or not at all and never over
// an existing one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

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

// A file of `size` bytes that takes no disk space (a hole).
void make_sparse(const std::filesystem::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(UserFile, OnlyARegularFileWithinItsBoundIsRead) {
  test::TempDir dir;
  constexpr FileBound kBound{"test file", 1 << 20};
  make_sparse(dir / "at_bound", kBound.max_bytes);
  make_sparse(dir / "over_bound", kBound.max_bytes + 1);
  make_sparse(dir / "huge", off_t{3} << 30);  // would not fit the memory the test may use
  test::write_file(dir / "small", "text");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: an open that waited would hang the test
  std::filesystem::create_directory(dir / "folder");
  using Cause = UserFileError::Cause;
  struct Case {
    std::filesystem::path path;
    std::optional<std::size_t> size;  // read, of this size
    Cause cause = Cause::Unreadable;  // else refused for this
    std::string text{};               // the whole error text
  };
  const std::string big = std::to_string(kBound.max_bytes);
  const std::vector<Case> cases = {
      {dir / "small", 4},
      {dir / "at_bound", kBound.max_bytes},
      {dir / "over_bound", {}, Cause::TooLarge,
       (dir / "over_bound").string() + " is larger than " + big + " bytes, the most a test file can be"},
      {dir / "huge", {}, Cause::TooLarge,
       (dir / "huge").string() + " is larger than " + big + " bytes, the most a test file can be"},
      {dir / "fifo", {}, Cause::NotRegular, (dir / "fifo").string() + " is a FIFO, not a test file"},
      {dir / "folder", {}, Cause::Folder, (dir / "folder").string() + " is a folder, not a test file"},
      {"/dev/zero", {}, Cause::NotRegular, "/dev/zero is a device, not a test file"},
      {dir / "absent", {}, Cause::Unreadable, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto read = read_user_file(c.path, kBound);
    if (c.size) {
      ASSERT_TRUE(read) << c.path << ": " << read.error().text;
      EXPECT_EQ(read->size(), *c.size) << c.path;
      continue;
    }
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().cause, c.cause) << c.path;
    EXPECT_EQ(read.error().refused(), c.cause != Cause::Unreadable) << c.path;
    EXPECT_EQ(read.error().text, c.text) << c.path;
  }
  EXPECT_EQ(read_user_file(dir / "absent", kBound).error().os_error, ENOENT);

  // The head of a file of any size; what the path names is checked the same way.
  const auto head = read_user_file_head(dir / "huge", 8, "test file");
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(*head, std::string(8, '\0'));
  EXPECT_EQ(read_user_file_head(dir / "small", 8, "test file"), "text");
  EXPECT_EQ(read_user_file_head("/dev/zero", 8, "test file").error().cause, Cause::NotRegular);
  EXPECT_EQ(read_user_file_head(dir / "fifo", 8, "test file").error().cause, Cause::NotRegular);
}

}  // namespace
}  // namespace tarnwickfell::base
