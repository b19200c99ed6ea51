// digest_calc run as a program: the known answers through every mode, the
// small form, argument counts, number parsing and file errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/hex.hpp"
#include "chain/crypto/skein.hpp"
#include "tools/tool_run.hpp"

namespace tarnwickfell::test {
namespace {

// Runs the built digest_calc program as a child process and compares its exit status and both
// output streams with exact expected text. Expected digests come from a table of known answers or
// from the chain's own Skein code, called inside the test, so the tool and the library must agree.
// The fixture writes input files into a temporary folder and hands their paths to the program, and
// small_of derives the short form from the large one. Exit status 0 means a digest was printed, 1
// a file that could not be hashed, and 2 refused arguments.
const std::string kTool = TW_BINARY_DIR "/bin/digest_calc";

ToolRun digest_calc(const std::vector<std::string>& args) { return run_tool(kTool, args); }

// Every other byte of the large digest, as hex: characters 0-1, 4-5, 8-9, ...
std::string small_of(const std::string& large) {
  std::string out;
  // Four hex characters are two bytes, and the first of each pair is kept: "aabbccdd" gives "aa"
  // at i = 0 and "cc" at i = 4, so "aacc". A 64-character digest becomes 32 characters.
  for (std::size_t i = 0; i < large.size(); i += 4) out += large.substr(i, 2);
  return out;
}

// GoogleTest builds a new fixture for each test, so each has its own folder, and two tests can
// both use a file named "data" without seeing each other's content.
struct Fixture : ::testing::Test {
  TempDir dir;
  std::string file(const std::string& name, const std::string& content) {
    write_file(dir / name, content);
    return (dir / name).string();
  }
};

using DigestCalc = Fixture;

TEST_F(DigestCalc, KnownAnswersThroughEveryMode) {
  std::ifstream in(TW_TEST_DATA_DIR "/skein.tsv");
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    // A row has four tab-separated columns. They must be read in this order, because each getline
    // continues where the one before it stopped.
    std::string state, output, message_hex, digest;
    std::getline(fields, state, '\t');
    std::getline(fields, output, '\t');
    std::getline(fields, message_hex, '\t');
    std::getline(fields, digest, '\t');
    if (state != "256") continue;  // the tool's digest is Skein-256
    const auto bytes = base::hex_decode(message_hex).value();
    const std::string content(base::as_chars(bytes));
    // The running count goes into the name, so each message gets a file of its own: m0, m1 and so
    // on.
    const std::string path = file("m" + std::to_string(checked), content);

    EXPECT_EQ(digest_calc({"file", "large", path}).out, "Hash of file " + digest + "\n");
    EXPECT_EQ(digest_calc({"file", "small", path}).out, "Hash of file " + small_of(digest) + "\n");
    // An empty message has no range to ask for: the stop byte must be greater than the start byte,
    // so 0 through 0 would be refused.
    if (!content.empty()) {
      const std::string stop = std::to_string(content.size());
      EXPECT_EQ(digest_calc({"bytes", "large", "0", stop, path}).out,
                "Hash of bytes 0 through " + stop + " of file '" + path + "': " + digest + "\n");
      EXPECT_EQ(digest_calc({"bytes", "small", "0", stop, path}).out,
                "Hash of bytes 0 through " + stop + " of file '" + path + "': " + small_of(digest) + "\n");
    }
    // Here the message travels as a program argument, which ends at its first zero byte. A row
    // added to the table for this state therefore needs a message without one.
    EXPECT_EQ(digest_calc({"text", "large", content}).out, "Hash of text '" + content + "': " + digest + "\n");
    ++checked;
  }
  // Without this count the test would pass with nothing compared if the table were missing or no
  // row had state 256. It changes with the number of such rows.
  EXPECT_EQ(checked, 4);
}

TEST_F(DigestCalc, TextModeHashesTheArgumentAsGiven) {
  // The double space and the two-byte UTF-8 character show that the argument is hashed byte for
  // byte, neither trimmed nor re-encoded.
  const std::string value = "two words  \xC3\xA9";
  const std::string large = chain::crypto::skein_hex(value);
  auto run = digest_calc({"text", "large", value});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Hash of text '" + value + "': " + large + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(digest_calc({"text", "small", value}).out, "Hash of text '" + value + "': " + small_of(large) + "\n");
  // An empty value is still a value: it is hashed, not treated as a missing argument.
  EXPECT_EQ(digest_calc({"text", "small", ""}).out,
            "Hash of text '': " + small_of(chain::crypto::skein_hex(std::string_view(""))) + "\n");
  // Text mode takes the size word exactly as written, in lower case, and has no default.
  for (const char* word : {"medium", "SMALL", ""}) {
    auto quiet = digest_calc({"text", word, value});
    EXPECT_EQ(quiet.status, 2);  // a refused size word, though nothing is printed
    EXPECT_EQ(quiet.out + quiet.err, "") << word;
  }
}

TEST_F(DigestCalc, SizeWordDefaultsDifferByMode) {
  const std::string path = file("data", "0123456789");
  const std::string large = chain::crypto::skein_hex(std::string_view("0123456789"));
  // In file mode a size word that is not recognised falls back to the large digest, even "SMALL".
  EXPECT_EQ(digest_calc({"file", "medium", path}).out, "Hash of file " + large + "\n");
  EXPECT_EQ(digest_calc({"file", "SMALL", path}).out, "Hash of file " + large + "\n");
  // In bytes mode the fallback is the small digest, so "LARGE" in capitals gives the short form.
  EXPECT_EQ(digest_calc({"bytes", "LARGE", "0", "10", path}).out,
            "Hash of bytes 0 through 10 of file '" + path + "': " + small_of(large) + "\n");
  EXPECT_EQ(digest_calc({"file", "large", file("empty", "")}).out,
            "Hash of file " + chain::crypto::skein_hex(std::string_view("")) + "\n");
}

TEST_F(DigestCalc, ByteRanges) {
  // Each byte is the digit of its own offset, so the expected content names the range: 5 through 7
  // is "56", with the stop byte left out.
  const std::string path = file("data", "0123456789");
  const std::string prefix = "Hash of bytes ";
  auto range_digest = [](std::string_view s) { return small_of(chain::crypto::skein_hex(s)); };
  struct Case {
    std::string start, stop, out, err;
  };
  // A single leading plus and leading zeros are accepted and printed back as plain numbers. The
  // start is checked before the stop: 18446744073709551616 is 2^64, one too many for 64 bits, and
  // is reported although the stop "x" is bad too. 9223372036854775808 is 2^63, which parses as
  // unsigned but does not fit a signed file offset, so it fails at the seek.
  const Case cases[] = {
      {"+5", "007", prefix + "5 through 7 of file '" + path + "': " + range_digest("56") + "\n", ""},
      {"9", "10", prefix + "9 through 10 of file '" + path + "': " + range_digest("9") + "\n", ""},
      {"5", "5", "", "Stop byte must be greater than start byte.\n"},
      {"6", "5", "", "Stop byte must be greater than start byte.\n"},
      {"-1", "5", "", "Invalid start byte: '-1'\n"},
      {"5x", "9", "", "Invalid start byte: '5x'\n"},
      {"18446744073709551616", "x", "", "Invalid start byte: '18446744073709551616'\n"},
      {"", "5", "", "Invalid start byte: ''\n"},
      {"+", "5", "", "Invalid start byte: '+'\n"},
      {" 1", "5", "", "Invalid start byte: ' 1'\n"},
      {"0", "++5", "", "Invalid stop byte: '++5'\n"},
      {"0", "11", "", "Error reading file '" + path + "': early eof\n"},
      {"10", "11", "", "Error reading file '" + path + "': early eof\n"},
      {"9223372036854775808", "18446744073709551615", "",
       "Error seeking to start byte 9223372036854775808: Invalid argument\n"},
  };
  for (const auto& c : cases) {
    auto run = digest_calc({"bytes", "small", c.start, c.stop, path});
    // A digest; a file that cannot give the range; a number refused.
    const int status = !c.out.empty() ? 0 : c.err.starts_with("Error") ? 1 : 2;
    EXPECT_EQ(run.status, status) << c.start << " " << c.stop;
    EXPECT_EQ(run.out, c.out) << c.start << " " << c.stop;
    EXPECT_EQ(run.err, c.err) << c.start << " " << c.stop;
  }
}

TEST_F(DigestCalc, FileErrors) {
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(digest_calc({"file", "large", missing}).err,
            "Error opening file '" + missing + "': No such file or directory\n");
  EXPECT_EQ(digest_calc({"bytes", "large", "0", "1", missing}).err,
            "Error opening file '" + missing + "': No such file or directory\n");
  // Linux lets a directory be opened for reading and fails the read itself, which is why the
  // expected message speaks of reading and not of opening.
  EXPECT_EQ(digest_calc({"file", "large", dir.path().string()}).err,
            "Error reading file '" + dir.path().string() + "': Is a directory\n");
  EXPECT_EQ(digest_calc({"file", "large", missing}).status, 1);  // no digest: a failure, not a success
}

// Files larger than one read are hashed as they are read: the digest is the
// one of the whole content, in both modes.
TEST_F(DigestCalc, HashesAFileOfManyReadsAsAWhole) {
  std::string content(300'000, '\0');
  // i * 7 alone repeats every 256 bytes; the i / 251 term breaks that. Byte 0 is 0, while byte 256
  // is 1792 + 1, which is 1 in a char. Blocks read twice, skipped or swapped would therefore
  // change the digest.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string path = file("many", content);
  const std::string digest = base::hex_lower(chain::crypto::skein256(base::as_bytes(content)));
  EXPECT_EQ(digest_calc({"file", "large", path}).out, "Hash of file " + digest + "\n");
  // subspan takes an offset and a length: 70000 + 160001 = 230001, the exclusive stop byte passed
  // to the tool below.
  const std::string middle = base::hex_lower(chain::crypto::skein256(base::as_bytes(content).subspan(70'000, 160'001)));
  EXPECT_EQ(digest_calc({"bytes", "large", "70000", "230001", path}).out,
            "Hash of bytes 70000 through 230001 of file '" + path + "': " + middle + "\n");
}

// What stands at the path may be anything: a FIFO, a device and a sparse
// file of 3 GB are refused before they are read, each with its reason.
TEST_F(DigestCalc, RefusesFilesThatAreNoneOrTooLargeToHash) {
  const std::string fifo = (dir / "fifo").string(), zero = (dir / "zero").string(), huge = (dir / "huge").string();
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // tool that just opened it would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The device is reached through a link, so the check has to look at the link's target. /dev/zero
  // never ends, and reading it to the end would not finish.
  std::filesystem::create_symlink("/dev/zero", zero);
  std::ofstream(huge).close();
  // Growing the empty file sets its size to 3 * 2^30 = 3221225472 bytes without writing any data.
  std::filesystem::resize_file(huge, std::uintmax_t{3} << 30);
  // 256 * 2^20 = 268435456 bytes. File mode holds the whole file to this bound, bytes mode just
  // the requested range.
  const std::string bound = std::to_string(std::size_t{256} << 20);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"file", "small", fifo}, "Error reading file '" + fifo + "': " + fifo + " is a FIFO, not a file to hash\n"},
      {{"file", "small", zero}, "Error reading file '" + zero + "': " + zero + " is a device, not a file to hash\n"},
      {{"file", "large", huge},
       "Error reading file '" + huge + "': " + huge + " is larger than " + bound + " bytes, the most a file to hash can be\n"},
      {{"bytes", "large", "0", "10", fifo}, "Error reading file '" + fifo + "': " + fifo + " is a FIFO, not a file to hash\n"},
      {{"bytes", "large", "0", "10", zero}, "Error reading file '" + zero + "': " + zero + " is a device, not a file to hash\n"},
      {{"bytes", "large", "0", "3221225472", huge},
       "Error reading file '" + huge + "': the range of 3221225472 bytes is larger than " + bound +
           " bytes, the most hashed at once\n"},
  };
  // The program's own peak on a text of a few bytes: a refusal may cost no
  // more than that and a small margin (a sanitizer build starts far larger).
  const long baseline_kb = digest_calc({"text", "small", "x"}).max_rss_kb;
  for (const auto& [args, err] : cases) {
    const auto run = digest_calc(args);
    EXPECT_EQ(run.status, 1) << args.back();
    // The margin is 50 MB, counted in kilobytes. Reading even the permitted 256 MB into memory
    // before refusing would exceed it.
    EXPECT_LT(run.max_rss_kb, baseline_kb + 50 * 1024) << args.back();  // refused, not read
    EXPECT_EQ(run.out, "") << args.back();
    EXPECT_EQ(run.err, err);
  }
  // A small range of the large file is still hashed.
  const std::string ten_zeros = base::hex_lower(chain::crypto::skein256(base::Bytes(10, 0)));
  EXPECT_EQ(digest_calc({"bytes", "large", "100", "110", huge}).out,
            "Hash of bytes 100 through 110 of file '" + huge + "': " + ten_zeros + "\n");
}

