// Reading and checking settings.ini: the key table with its defaults and
// errors, folder resolution, the settings file lookup and the network folders.
#include "config/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <map>

#include "config/network_paths.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::config {
namespace {
namespace fs = std::filesystem;

// A complete settings file as (section, key) -> value; std::nullopt values
// are left out, sections without keys are still written.
class SettingsFile {
 public:
  // Builds the complete file that the cases start from. Keys that may be absent, such as THREADS,
  // LISTEN_IP and VALIDATOR, are left out on purpose, so ReadsEveryKeyWithDefaults sees their
  // defaults; adding one here would hide its default from that test. DB_PATH is absolute while the
  // other folders are relative, so one load covers both kinds.
  SettingsFile() {
    set("Piggyback", "PIGGYBACK_1", "198.51.100.1:9001");
    set("Settings", "PUBLIC_IP", "203.0.113.5");
    set("Settings", "RPC_PORT", "8000");
    set("Settings", "TESTNET_RPC_PORT", "9001");
    set("Settings", "OUTGOING_CONNECTIONS", "8");
    set("Settings", "INCOMING_CONNECTIONS", "16");
    set("Paths", "BLOCK_PATH", "blocks");
    set("Paths", "TORRENT_PATH", "torrents");
    set("Paths", "DB_PATH", "/var/tw/db");
    set("Paths", "WALLET_PATH", "wallets");
    set("Paths", "WALLET_NAME", "wallet.dat");
    set("Paths", "BALANCE_SHEET", "balances");
    set("Postgres-Testnet", "user", "tw");
    set("Postgres-Testnet", "dbname", "mempool");
  }
  // Replaces the value in place when the key is already there, so a key is not written twice and
  // keeps its position; a new key goes to the end of its section. Key names are compared exactly,
  // case included. A std::nullopt value keeps the entry but makes text() skip its line. Returns
  // the object so that edits can be chained.
  SettingsFile& set(const std::string& section, const std::string& key, std::optional<std::string> value) {
    // The lookup creates a missing section, so setting a key after drop_section brings the section
    // back with that key alone.
    auto& keys = sections_[section];
    for (auto& [k, v] : keys) {
      if (k == key) {
        v = std::move(value);
        return *this;
      }
    }
    keys.emplace_back(key, std::move(value));
    return *this;
  }
  // Takes away the header together with the keys, unlike setting each key to std::nullopt, which
  // leaves an empty section behind. Dropping a section that is not there does nothing.
  SettingsFile& drop_section(const std::string& section) {
    sections_.erase(section);
    return *this;
  }
  // Sections come out in the map's sorted order (Paths, Piggyback, Postgres-Testnet, Settings),
  // whatever order they were set in. Values are written raw, without quoting or escaping, so
  // blanks and backslashes in a case reach the parser as they stand.
  std::string text() const {
    std::string out;
    for (const auto& [section, keys] : sections_) {
      out += "[" + section + "]\n";
      for (const auto& [k, v] : keys) {
        // Tests for presence, not for content: an empty string still gives a line "KEY = ", which
        // is how the ThreadsEmpty and FeeEmpty cases differ from a missing key.
        if (v) out += k + " = " + *v + "\n";
      }
    }
    return out;
  }

