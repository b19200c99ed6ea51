// Files from a user's path read only when they are regular files within
// their bound, and new files that appear whole or not at all and never over
// an existing one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

testing::WriteStep g_kill_at = testing::WriteStep::Created;

// A writer killed with SIGKILL at each step of its write leaves no file but
// what was there before, and the next write of the same path (the next run)
// leaves nothing but its own file either.
TEST(NewFile, AWriterKilledAtAnyStepLeavesNoFileBehind) {
  using Step = testing::WriteStep;
  struct Case {
    std::string what;
    Step step;
    bool replace;   // replace_file (else write_new_file)
    bool existing;  // a file is at the path before (replace_file only)
  };
  const std::vector<Case> cases = {
      {"new file, created", Step::Created, false, false},
      {"new file, written", Step::Written, false, false},
      {"new file, synced", Step::Synced, false, false},
      {"replacing no file, created", Step::Created, true, false},
      {"replacing no file, synced", Step::Synced, true, false},
      {"replacing a file, created", Step::Created, true, true},
      {"replacing a file, written", Step::Written, true, true},
      {"replacing a file, synced", Step::Synced, true, true},
      {"replacing a file, linked for the rename", Step::Linked, true, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto path = dir / "HASH.json";
    if (c.existing) {
      ASSERT_TRUE(write_new_file(path, bytes_of("old"), 0644));
    }
    g_kill_at = c.step;
    const pid_t writer = ::fork();
    if (writer == 0) {
      testing::set_write_step_hook([](Step step) {
        if (step == g_kill_at) ::kill(::getpid(), SIGKILL);
      });
      const std::string big(1 << 20, 'n');  // large enough that the write is a step of its own
      const bool written = c.replace ? bool(replace_file(path, bytes_of(big), 0644))
                                     : bool(write_new_file(path, bytes_of(big), 0644));
      ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what << ": the writer was not killed";
    if (c.existing) {
      EXPECT_EQ(test::read_file(path), "old") << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
    if (c.step != Step::Linked) {
      EXPECT_EQ(names_in(dir.path()), c.existing ? std::vector<std::string>{"HASH.json"} : std::vector<std::string>{})
          << c.what;
    }
    // The next run.
    ASSERT_TRUE(c.replace ? bool(replace_file(path, bytes_of("next"), 0644))
                          : bool(write_new_file(path, bytes_of("next"), 0644)))
        << c.what;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"HASH.json"}) << c.what;
  }
}

TEST(NewFile, ReplaceWritesANewFileOrReplacesOneWithItsMode) {
  test::TempDir dir;
  const auto path = dir / "t.json";
  ASSERT_TRUE(replace_file(path, bytes_of("one"), 0640));
  EXPECT_EQ(test::read_file(path), "one");
  ASSERT_TRUE(replace_file(path, bytes_of("two"), 0600));
  EXPECT_EQ(test::read_file(path), "two");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.json"});
  auto refused = replace_file(dir / "no folder" / "t.json", bytes_of("x"), 0600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, NewFileError::Stage::Create);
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

// Hidden names that killed writers left (a replacing file before its rename,
// a fallback file before its link) are removed when any write in their
// folder starts, whatever its target; a live writer's names and the user's
// own hidden files stay.
TEST(NewFile, AnyWriteRemovesWhatGoneWritersLeftInItsFolder) {
  test::TempDir dir;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const auto renaming = [](pid_t pid) { return std::to_string(static_cast<std::uint64_t>(pid) << 20); };
  const std::vector<std::string> left = {".a.json." + renaming(gone) + ".new", ".b.json." + std::to_string(gone) + ".Ab12Cd"};
  const std::vector<std::string> kept = {".c.json." + renaming(::getpid()) + ".new",
                                         ".d.json." + std::to_string(::getpid()) + ".Zz99Yy", ".profile", ".e.json.new",
                                         ".f.1.Ab12Cd"};
  for (const auto& name : left) test::write_file(dir / name, "x");
  for (const auto& name : kept) test::write_file(dir / name, "x");
  ASSERT_TRUE(write_new_file(dir / "next.json", bytes_of("next"), 0644));
  std::vector<std::string> expected = kept;
  expected.push_back("next.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

// A file that grows past its bound after it was checked is read no further
// than the bound + 1 bytes and is then too large, also once the opened file
// was moved (as every result of open_user_file is).
TEST(UserFile, AFileGrownWhileReadIsTooLargeWhereverItWasMoved) {
  test::TempDir dir;
  constexpr FileBound kBound{"test file", 16};
  test::write_file(dir / "growing", std::string(10, 'a'));
  auto opened = open_user_file(dir / "growing", kBound);
  ASSERT_TRUE(opened) << opened.error().text;
  char first[4];
  ASSERT_EQ(opened->read_some(first), 4u);
  UserFile file(std::move(*opened));
  std::ofstream(dir / "growing", std::ios::app) << std::string(1000, 'b');  // another writer appends
  std::string content(4096, '\0');
  std::size_t got = 4;
  for (;;) {
    auto n = file.read_some(std::span<char>(content.data() + got, content.size() - got));
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got += *n;
  }
  EXPECT_EQ(got, kBound.max_bytes + 1);
  EXPECT_TRUE(file.too_large());
  EXPECT_EQ(file.size(), 10u);  // what fstat said at the check
}

}  // namespace
}  // namespace tarnwickfell::base
