// The private test cluster is really there and speaks SCRAM-SHA-256.
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include "support/postgres.hpp"

namespace tarnwickfell {
namespace {

// Logs in to the test server through plain libpq, once with the right password and once with a
// wrong one. The first test asks the server which database it reached and how it encrypts
// passwords; the second expects no connection. Both pass parallel key and value arrays that must
// stay in step and end in a null.
TEST(PostgresCluster, AcceptsPasswordLoginAndQueries) {
  TW_REQUIRE_POSTGRES(server);
  test::ScratchDatabase db(server);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
  const char* vals[] = {server.host.c_str(), server.port.c_str(), server.user.c_str(),
                        server.password.c_str(), db.name().c_str(), "disable", nullptr};
  PGconn* conn = PQconnectdbParams(keys, vals, 0);
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* r = PQexec(conn, "SELECT current_database(), current_setting('password_encryption')");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
  EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)), db.name());
  EXPECT_EQ(std::string(PQgetvalue(r, 0, 1)), "scram-sha-256");
  PQclear(r);
  PQfinish(conn);
}

TEST(PostgresCluster, RefusesAWrongPassword) {
  TW_REQUIRE_POSTGRES(server);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
  const char* vals[] = {server.host.c_str(), server.port.c_str(), server.user.c_str(), "wrong",
                        "postgres", "disable", nullptr};
  PGconn* conn = PQconnectdbParams(keys, vals, 0);
  EXPECT_NE(PQstatus(conn), CONNECTION_OK);
  // libpq hands back a connection object for a refused login too, so it still has to be freed.
  PQfinish(conn);
}

}  // namespace
}  // namespace tarnwickfell