 private:
  // The keys are a vector rather than a map so that they keep the order of insertion, which the
  // piggyback list check relies on.
  std::map<std::string, std::vector<std::pair<std::string, std::optional<std::string>>>> sections_;
};

// Saves the text as settings.ini in `dir` and loads it from there, so `dir` is also the folder
// that relative paths in the result are joined to. The same file name is used on each call, so a
// test can load several texts one after the other.
std::expected<NodeSettings, std::string> load_text(const test::TempDir& dir, const std::string& text) {
  fs::path p = dir / "settings.ini";
  test::write_file(p, text);
  return load_settings_file(p);
}

TEST(SettingsTest, ReadsEveryKeyWithDefaults) {
  test::TempDir dir;
  auto s = load_text(dir, SettingsFile().text());
  // Ends the test before `s` is dereferenced below; the error text is only evaluated when the load
  // failed.
  ASSERT_TRUE(s) << s.error();
  std::string folder = dir.path().string();
  EXPECT_EQ(s->block_path, folder + "/blocks");
  EXPECT_EQ(s->torrent_path, folder + "/torrents");
  // An absolute path is taken as it is, without the folder of the settings file.
  EXPECT_EQ(s->db_path, "/var/tw/db");
  EXPECT_EQ(s->wallet_path, folder + "/wallets");
  EXPECT_EQ(s->wallet_name, "wallet.dat");
  EXPECT_EQ(s->balance_sheet, folder + "/balances");
  // The default is joined as text and not normalised, so its "./" stays in the middle of the
  // result.
  EXPECT_EQ(s->log_path, folder + "/./logs");
  EXPECT_EQ(s->log_level, "info");
  EXPECT_EQ(s->public_ip, "203.0.113.5");
  EXPECT_EQ(s->listen_ip, "0.0.0.0");
  EXPECT_EQ(s->rpc_port, "8000");
  EXPECT_EQ(s->testnet_rpc_port, "9001");
  EXPECT_EQ(s->piggyback, std::vector<std::string>{"198.51.100.1:9001"});
  EXPECT_EQ(s->postgres_host, "127.0.0.1");
  EXPECT_EQ(s->postgres_port, 5432);
  EXPECT_EQ(s->postgres_user, "tw");
  EXPECT_EQ(s->postgres_dbname, "mempool");
  // An absent password stays an empty optional, which is distinct from a password that is present
  // but empty (see EmptyPasswordIsPresent).
  EXPECT_FALSE(s->postgres_password);
  EXPECT_EQ(s->storage_lookup_fee_per_byte, 0u);
  EXPECT_EQ(s->snapshot_member_window, 86'400u);  // an older file without the key: a day
  EXPECT_EQ(s->threads, 1);
  EXPECT_FALSE(s->validator);
  EXPECT_EQ(s->outgoing_connections, 8);
  EXPECT_EQ(s->incoming_connections, 16);
}

TEST(SettingsTest, SkipsByteOrderMark) {
  test::TempDir dir;
  // The mark stands directly before the first section header, so a reader that kept it would not
  // see a line beginning with "[".
  EXPECT_TRUE(load_text(dir, "\xEF\xBB\xBF" + SettingsFile().text()));
}

TEST(SettingsTest, FileErrors) {
  test::TempDir dir;
  auto missing = load_settings_file(dir / "absent.ini");
  ASSERT_FALSE(missing);
  // Looks for the system's wording within the message, so other text may surround it; the two
  // errors below are compared whole.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  // The byte 0xFF cannot occur in UTF-8. It sits in an extra section after a complete set of keys,
  // so the load must fail although every needed key was readable.
  auto bad_utf8 = load_text(dir, SettingsFile().text() + "[X]\nk = \xFF\n");
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error(), "stream did not contain valid UTF-8");
  auto syntax = load_text(dir, " ; indented\n" + SettingsFile().text());
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error(), "1:2 doesn't support inline comment");
}

// One edit of the complete file and the error it must give.
struct ErrorCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits or underscores.
  std::string name;
  // Gets a fresh complete file for each case, so edits do not carry over from one case to the
  // next.
  std::function<void(SettingsFile&)> edit;
  // The whole message, compared for equality.
  std::string error;
};

class SettingsErrorTest : public testing::TestWithParam<ErrorCase> {};

// Some cases break two things at once to pin the order of the checks. NoPiggyback also drops
// Postgres-Testnet, and NoPostgres also drops Paths, yet each reports just the earlier failure;
// ThreadsBeforePaths shows THREADS being checked before the folders.
TEST_P(SettingsErrorTest, FirstFailureWins) {
  test::TempDir dir;
  SettingsFile f;
  GetParam().edit(f);
  auto s = load_text(dir, f.text());
  // Uses a fixed message because a record that loaded has no error() to print.
  ASSERT_FALSE(s) << "loaded without error";
  EXPECT_EQ(s.error(), GetParam().error);
}

