// Reads the test cluster's coordinates and makes scratch databases on it.
#include "support/postgres.hpp"

#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace tarnwickfell::test {
namespace {

// Finds the test cluster through environment variables and creates and drops databases on it
// through libpq. Each administrative statement gets a connection of its own, closed before a
// failure is thrown. A ScratchDatabase keeps a copy of the server's coordinates, so its destructor
// can connect again.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

PGconn* connect_admin(const PostgresServer& s, const std::string& db) {
  // Keys and values pair up by position and both end in nullptr, so an entry added to one array
  // needs its partner in the other.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
  const char* vals[] = {s.host.c_str(), s.port.c_str(), s.user.c_str(), s.password.c_str(),
                        db.c_str(), "disable", nullptr};
  return PQconnectdbParams(keys, vals, 0);
}

void run_admin(const PostgresServer& s, const std::string& sql) {
  PGconn* c = connect_admin(s, "postgres");
  if (PQstatus(c) != CONNECTION_OK) {
    // Copied before PQfinish, which frees the text the connection owns.
    std::string msg = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot connect to the test cluster: " + msg);
  }
  PGresult* r = PQexec(c, sql.c_str());
  // Only statements that return no rows pass; a SELECT would give PGRES_TUPLES_OK and throw.
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string msg = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error(sql + ": " + msg);
}

}  // namespace

std::optional<PostgresServer> postgres_server() {
  PostgresServer s{env("TARNWICKFELL_TEST_PGHOST"), env("TARNWICKFELL_TEST_PGSOCKET"),
                   env("TARNWICKFELL_TEST_PGPORT"), env("TARNWICKFELL_TEST_PGUSER"),
                   env("TARNWICKFELL_TEST_PGPASSWORD"), env("TARNWICKFELL_TEST_PGDATA")};
  // Password, socket and data folders may stay empty.
  if (s.host.empty() || s.port.empty() || s.user.empty()) return std::nullopt;
  return s;
}

// Set but empty counts as not required, while "0" counts as required.
bool postgres_required() { return !env("TARNWICKFELL_TEST_REQUIRE_PG").empty(); }

ScratchDatabase::ScratchDatabase(const PostgresServer& server) : server_(server) {
  // Tells apart databases of one process, as the pid does between processes: pid 4242 makes
  // tw_test_4242_0, then tw_test_4242_1.
  static std::atomic<int> counter{0};
  // Names are made here from digits only, so splicing them into SQL is safe.
  name_ = "tw_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  run_admin(server_, "CREATE DATABASE " + name_);
}

ScratchDatabase::~ScratchDatabase() {
  try {
    // FORCE ends sessions still open on the database, which would otherwise block the drop.
    run_admin(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
  }
}

}  // namespace tarnwickfell::test
