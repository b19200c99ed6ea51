// database_provision: prepares the PostgreSQL server of a node's mempool on
// Linux: installs it from the distribution's packages when missing, starts a
// cluster where nothing listens yet, creates the node's role and database,
// proves the login and prints the settings sections to paste.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/number.hpp"
#include "base/secret.hpp"
#include "base/user_exit.hpp"
#include "base/utf8.hpp"
#include "client/hidden_prompt.hpp"
#include "client/prompt.hpp"
#include "client/tool_runtime.hpp"
#include "config/ini.hpp"
#include "platform/child_process.hpp"
#include "platform/hidden_tty.hpp"
#include "platform/os_error.hpp"

namespace {

using namespace tarnwickfell;
namespace fs = std::filesystem;
using platform::ChildOptions;
using platform::ChildResult;
using Failure = std::string;
template <class T = void>
using Step = std::expected<T, Failure>;

constexpr std::string_view kSuperuser = "postgres";  // the server's superuser role and its OS account
constexpr std::string_view kDistributionPackage = "postgresql";
constexpr int kReadinessAttempts = 30;
constexpr auto kReadinessPause = std::chrono::seconds(2);

struct Answers {
  std::string host, port, database, user;
  base::SecretString user_password;
  base::SecretString admin_password;  // empty: the superuser's password stays as it is
  std::string install_dir, data_dir, service_name;
};

// --- Answers -----------------------------------------------------------------

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// A set variable with more than blanks is taken exactly as set; otherwise the
// prompt shows the default, which an empty answer takes.
// At the end of the input the run ends, naming the variable that answers the question.
std::string without_terminal_hint(const char* variable) {
  return " (without a terminal, give the answer in " + std::string(variable) + ")";
}

std::string answer_from_env_or_prompt(const char* variable, std::string_view prompt, std::string_view fallback) {
  if (auto value = environment_value(variable); value && !base::trim_white_space(*value).empty()) return *value;
  auto answer = client::prompt_visible_line_or_end(std::string(prompt) + " [" + std::string(fallback) + "]: ");
  if (!answer) {
    base::exit_with_message(std::string(client::kVisibleInputEndedText) + without_terminal_hint(variable),
                            client::kExitRefusedInput);
  }
  return answer->empty() ? std::string(fallback) : std::move(*answer);
}

// The variable's value is copied into a wiping buffer and removed from the
// environment, so no child program inherits it.
std::optional<base::SecretString> take_secret_variable(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value) return std::nullopt;
  base::SecretString secret(value);
  ::unsetenv(variable);
  if (secret.empty()) return std::nullopt;
  return secret;
}

base::SecretString secret_from_env_or_prompt(const char* variable, std::string_view prompt) {
  if (auto secret = take_secret_variable(variable)) return std::move(*secret);
  auto answer = client::read_hidden_answer(prompt, "Password cannot be empty. Please try again.");
  if (!answer) {
    const bool typed = answer.error().ends_with(client::kHiddenInputNotText);
    base::exit_with_message(answer.error() + (typed ? "" : without_terminal_hint(variable)), client::kExitRefusedInput);
  }
  return std::move(*answer);
}

// The superuser's password is only changed when one is given: an empty
// answer, or no terminal to ask on, leaves it alone (the SQL runs as the
// server's own OS user).
// A variable that is set, even to nothing, is the answer (unattended runs
// leave the password alone with an empty one).
base::SecretString optional_secret_from_env_or_prompt(const char* variable, std::string_view prompt) {
  if (std::getenv(variable)) return take_secret_variable(variable).value_or(base::SecretString());
  auto line = platform::read_hidden_tty_line([prompt] { client::print_text(stdout, prompt); });
  if (!line) return {};
  client::print_text(stdout, "\n");
  auto secret = client::clean_hidden_line(std::string_view(line->data(), line->size()));
  // A typed answer that is no text is the user's, as at the wallet-key prompt.
  if (!secret)
    base::exit_with_message("Failed to read hidden input: stream did not contain valid UTF-8", client::kExitRefusedInput);
  return std::move(*secret);
}

Step<> validate_identifier(std::string_view value, std::string_view kind) {
  const bool valid = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!valid) return std::unexpected("Invalid " + std::string(kind) + ". Only letters, numbers, and underscores are allowed.");
  return {};
}

// The port enters the server's settings and its socket's name: a number.
Step<> validate_port(std::string_view port) {
  const auto number = base::parse_integer<std::uint16_t>(port);
  if (!number || *number == 0 || port.starts_with('+'))
    return std::unexpected(std::string("Invalid port. Only a number from 1 to 65535 is allowed."));
  return {};
}