// Makes an edit for the case tables. The closure holds copies of its arguments, since it runs
// later, in the test body, when the arguments of this call are gone.
auto set(std::string section, std::string key, std::optional<std::string> value) {
  return [=](SettingsFile& f) { f.set(section, key, value); };
}

// THREADS passes three steps, and the cases tell them apart. 70000 fails while parsing, as it does
// not fit the type. 257 fits but is no multiple of 4, so it gets that message although it is also
// out of range. 0 and 260 are multiples of 4 and reach the range check. Missing Paths is reported
// as its first key, BLOCK_PATH, not as a missing section. A number must use the whole value: "24h"
// is refused, not read as 24. For the fee the sign alone decides, so "-0" counts as negative.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsErrorTest,
    testing::Values(
        ErrorCase{"NoPiggyback", [](SettingsFile& f) { f.drop_section("Piggyback").drop_section("Postgres-Testnet"); },
                  "Piggyback section not found"},
        ErrorCase{"NoPostgres", [](SettingsFile& f) { f.drop_section("Postgres-Testnet").drop_section("Paths"); },
                  "Postgres-Testnet section not found"},
        ErrorCase{"Threads0", set("Settings", "THREADS", "0"), "THREADS must be between 1 and 256"},
        ErrorCase{"Threads260", set("Settings", "THREADS", "260"), "THREADS must be between 1 and 256"},
        ErrorCase{"Threads3", set("Settings", "THREADS", "3"), "THREADS must be 1, 2, or a multiple of 4"},
        ErrorCase{"Threads6", set("Settings", "THREADS", "6"), "THREADS must be 1, 2, or a multiple of 4"},
        ErrorCase{"Threads257", set("Settings", "THREADS", "257"), "THREADS must be 1, 2, or a multiple of 4"},
        ErrorCase{"Threads70000", set("Settings", "THREADS", "70000"), "number too large to fit in target type"},
        ErrorCase{"ThreadsEmpty", set("Settings", "THREADS", ""), "cannot parse integer from empty string"},
        ErrorCase{"ThreadsNegative", set("Settings", "THREADS", "-4"), "invalid digit found in string"},
        ErrorCase{"ThreadsBeforePaths",
                  [](SettingsFile& f) { f.set("Settings", "THREADS", "5").drop_section("Paths"); },
                  "THREADS must be 1, 2, or a multiple of 4"},
        ErrorCase{"NoPathsSection", [](SettingsFile& f) { f.drop_section("Paths"); }, "BLOCK_PATH not found"},
        ErrorCase{"NoTorrentPath", set("Paths", "TORRENT_PATH", std::nullopt), "TORRENT_PATH not found"},
        ErrorCase{"NoDbPath", set("Paths", "DB_PATH", std::nullopt), "DB_PATH not found"},
        ErrorCase{"NoWalletPath", set("Paths", "WALLET_PATH", std::nullopt), "WALLET_PATH not found"},
        ErrorCase{"NoWalletName", set("Paths", "WALLET_NAME", std::nullopt), "WALLET_NAME not found"},
        ErrorCase{"NoBalanceSheet", set("Paths", "BALANCE_SHEET", std::nullopt), "BALANCE_SHEET not found"},
        ErrorCase{"NoPublicIp", set("Settings", "PUBLIC_IP", std::nullopt), "PUBLIC_IP not found"},
        ErrorCase{"NoRpcPort", set("Settings", "RPC_PORT", std::nullopt), "RPC_PORT not found"},
        ErrorCase{"NoTestnetRpcPort", set("Settings", "TESTNET_RPC_PORT", std::nullopt),
                  "TESTNET_RPC_PORT not found"},
        ErrorCase{"ValidatorCapital", set("Settings", "VALIDATOR", "True"),
                  "provided string was not `true` or `false`"},
        ErrorCase{"NoOutgoing", set("Settings", "OUTGOING_CONNECTIONS", std::nullopt),
                  "OUTGOING_CONNECTIONS not found"},
        ErrorCase{"Outgoing256", set("Settings", "OUTGOING_CONNECTIONS", "256"),
                  "number too large to fit in target type"},
        ErrorCase{"NoIncoming", set("Settings", "INCOMING_CONNECTIONS", std::nullopt),
                  "INCOMING_CONNECTIONS not found"},
        ErrorCase{"IncomingPlusOnly", set("Settings", "INCOMING_CONNECTIONS", "+"), "invalid digit found in string"},
        ErrorCase{"FeeMinusZero", set("Settings", "STORAGE_LOOKUP_FEE_PER_BYTE", "-0"),
                  "decimal coin value cannot be negative"},
        ErrorCase{"FeeNegative", set("Settings", "STORAGE_LOOKUP_FEE_PER_BYTE", "-1.5"),
                  "decimal coin value cannot be negative"},
        ErrorCase{"FeeWord", set("Settings", "STORAGE_LOOKUP_FEE_PER_BYTE", "cheap"), "invalid float literal"},
        ErrorCase{"FeeDotOnly", set("Settings", "STORAGE_LOOKUP_FEE_PER_BYTE", "."), "invalid float literal"},
        ErrorCase{"FeeBareExponent", set("Settings", "STORAGE_LOOKUP_FEE_PER_BYTE", "1e"), "invalid float literal"},
        ErrorCase{"FeeEmpty", set("Settings", "STORAGE_LOOKUP_FEE_PER_BYTE", ""),
                  "cannot parse float from empty string"},
        ErrorCase{"MemberWindowZero", set("Settings", "SNAPSHOT_MEMBER_WINDOW", "0"),
                  "SNAPSHOT_MEMBER_WINDOW must be at least 1 second"},
        ErrorCase{"MemberWindowHours", set("Settings", "SNAPSHOT_MEMBER_WINDOW", "24h"), "invalid digit found in string"},
        ErrorCase{"PortTooLarge", set("Postgres-Testnet", "port", "65536"), "number too large to fit in target type"},
        ErrorCase{"NoUserNoDbname",
                  [](SettingsFile& f) { f.set("Postgres-Testnet", "user", std::nullopt).set("Postgres-Testnet", "dbname", std::nullopt); },
                  "postgres user not set"},
        ErrorCase{"NoDbname", set("Postgres-Testnet", "dbname", std::nullopt), "postgres dbname not set"}),
    [](const auto& info) { return info.param.name; });

