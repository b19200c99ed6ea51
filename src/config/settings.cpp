// Finding, reading and checking settings.ini, key by key in a fixed order,
// into NodeSettings; plus the process-wide shared record.
#include "config/settings.hpp"

#include <clocale>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <pwd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "config/settings_bound.hpp"
#include "base/number.hpp"
#include "base/user_exit.hpp"
#include "base/utf8.hpp"
#include "config/ini.hpp"

namespace tarnwickfell::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kFloatEmpty = "cannot parse float from empty string";
constexpr std::string_view kFloatInvalid = "invalid float literal";
constexpr std::string_view kBoolInvalid = "provided string was not `true` or `false`";
constexpr double kUnitsPerCoin = 100'000'000.0;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::string os_error(const fs::path& p, int err) {
  return path_text(p) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

std::expected<std::string, std::string> read_settings_text(const fs::path& p) {
  auto read = base::read_user_file(p, kSettingsFileBound);
  if (!read) {
    if (read.error().refused()) return std::unexpected(read.error().text);
    return std::unexpected(os_error(p, read.error().os_error));
  }
  std::string text = std::move(*read);
  if (text.starts_with(kBom)) text.erase(0, kBom.size());
  if (!base::utf8_valid(text)) return failure("stream did not contain valid UTF-8");
  return text;
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home && base::utf8_valid(std::string_view(home))) {
    return std::string(home);
  }
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      base::utf8_valid(std::string_view(found->pw_dir))) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// A decimal floating-point literal: an optional sign, then digits with an
// optional fraction and exponent, or the words inf, infinity and nan in any
// case. Out-of-range values become infinity or zero.
std::expected<double, std::string> parse_decimal_float(std::string_view text) {
  if (text.empty()) return failure(kFloatEmpty);
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  bool word = equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity") ||
              equals_ignoring_ascii_case(body, "nan");
  if (!word) {
    std::size_t i = 0;
    auto digits = [&] {
      std::size_t from = i;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
      return i - from;
    };
    std::size_t mantissa = digits();
    if (i < body.size() && body[i] == '.') {
      ++i;
      mantissa += digits();
    }
    if (mantissa == 0) return failure(kFloatInvalid);
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      if (digits() == 0) return failure(kFloatInvalid);
    }
    if (i != body.size()) return failure(kFloatInvalid);
  }
  // The grammar is checked; strtod in the C locale gives the nearest value.
  static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string copy(text);
  return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

std::expected<std::uint64_t, std::string> parse_coin_units(std::string_view text) {
  auto value = parse_decimal_float(base::trim_white_space(text));
  if (!value) return std::unexpected(value.error());
  if (std::signbit(*value)) return failure("decimal coin value cannot be negative");
  double units = std::round(*value * kUnitsPerCoin);  // halves away from zero
  // Saturating conversion: NaN gives 0, 2^64 and above the largest value.
  if (std::isnan(units)) return 0;
  if (units >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(units);
}

std::expected<std::uint16_t, std::string> parse_threads(std::string_view text) {
  auto threads = base::parse_integer<std::uint16_t>(text);
  if (!threads) return threads;
  if (*threads == 1 || *threads == 2) return threads;
  if (*threads % 4 != 0) return failure("THREADS must be 1, 2, or a multiple of 4");
  if (*threads < 4 || *threads > 256) return failure("THREADS must be between 1 and 256");
  return threads;
}

std::expected<std::uint32_t, std::string> parse_member_window(std::string_view text) {
  auto seconds = base::parse_integer<std::uint32_t>(text);
  if (!seconds) return seconds;
  if (*seconds == 0) return failure("SNAPSHOT_MEMBER_WINDOW must be at least 1 second");
  return seconds;
}

std::expected<bool, std::string> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return failure(kBoolInvalid);
}

// Unicode upper case (locale-independent), for the Piggyback prefix test.
std::string upper_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

class Reader {
 public:
  Reader(const IniDocument& doc, fs::path folder) : doc_(doc), folder_(std::move(folder)) {}