// --- SQL texts ------------------------------------------------------------------

base::SecretString sql_text(std::string_view text) { return base::SecretString(text.data(), text.size()); }

// A checked name as an identifier: quoted, so the server keeps its letter
// case (an unquoted name would be folded to lower case, and the node, which
// connects with the name as typed, could not find it).
std::string identifier(std::string_view checked_name) { return "\"" + std::string(checked_name) + "\""; }

// A standard string literal: single quotes, each quote inside doubled.
base::SecretString literal(std::string_view text) {
  base::SecretString out("'");
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// A dollar-quote delimiter that does not occur in `body`.
std::string dollar_tag(std::string_view body) {
  std::string tag = "$tw$";
  while (body.find(tag) != std::string_view::npos) tag.insert(tag.size() - 1, "_");
  return tag;
}

base::SecretString role_statement(std::string_view user, std::string_view password) {
  const base::SecretString pw = literal(password);
  base::SecretString body("BEGIN IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = '");
  body += user;
  body += "') THEN CREATE ROLE " + identifier(user) + " LOGIN PASSWORD ";
  body += pw;
  body += "; ELSE ALTER ROLE " + identifier(user) + " WITH LOGIN PASSWORD ";
  body += pw;
  body += "; END IF; END";
  const std::string tag = dollar_tag(body);
  base::SecretString statement("DO " + tag + " ");
  statement += body;
  statement += " " + tag + ";";
  return statement;
}

// A value in the server's configuration file: quoted, with quotes and
// backslashes escaped; a value holding a control character is refused.
Step<std::string> config_value(std::string_view what, std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return std::unexpected("The " + std::string(what) + " must not hold control characters.");
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

// --- Children -----------------------------------------------------------------

void progress(std::string_view line) { client::print_line(stdout, line); }

std::string program(const Answers& a, std::string_view name) { return (fs::path(a.install_dir) / "bin" / name).string(); }

// The folder holding the server's socket for the port: the data folder (a
// cluster this tool started), then the distribution's and the usual one.
std::optional<std::string> socket_folder(const Answers& a) {
  for (const std::string& folder : {a.data_dir, std::string("/var/run/postgresql"), std::string("/tmp")}) {
    std::error_code ec;
    if (fs::exists(fs::path(folder) / (".s.PGSQL." + a.port), ec)) return folder;
  }
  return std::nullopt;
}

// SQL run by the superuser, as the server's own OS account over its socket.
// The statement goes in on standard input, never on the command line.
Step<ChildResult> run_superuser_psql(const Answers& a, const base::SecretString& sql) {
  const auto socket = socket_folder(a);
  if (!socket) return ChildResult{.status = 2, .out = {}, .err = "no server socket for port " + a.port};
  ChildOptions options{.input = sql, .as_user = std::string(kSuperuser)};
  if (!a.admin_password.empty()) options.set.emplace("PGPASSWORD", a.admin_password);
  return platform::run_child({program(a, "psql"), "-h", *socket, "-p", a.port, "-U", std::string(kSuperuser), "-d",
                              std::string(kSuperuser), "-X", "-v", "ON_ERROR_STOP=1", "-t", "-A", "-f", "-"},
                             options);
}

Step<ChildResult> superuser_sql(const Answers& a, const base::SecretString& sql, std::string_view failure) {
  auto run = run_superuser_psql(a, sql);
  if (!run) return std::unexpected(run.error());
  if (run->status != 0) return std::unexpected(std::string(failure) + run->err);
  return run;
}

// --- The steps ------------------------------------------------------------------

Step<> install_when_missing(const Answers& a) {
  std::error_code ec;
  if (fs::exists(program(a, "psql"), ec)) {
    progress("[✓] PostgreSQL already installed at " + a.install_dir);
    return {};
  }
  // The package manager checks the archive's signatures before it installs.
  progress("[~] Installing PostgreSQL from the distribution's packages...");
  ChildOptions options{.capture = false};
  options.set.emplace("DEBIAN_FRONTEND", "noninteractive");
  auto run = platform::run_child({"apt-get", "install", "--yes", std::string(kDistributionPackage)}, options);
  if (!run) return std::unexpected(run.error());
  if (run->status != 0) return std::unexpected(std::string("PostgreSQL installation failed."));
  if (!fs::exists(program(a, "psql"), ec))
    return std::unexpected("psql was not found after installation at " + program(a, "psql"));
  return {};
}

bool something_listens(const Answers& a) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::error_code ec;
  const auto endpoints = resolver.resolve(a.host, a.port, ec);
  if (ec) return false;
  asio::ip::tcp::socket socket(io);
  asio::connect(socket, endpoints, ec);
  return !ec;
}

// A cluster in the data folder, started on the asked host and port, when no
// server listens there yet.
Step<> cluster_when_nothing_listens(const Answers& a) {
  if (something_listens(a)) {
    progress("[✓] PostgreSQL is listening on " + a.host + ":" + a.port);
    return {};
  }
  const ChildOptions as_superuser{.as_user = std::string(kSuperuser)};
  std::error_code ec;
  if (!fs::exists(fs::path(a.data_dir) / "PG_VERSION", ec)) {
    progress("[~] Creating a PostgreSQL cluster in " + a.data_dir);
    fs::create_directories(a.data_dir, ec);
    if (ec) return std::unexpected("Failed to create the data directory " + a.data_dir + ": " + ec.message());
    const passwd* account = ::getpwnam(std::string(kSuperuser).c_str());
    if (!account) return std::unexpected("No system user named " + std::string(kSuperuser));
    if (::chown(a.data_dir.c_str(), account->pw_uid, account->pw_gid) != 0 || ::chmod(a.data_dir.c_str(), 0700) != 0)
      return std::unexpected("Failed to hand the data directory to " + std::string(kSuperuser) + ": " +
                             platform::os_error_text(errno));
    auto init = platform::run_child({program(a, "initdb"), "-D", a.data_dir, "-U", std::string(kSuperuser),
                                     "--auth-local=peer", "--auth-host=scram-sha-256", "-E", "UTF8"},
                                    as_superuser);
    if (!init) return std::unexpected(init.error());
    if (init->status != 0) return std::unexpected("Failed to create the PostgreSQL cluster: " + init->err);
    // The cluster's own settings, kept in its configuration file so that it
    // starts the same way every time.
    auto host = config_value("host", a.host);
    auto folder = config_value("data directory", a.data_dir);
    auto name = config_value("service name", a.service_name);
    if (!host) return std::unexpected(host.error());
    if (!folder) return std::unexpected(folder.error());
    if (!name) return std::unexpected(name.error());
    const std::string settings = "\n# The node's mempool server\nlisten_addresses = " + *host + "\nport = " + a.port +
                                 "\nunix_socket_directories = " + *folder + "\ncluster_name = " + *name + "\n";
    std::FILE* conf = std::fopen((fs::path(a.data_dir) / "postgresql.conf").c_str(), "a");
    if (!conf || std::fwrite(settings.data(), 1, settings.size(), conf) != settings.size() || std::fclose(conf) != 0)
      return std::unexpected("Failed to write the cluster's settings in " + a.data_dir);
  }
  progress("[~] Starting PostgreSQL on " + a.host + ":" + a.port);
  return platform::start_background_child({program(a, "postgres"), "-D", a.data_dir}, as_superuser,
                                          (fs::path(a.data_dir) / "server.log").string());
}

Step<> wait_until_ready(const Answers& a) {
  progress("[~] Waiting for PostgreSQL to accept connections...");
  for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
    auto run = run_superuser_psql(a, sql_text("SELECT 1;"));
    if (!run) return std::unexpected(run.error());
    if (run->status == 0) return {};
    std::this_thread::sleep_for(kReadinessPause);
  }
  return std::unexpected(std::string("PostgreSQL did not become ready in time."));
}