// One edit of the complete file and a check of the record it gives.
struct ValueCase {
  // Must differ from the other names in this suite, including those built by fee_is and
  // threads_are.
  std::string name;
  std::function<void(SettingsFile&)> edit;
  // Runs only after the load succeeded, so it can read the record without checking for an error.
  std::function<void(const NodeSettings&)> check;
};

class SettingsValueTest : public testing::TestWithParam<ValueCase> {};

// Edits a complete file, loads it and hands the record to the case; an edit that makes the load
// fail ends the test with the loader's error.
TEST_P(SettingsValueTest, Reads) {
  test::TempDir dir;
  SettingsFile f;
  GetParam().edit(f);
  auto s = load_text(dir, f.text());
  ASSERT_TRUE(s) << s.error();
  GetParam().check(*s);
}

// One fee case: the decimal text and the whole units it must become, at 100,000,000 units to one
// coin, so "1.5" gives 150,000,000. The text is added to the failure message because several cases
// share the same expected number.
auto fee_is(std::string name, std::string text, std::uint64_t units) {
  return ValueCase{"Fee" + name, set("Settings", "STORAGE_LOOKUP_FEE_PER_BYTE", text),
                   [=](const NodeSettings& s) { EXPECT_EQ(s.storage_lookup_fee_per_byte, units) << text; }};
}
// One accepted thread count. The number is part of the case name, so listing a count twice would
// give two tests the same name.
auto threads_are(std::uint16_t n) {
  return ValueCase{"Threads" + std::to_string(n), set("Settings", "THREADS", std::to_string(n)),
                   [=](const NodeSettings& s) { EXPECT_EQ(s.threads, n); }};
}