TEST(DigestCalcArguments, CountsAndModes) {
  const std::string text_usage = "Usage: ./digest_calc text large|small <value>\n";
  const std::string file_usage = "Usage: ./digest_calc file large|small <file_path>\n";
  const std::string bytes_usage = "Usage: ./digest_calc bytes large|small <start_byte> <stop_byte> <file_path>\n";
  const std::string invalid = "Invalid mode. Use 'text', 'file', or 'bytes'.\n";
  // The mode is judged before the number of arguments, so a lone empty word is an invalid mode and
  // not a usage error. The names "a" and "f" need not exist, because a wrong count is refused
  // before a file is opened.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, invalid},
      {{"TEXT", "large", "x"}, invalid},
      {{"hash", "large", "x"}, invalid},
      {{""}, invalid},
      {{"text", "large"}, text_usage},
      {{"text", "large", "a", "b"}, text_usage},
      {{"file", "large"}, file_usage},
      {{"file", "large", "a", "b"}, file_usage},
      {{"bytes", "large", "0", "1"}, bytes_usage},
      {{"bytes", "large", "0", "1", "f", "g"}, bytes_usage},
  };
  for (const auto& [args, err] : cases) {
    auto run = digest_calc(args);
    EXPECT_EQ(run.status, 2);  // refused input, not a digest
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, err) << (args.empty() ? "(none)" : args[0]);
  }
}

}  // namespace
}  // namespace tarnwickfell::test