Step<> provision(Answers& a) {
  if (auto r = install_when_missing(a); !r) return r;
  if (auto r = cluster_when_nothing_listens(a); !r) return r;
  if (auto r = wait_until_ready(a); !r) return r;

  if (a.admin_password.empty()) {
    progress("[✓] No superuser password given: the postgres password stays as it is");
  } else {
    base::SecretString sql("ALTER ROLE " + identifier(kSuperuser) + " WITH PASSWORD ");
    sql += literal(a.admin_password);
    sql += ";";
    if (auto r = superuser_sql(a, sql, "Failed to set the postgres password: "); !r) return std::unexpected(r.error());
  }
  if (auto r = superuser_sql(a, role_statement(a.user, a.user_password), "Failed to create or update database user: ");
      !r)
    return std::unexpected(r.error());

  auto exists = superuser_sql(a, sql_text("SELECT 1 FROM pg_database WHERE datname = '" + a.database + "';"),
                              "Failed to check database existence: ");
  if (!exists) return std::unexpected(exists.error());
  if (base::trim_white_space(exists->out) == "1") {
    progress("[✓] Database " + a.database + " already exists");
  } else if (auto r = superuser_sql(a, sql_text("CREATE DATABASE " + identifier(a.database) + " OWNER " + identifier(a.user) + ";"),
                                    "Failed to create database: ");
             !r) {
    return std::unexpected(r.error());
  }

  // The node's own way in: the user's password over the asked host and port.
  ChildOptions login;
  login.set.emplace("PGPASSWORD", a.user_password);
  auto run = platform::run_child({program(a, "psql"), "-h", a.host, "-p", a.port, "-U", a.user, "-d", a.database, "-X", "-v",
                                  "ON_ERROR_STOP=1", "-t", "-A", "-c", "SELECT 1;"},
                                 login);
  if (!run) return std::unexpected(run.error());
  if (run->status != 0) return std::unexpected("Failed to verify blockchain database login: " + run->err);
  return {};
}