// Fees round to the nearest unit: 0.000000005 is half a unit and gives 1, 0.0000000049 is 0.49 of
// a unit and gives 0. NaN gives 0, and what is too large stops at UINT64_MAX instead of wrapping:
// 184467440737.09551616 is exactly 2^64 units, one more than fits. In paths a backslash escapes:
// the C++ literal "/data\\db" puts one backslash in the file, which the parser drops, and only a
// doubled one leaves a backslash in the value.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsValueTest,
    testing::Values(
        threads_are(1), threads_are(2), threads_are(4), threads_are(256),
        ValueCase{"ThreadsPlus", set("Settings", "THREADS", "+8"), [](const NodeSettings& s) { EXPECT_EQ(s.threads, 8); }},
        fee_is("OneUnit", "0.00000001", 1), fee_is("OneAndAHalf", "1.5", 150'000'000),
        fee_is("ExponentWithBlanks", "  2e-8 ", 2), fee_is("HalfRoundsUp", "0.000000005", 1),
        fee_is("BelowHalfRoundsDown", "0.0000000049", 0), fee_is("NotANumber", "NaN", 0),
        fee_is("Infinity", "inf", UINT64_MAX), fee_is("Huge", "1e300", UINT64_MAX),
        fee_is("TwoTo64", "184467440737.09551616", UINT64_MAX), fee_is("PlusAndTrailingDot", "+3.", 300'000'000),
        fee_is("LeadingDot", ".25", 25'000'000),
        ValueCase{"PiggybackPrefixAnyCase",
                  [](SettingsFile& f) {
                    // PIGGYBACK_1 exists already, so setting it last still changes it in place and
                    // it stays first in the file. The file thus reads a, b, x, and the result is
                    // {a, b}: OTHER lacks the prefix, and the lower-case key counts.
                    f.set("Piggyback", "piggyback_two", "b").set("Piggyback", "OTHER", "x").set("Piggyback", "PIGGYBACK_1", "a");
                  },
                  [](const NodeSettings& s) { EXPECT_EQ(s.piggyback, (std::vector<std::string>{"a", "b"})); }},
        ValueCase{"PiggybackEmpty", set("Piggyback", "PIGGYBACK_1", std::nullopt),
                  [](const NodeSettings& s) { EXPECT_TRUE(s.piggyback.empty()); }},
        ValueCase{"IpFallback",
                  [](SettingsFile& f) { f.set("Settings", "PUBLIC_IP", std::nullopt).set("Settings", "IP", "198.51.100.9"); },
                  [](const NodeSettings& s) { EXPECT_EQ(s.public_ip, "198.51.100.9"); }},
        ValueCase{"PublicIpWinsOverIp", set("Settings", "IP", "198.51.100.9"),
                  [](const NodeSettings& s) { EXPECT_EQ(s.public_ip, "203.0.113.5"); }},
        ValueCase{"MemberWindow", set("Settings", "SNAPSHOT_MEMBER_WINDOW", "180"),
                  [](const NodeSettings& s) { EXPECT_EQ(s.snapshot_member_window, 180u); }},
        ValueCase{"ValidatorTrue", set("Settings", "VALIDATOR", "true"),
                  [](const NodeSettings& s) { EXPECT_TRUE(s.validator); }},
        ValueCase{"PostgresValues",
                  [](SettingsFile& f) {
                    f.set("Postgres-Testnet", "host", "/run/pg").set("Postgres-Testnet", "port", "5433").set("Postgres-Testnet", "password", "pw");
                  },
                  [](const NodeSettings& s) {
                    EXPECT_EQ(s.postgres_host, "/run/pg");
                    EXPECT_EQ(s.postgres_port, 5433);
                    // Comparing the optional with a text also fails when it is empty, so no
                    // separate check for presence is needed.
                    EXPECT_EQ(s.postgres_password, "pw");
                  }},
        ValueCase{"EmptyPasswordIsPresent", set("Postgres-Testnet", "password", ""),
                  [](const NodeSettings& s) { EXPECT_EQ(s.postgres_password, ""); }},
        ValueCase{"ListenAndLevel",
                  [](SettingsFile& f) { f.set("Settings", "LISTEN_IP", "198.18.0.1").set("Settings", "LOG_LEVEL", "debug"); },
                  [](const NodeSettings& s) {
                    EXPECT_EQ(s.listen_ip, "198.18.0.1");
                    EXPECT_EQ(s.log_level, "debug");
                  }},
        ValueCase{"SingleBackslashPath", set("Paths", "DB_PATH", "/data\\db"),
                  [](const NodeSettings& s) { EXPECT_EQ(s.db_path, "/datadb"); }},
        ValueCase{"DoubledBackslashPath", set("Paths", "DB_PATH", "/data\\\\db"),
                  [](const NodeSettings& s) { EXPECT_EQ(s.db_path, "/data\\db"); }},
        ValueCase{"WalletNameNotResolved", set("Paths", "WALLET_NAME", "~/w.dat"),
                  [](const NodeSettings& s) { EXPECT_EQ(s.wallet_name, "~/w.dat"); }}),
    [](const auto& info) { return info.param.name; });