  const std::string* get(std::string_view section, std::string_view key) const {
    const IniSection* s = doc_.section(section);
    return s ? s->get(key) : nullptr;
  }
  std::expected<std::string, std::string> required(std::string_view section, std::string_view key,
                                                   std::string_view missing) const {
    if (const std::string* v = get(section, key)) return *v;
    return failure(missing);
  }
  std::string optional(std::string_view section, std::string_view key, std::string_view fallback) const {
    const std::string* v = get(section, key);
    return v ? *v : std::string(fallback);
  }
  std::expected<std::string, std::string> required_path(std::string_view key) const {
    auto v = required("Paths", key, std::string(key) + " not found");
    if (!v) return v;
    return resolve_setting_path(*v, folder_);
  }

 private:
  const IniDocument& doc_;
  fs::path folder_;
};

#define TW_TRY_ASSIGN(target, expr)                         \
  do {                                                      \
    auto tw_result_ = (expr);                               \
    if (!tw_result_) return std::unexpected(tw_result_.error()); \
    target = std::move(*tw_result_);                        \
  } while (0)

std::expected<NodeSettings, std::string> read_node_settings(const IniDocument& doc, const fs::path& folder) {
  Reader r(doc, folder);
  NodeSettings s;
  const IniSection* piggyback = doc.section("Piggyback");
  if (!piggyback) return failure("Piggyback section not found");
  if (!doc.section("Postgres-Testnet")) return failure("Postgres-Testnet section not found");
  for (const auto& e : piggyback->entries) {
    if (upper_case(e.key).starts_with("PIGGYBACK_")) s.piggyback.push_back(e.value);
  }
  TW_TRY_ASSIGN(s.threads, parse_threads(r.optional("Settings", "THREADS", "1")));
  TW_TRY_ASSIGN(s.block_path, r.required_path("BLOCK_PATH"));
  TW_TRY_ASSIGN(s.torrent_path, r.required_path("TORRENT_PATH"));
  TW_TRY_ASSIGN(s.db_path, r.required_path("DB_PATH"));
  TW_TRY_ASSIGN(s.wallet_path, r.required_path("WALLET_PATH"));
  TW_TRY_ASSIGN(s.wallet_name, r.required("Paths", "WALLET_NAME", "WALLET_NAME not found"));
  TW_TRY_ASSIGN(s.balance_sheet, r.required_path("BALANCE_SHEET"));
  s.log_path = resolve_setting_path(r.optional("Paths", "LOG_PATH", "./logs"), folder);
  s.log_level = r.optional("Settings", "LOG_LEVEL", "info");
  if (const std::string* ip = r.get("Settings", "PUBLIC_IP")) {
    s.public_ip = *ip;
  } else {
    TW_TRY_ASSIGN(s.public_ip, r.required("Settings", "IP", "PUBLIC_IP not found"));
  }
  s.listen_ip = r.optional("Settings", "LISTEN_IP", "0.0.0.0");
  TW_TRY_ASSIGN(s.rpc_port, r.required("Settings", "RPC_PORT", "RPC_PORT not found"));
  TW_TRY_ASSIGN(s.testnet_rpc_port, r.required("Settings", "TESTNET_RPC_PORT", "TESTNET_RPC_PORT not found"));
  TW_TRY_ASSIGN(s.validator, parse_bool(r.optional("Settings", "VALIDATOR", "false")));
  {
    std::string text;
    TW_TRY_ASSIGN(text, r.required("Settings", "OUTGOING_CONNECTIONS", "OUTGOING_CONNECTIONS not found"));
    TW_TRY_ASSIGN(s.outgoing_connections, base::parse_integer<std::uint8_t>(text));
    TW_TRY_ASSIGN(text, r.required("Settings", "INCOMING_CONNECTIONS", "INCOMING_CONNECTIONS not found"));
    TW_TRY_ASSIGN(s.incoming_connections, base::parse_integer<std::uint8_t>(text));
  }
  if (const std::string* fee = r.get("Settings", "STORAGE_LOOKUP_FEE_PER_BYTE")) {
    TW_TRY_ASSIGN(s.storage_lookup_fee_per_byte, parse_coin_units(*fee));
  }
  if (const std::string* window = r.get("Settings", "SNAPSHOT_MEMBER_WINDOW")) {
    TW_TRY_ASSIGN(s.snapshot_member_window, parse_member_window(*window));
  }
  s.postgres_host = r.optional("Postgres-Testnet", "host", "127.0.0.1");
  TW_TRY_ASSIGN(s.postgres_port, base::parse_integer<std::uint16_t>(r.optional("Postgres-Testnet", "port", "5432")));
  TW_TRY_ASSIGN(s.postgres_user, r.required("Postgres-Testnet", "user", "postgres user not set"));
  if (const std::string* pw = r.get("Postgres-Testnet", "password")) s.postgres_password = *pw;
  TW_TRY_ASSIGN(s.postgres_dbname, r.required("Postgres-Testnet", "dbname", "postgres dbname not set"));
  return s;
}

