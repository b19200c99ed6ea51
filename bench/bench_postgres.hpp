// The PostgreSQL server of the benchmarks that need one: the server the
// environment names, else a private cluster started here on first use.
#pragma once
#include "support/postgres.hpp"

namespace tarnwickfell::bench {

// The server named by TARNWICKFELL_TEST_PG* (what scripts/pg-cluster start
// prints), else a private cluster started with scripts/pg-cluster in a fresh
// temporary folder and stopped at exit, after every scratch database a
// benchmark made was dropped (a benchmark registers the exit handler that
// drops its databases after this call, so that handler runs first). Nothing
// when neither can be had.
const test::PostgresServer* bench_postgres_server();

}  // namespace tarnwickfell::bench