// Folder resolution on its own, without a file: the first text is the configured path, the second
// the folder of the settings file.
TEST(ResolveSettingPathTest, Table) {
  const char* home = std::getenv("HOME");
  // Must come before the std::string is built, which may not be given a null pointer.
  ASSERT_NE(home, nullptr);
  std::string h = home;
  struct Case {
    std::string text, folder, want;
  };
  // "~" stands for the home folder only as the whole text or right before a slash or backslash;
  // "~user" and a "~" further in are plain names. An empty folder leaves the text alone, a
  // trailing slash on the folder is not doubled, and "./" is kept.
  for (const auto& c : std::vector<Case>{
           {"blocks", "/cfg", "/cfg/blocks"},
           {"blocks", "", "blocks"},
           {"./blocks", "/cfg/", "/cfg/./blocks"},
           {"/abs/blocks", "/cfg", "/abs/blocks"},
           {"~", "/cfg", h},
           {"~/data", "/cfg", h + "/data"},
           {"~\\data", "/cfg", h + "\\data"},
           {"~user/data", "/cfg", "/cfg/~user/data"},
           {"a/~/b", "/cfg", "/cfg/a/~/b"},
       }) {
    EXPECT_EQ(resolve_setting_path(c.text, c.folder), c.want) << c.text << " under " << c.folder;
  }
}

TEST(SettingsFolderTest, Table) {
  struct Case {
    std::string path, want;
  };
  // A bare file name has an empty folder, which resolve_setting_path then leaves out, so its
  // relative paths stay relative. Only "/" and the empty path, which have no parent, give ".".
  for (const auto& c : std::vector<Case>{{"/cfg/settings.ini", "/cfg"},
                                         {"cfg/settings.ini", "cfg"},
                                         {"settings.ini", ""},
                                         {"/settings.ini", "/"},
                                         {"/", "."},
                                         {"", "."}}) {
    EXPECT_EQ(settings_folder(c.path).string(), c.want) << c.path;
  }
}

// Gives the lookup its own working and executable folders, so these tests do not depend on where
// the test binary runs or on a settings.ini lying there.
class SettingsLookupTest : public testing::Test {
 protected:
  // Both folders exist but hold no settings.ini; each test writes the files it needs. `args` and
  // `settings_path` are left as the lookup type sets them.
  void SetUp() override {
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "bin");
    lookup.working_dir = dir / "work";
    lookup.executable_dir = dir / "bin";
  }
  test::TempDir dir;
  SettingsLookup lookup;
};