#undef TW_TRY_ASSIGN

}  // namespace

std::string path_text(const fs::path& p) { return base::utf8_lossy(p.native()); }

SettingsLookup current_settings_lookup() {
  SettingsLookup lookup;
  if (std::ifstream cmdline("/proc/self/cmdline", std::ios::binary); cmdline) {
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    bool first = true;
    while (start < all.size()) {
      std::size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      if (!first) lookup.args.emplace_back(all.substr(start, end - start));
      first = false;
      start = end + 1;
    }
  }
  if (const char* env = std::getenv("SETTINGS_PATH"); env && base::utf8_valid(std::string_view(env))) {
    lookup.settings_path = std::string(env);
  }
  std::error_code ec;
  lookup.working_dir = fs::current_path(ec);
  if (ec) lookup.working_dir = ".";
  if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) lookup.executable_dir = exe.parent_path();
  return lookup;
}

std::optional<fs::path> find_settings_path(const SettingsLookup& lookup) {
  for (std::size_t i = 0; i < lookup.args.size(); ++i) {
    if (lookup.args[i] == "--config") {
      if (i + 1 < lookup.args.size()) return fs::path(lookup.args[i + 1]);
      return std::nullopt;
    }
  }
  if (lookup.settings_path) return fs::path(*lookup.settings_path);
  std::error_code ec;
  fs::path in_working_dir = lookup.working_dir / "settings.ini";
  if (fs::exists(in_working_dir, ec)) return in_working_dir;
  if (lookup.executable_dir) {
    fs::path beside_exe = *lookup.executable_dir / "settings.ini";
    if (fs::exists(beside_exe, ec)) return beside_exe;
  }
  return in_working_dir;
}

fs::path settings_folder(const fs::path& settings_path) {
  std::string s = settings_path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty() || s == "/") return ".";
  std::size_t slash = s.rfind('/');
  if (slash == std::string::npos) return "";
  std::string parent = s.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent.empty() ? fs::path("/") : fs::path(parent);
}

std::string resolve_setting_path(std::string_view text, const fs::path& folder) {
  std::string t(text);
  if (t.starts_with('~') && (t.size() == 1 || t[1] == '/' || t[1] == '\\')) {
    if (auto home = home_folder()) t = *home + t.substr(1);
  }
  fs::path p(t);
  if (p.is_absolute()) return path_text(p);
  return path_text(folder / p);
}

std::expected<NodeSettings, std::string> load_settings_file(const fs::path& settings_path) {
  auto text = read_settings_text(settings_path);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_ini(*text);
  if (!doc) return std::unexpected(doc.error());
  return read_node_settings(*doc, settings_folder(settings_path));
}

std::expected<NodeSettings, std::string> load_settings_with(const SettingsLookup& lookup) {
  auto path = find_settings_path(lookup);
  if (!path) {
    std::fputs("Error: --config flag requires a path\n", stderr);
    std::fflush(stderr);
    std::exit(1);
  }
  return load_settings_file(*path);
}

std::expected<NodeSettings, std::string> load_settings() { return load_settings_with(current_settings_lookup()); }

NodeSettings expect_settings(std::expected<NodeSettings, std::string> loaded) {
  // A missing or refused settings file is the user's to mend, not a fault
  // of the program: its text and a failure status, no panic line.
  if (!loaded) base::exit_with_message("Failed to load settings: " + loaded.error(), kExitSettingsRefused);
  return std::move(*loaded);
}

const NodeSettings& shared_settings() {
  // A function-local static: the first caller loads, concurrent first callers
  // wait for that load, later calls read the record without locking.
  static const NodeSettings settings = expect_settings(load_settings());
  return settings;
}

}  // namespace tarnwickfell::config
