// The private PostgreSQL cluster that scripts/test starts for the tests.
// Tests that need the server call TW_REQUIRE_POSTGRES(server): without the
// cluster they are skipped, unless TARNWICKFELL_TEST_REQUIRE_PG is set, in
// which case they fail (so CI can never silently skip them).
#pragma once
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tarnwickfell::test {

struct PostgresServer {
  std::string host;      // 127.0.0.1
  std::string socket_dir;
  std::string port;
  std::string user;
  std::string password;
  std::string data_dir;
};

std::optional<PostgresServer> postgres_server();
bool postgres_required();

// A fresh database on the test server, dropped when the object goes away.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const PostgresServer& server);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;
  const std::string& name() const { return name_; }

 private:
  PostgresServer server_;
  std::string name_;
};

}  // namespace tarnwickfell::test

#define TW_REQUIRE_POSTGRES(var)                                                   \
  auto var##_opt = ::tarnwickfell::test::postgres_server();                        \
  if (!var##_opt) {                                                                \
    if (::tarnwickfell::test::postgres_required())                                 \
      FAIL() << "TARNWICKFELL_TEST_PG* not set: run the tests through scripts/test"; \
    GTEST_SKIP() << "no PostgreSQL test cluster (run through scripts/test)";       \
  }                                                                                \
  const ::tarnwickfell::test::PostgresServer& var = *var##_opt