TEST_F(SettingsLookupTest, ConfigArgumentFirstOneWins) {
  lookup.args = {"--verbose", "--config", "a.ini", "--config", "b.ini"};
  lookup.settings_path = "env.ini";
  // The argument beats settings_path, and the path comes back although this test creates no such
  // file.
  EXPECT_EQ(find_settings_path(lookup), fs::path("a.ini"));
}

// The joined form is passed over like an unknown argument, so the search goes on to settings_path.
TEST_F(SettingsLookupTest, ConfigJoinedWithEqualsIsNotRecognised) {
  lookup.args = {"--config=a.ini"};
  lookup.settings_path = "env.ini";
  EXPECT_EQ(find_settings_path(lookup), fs::path("env.ini"));
}

TEST_F(SettingsLookupTest, ConfigWithoutValue) {
  lookup.args = {"--config"};
  // std::nullopt means a --config without its value. Finding no file is a different outcome: that
  // still gives a path, as the next test shows.
  EXPECT_EQ(find_settings_path(lookup), std::nullopt);
  // Runs in a child process, because load_settings_with ends the process here instead of returning
  // an error.
  EXPECT_EXIT(load_settings_with(lookup), testing::ExitedWithCode(1), "Error: --config flag requires a path");
}

TEST_F(SettingsLookupTest, WorkingFolderThenExecutableFolder) {
  // With no file in either folder the working folder's path is the answer, so a later load error
  // names that place.
  EXPECT_EQ(find_settings_path(lookup), dir / "work" / "settings.ini");  // neither exists
  // An empty file will do, since the lookup goes by the file's presence and does not read it.
  test::write_file(dir / "bin" / "settings.ini", "");
  EXPECT_EQ(find_settings_path(lookup), dir / "bin" / "settings.ini");
  test::write_file(dir / "work" / "settings.ini", "");
  EXPECT_EQ(find_settings_path(lookup), dir / "work" / "settings.ini");
}

TEST_F(SettingsLookupTest, ExecutableFolderResolvesRelativeFolders) {
  test::write_file(dir / "bin" / "settings.ini", SettingsFile().text());
  auto s = load_settings_with(lookup);
  ASSERT_TRUE(s) << s.error();
  // Relative folders follow the file that was found, here the one beside the executable, and not
  // the working folder.
  EXPECT_EQ(s->block_path, (dir / "bin" / "blocks").string());
}

TEST_F(SettingsLookupTest, BareSettingsPathIsRelativeToWorkingFolder) {
  // The current folder belongs to the whole process, so it is kept here to be put back after the
  // load.
  fs::path old = fs::current_path();
  fs::current_path(dir / "work");
  test::write_file("my.ini", SettingsFile().text());
  lookup.settings_path = "my.ini";
  auto s = load_settings_with(lookup);
  // Comes before the ASSERT: a failed ASSERT returns at once and would leave later tests running
  // inside this test's temporary folder.
  fs::current_path(old);
  ASSERT_TRUE(s) << s.error();
  // The folder of "my.ini" is empty, so nothing is put in front and the path stays relative to the
  // current folder.
  EXPECT_EQ(s->block_path, "blocks");
  EXPECT_EQ(s->log_path, "./logs");
}

