// A prepared mempool on a scratch database of the test cluster, and a few
// helpers to put rows into it and read them back directly.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mempool/schema.hpp"
#include "mempool/slot.hpp"
#include "support/postgres.hpp"

namespace tarnwickfell::mempool::testing {

inline ConnectionSettings settings_for(const test::PostgresServer& server, const std::string& dbname) {
  ConnectionSettings s;
  s.host = server.host;
  s.port = static_cast<std::uint16_t>(std::stoi(server.port));
  s.user = server.user;
  s.password = server.password;
  s.dbname = dbname;
  return s;
}

// Sixteen empty tables on a database of its own.
struct PreparedMempool {
  explicit PreparedMempool(const test::PostgresServer& server)
      : db(server), slot(settings_for(server, db.name())) {
    auto r = prepare_mempool(slot);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
  }
  // Runs a statement directly on the shared client; fails the test on error.
  Rows sql(std::string_view text, Params params = {}) {
    auto rows = (*slot.get_mempool_client())->query(text, std::move(params));
    EXPECT_TRUE(rows) << text << ": " << (rows ? "" : rows.error().text);
    return rows ? *rows : Rows{};
  }
  std::int64_t scalar(std::string_view text, Params params = {}) {
    Rows r = sql(text, std::move(params));
    return r.integer(0, 0).value_or(-1);
  }
  test::ScratchDatabase db;
  MempoolClientSlot slot;
};

}  // namespace tarnwickfell::mempool::testing