// The sections in the settings file's own dialect, so that every value
// reads back as typed (a password may hold quotes or backslashes).
void print_settings(const Answers& a) {
  auto section = [&a](std::string_view name) {
    using config::ini_value_text;
    std::string lines = std::string(name) + "\nhost = " + ini_value_text(a.host) + "\nport = " + ini_value_text(a.port) +
                        "\nuser = " + ini_value_text(a.user) + "\npassword = ";
    lines += ini_value_text(a.user_password);
    return lines + "\ndbname = " + ini_value_text(a.database) + "\n";
  };
  client::print_text(stdout, "\n[✓] PostgreSQL installed and configured successfully!\n\n"
                             "Paste the following into your settings.ini:\n\n" +
                                 section("[Postgres]") + "\n" + section("[Postgres-Testnet]"));
}

// The failure as a quoted text with quotes, backslashes and control
// characters escaped.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u{%x}", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Step<> database_provision_main() {
  progress("\n=== Tarnwickfell Postgres Installer (Linux) ===\n");
  if (::geteuid() != 0)
    return std::unexpected(std::string("This installer requires root privileges. Please run it as root (for example with sudo)."));
  Answers a;
  a.host = answer_from_env_or_prompt("TARNWICKFELL_PG_HOST", "Enter Postgres host", "127.0.0.1");
  a.port = answer_from_env_or_prompt("TARNWICKFELL_PG_PORT", "Enter Postgres port", "5432");
  a.database = answer_from_env_or_prompt("TARNWICKFELL_PG_DATABASE", "Enter new database name for blockchain", "tarnwickfell_db");
  a.user = answer_from_env_or_prompt("TARNWICKFELL_PG_USER", "Enter new username for blockchain database", "tarnwickfell");
  a.user_password = secret_from_env_or_prompt("TARNWICKFELL_PG_USER_PASSWORD", "Enter password for new database user: ");
  a.admin_password = optional_secret_from_env_or_prompt(
      "TARNWICKFELL_PG_ADMIN_PASSWORD", "Enter password for the postgres superuser (empty: leave it unchanged): ");
  a.install_dir = answer_from_env_or_prompt("TARNWICKFELL_PG_INSTALL_DIR", "Enter PostgreSQL install directory", "/usr/lib/postgresql/15");
  a.data_dir = answer_from_env_or_prompt("TARNWICKFELL_PG_DATA_DIR", "Enter PostgreSQL data directory", "/var/lib/postgresql/15/tarnwickfell");
  a.service_name = answer_from_env_or_prompt("TARNWICKFELL_PG_SERVICE_NAME", "Enter PostgreSQL service name", "postgresql-tarnwickfell");
  // A name or a port that cannot be used is refused input: nothing was touched yet.
  for (Step<> checked : {validate_identifier(a.database, "database name"), validate_identifier(a.user, "database user"),
                         validate_port(a.port)}) {
    if (!checked) base::exit_with_message("Error: " + debug_text(checked.error()), client::kExitRefusedInput);
  }
  if (auto r = provision(a); !r) return r;
  print_settings(a);
  return {};
}

}  // namespace

int main() {
  const int status = client::run_tool_routine([]() -> asio::awaitable<int> {
    auto done = database_provision_main();
    if (done) co_return 0;
    client::print_line(stderr, "Error: " + debug_text(done.error()));
    co_return 1;
  });
  return status;
}