TEST(NetworkPathsTest, JoinsEveryFolderWithTheNetwork) {
  test::TempDir dir;
  // The trailing slash in "/t/" checks that joining the network name does not double it.
  test::write_file(dir / "settings.ini", SettingsFile().set("Paths", "TORRENT_PATH", "/t/").text());
  int loads = 0;
  // The loader is passed in, so the test can count its calls and read its own file instead of the
  // process's settings.
  NetworkPaths p = network_paths_with([&] {
    ++loads;
    return expect_settings(load_settings_file(dir / "settings.ini"));
  });
  std::string folder = dir.path().string();
  // Pins that the loader is called afresh for the path results rather than once for them all:
  // there are six, for torrents, wallet, blocks, database, balances and logs.
  EXPECT_EQ(loads, 6);
  // Padded with blanks to a fixed 15 characters, 4 letters and 11 blanks; the size check below
  // makes a lost blank easy to see.
  EXPECT_EQ(p.coin_ticker, "VEKT           ");
  EXPECT_EQ(p.coin_ticker.size(), 15u);
  EXPECT_EQ(p.address_suffix, "vekt");
  EXPECT_EQ(p.torrent_dir, "/t/testnet");
  // The network folder goes between the wallet folder and the file name, not after the name.
  EXPECT_EQ(p.wallet_file, folder + "/wallets/testnet/wallet.dat");
  EXPECT_EQ(p.block_dir, folder + "/blocks/testnet");
  EXPECT_EQ(p.db_dir, "/var/tw/db/testnet");
  EXPECT_EQ(p.balance_sheet_dir, folder + "/balances/testnet");
  EXPECT_EQ(p.network, "testnet");
  EXPECT_EQ(p.log_dir, folder + "/./logs/testnet");
}

TEST(ExpectSettingsTest, PanicsWithTheError) {
  // The call ends its process, so it runs in a child; the text is matched against what the child
  // writes to stderr.
  EXPECT_DEATH(expect_settings(std::unexpected(std::string("BLOCK_PATH not found"))),
               "Failed to load settings: BLOCK_PATH not found");
}

// Four threads make the first call together and must all get the same object. The file then
// changes from 8 to 16 threads: shared_settings must still say 8, while load_settings reads the
// file again and says 16. The child exits with 0 if all of this holds and with 2 if not.
TEST(SharedSettingsTest, LoadedOnceAndShared) {
  test::TempDir dir;
  test::write_file(dir / "settings.ini", SettingsFile().set("Settings", "THREADS", "8").text());
  std::optional<std::string> old;
  // Copies the value, because the pointer from getenv may no longer be valid once setenv has run.
  if (const char* v = std::getenv("SETTINGS_PATH")) old = v;
  ::setenv("SETTINGS_PATH", (dir / "settings.ini").c_str(), 1);
  // In a child process, so this binary's other tests never see the record.
  EXPECT_EXIT(
      {
        const NodeSettings* seen[4] = {};
        std::vector<std::thread> threads;
        for (auto& slot : seen) threads.emplace_back([&slot] { slot = &shared_settings(); });
        for (auto& t : threads) t.join();
        test::write_file(dir / "settings.ini", SettingsFile().set("Settings", "THREADS", "16").text());
        bool same = std::ranges::all_of(seen, [&](const NodeSettings* s) { return s == &shared_settings(); });
        bool changed_file_reloaded = load_settings()->threads == 16;
        std::_Exit(same && shared_settings().threads == 8 && changed_file_reloaded ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  // The variable was changed in the parent process, so it is put back for later tests. An empty
  // optional means it was not set before, in which case it is removed rather than set to an empty
  // text.
  if (old) {
    ::setenv("SETTINGS_PATH", old->c_str(), 1);
  } else {
    ::unsetenv("SETTINGS_PATH");
  }
}

TEST(SampleSettingsTest, RepositorySampleLoads) {
  // Loads the settings file kept in the source tree, so a change to the accepted keys that breaks
  // that file shows up here. TW_SOURCE_DIR has to be defined by the build.
  auto s = load_settings_file(fs::path(TW_SOURCE_DIR) / "config" / "settings.ini");
  ASSERT_TRUE(s) << s.error();
  // The folder is the sample's own config folder, and the "./" written in the sample is kept in
  // the joined path.
  EXPECT_EQ(s->block_path, std::string(TW_SOURCE_DIR) + "/config/./data/blocks");
  EXPECT_EQ(s->postgres_host, "127.0.0.1");
}

}  // namespace
}  // namespace tarnwickfell::config
