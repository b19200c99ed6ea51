// Start-up preparation against the real server: fresh databases, leftovers
// of older versions, and the client's failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fixture.hpp"
#include "mempool/tables.hpp"

namespace tarnwickfell::mempool {
namespace {

using testing::PreparedMempool;
using testing::settings_for;

std::int64_t total_rows(PreparedMempool& m) {
  std::int64_t n = 0;
  for (const TableDef& t : table_defs()) n += m.scalar("SELECT COUNT(*) FROM " + std::string(t.name));
  return n;
}

TEST(MempoolSchema, FreshDatabaseGetsSixteenEmptyTablesWithTheirIndexes) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public' AND tablename <> 'dropped_transaction'"),
            16);
  // Beside them, the reasons of the transactions dropped as never mineable.
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'dropped_transaction'"), 1);
  EXPECT_EQ(total_rows(m), 0);
  for (std::string_view idx : {"transfer_sig_unique_idx", "swap_sig2_unique_idx", "proposal_vote_node_unique_idx",
                               "activation_vote_node_unique_idx", "transfer_pending_sender_idx",
                               "transfer_pending_hash_idx", "loan_payment_pending_contract_idx"})
    EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM pg_indexes WHERE indexname = $1", {Param::text(idx)}), 1) << idx;
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM pg_indexes WHERE indexname LIKE '%pick_idx'"), 0);
}

TEST(MempoolSchema, OlderDatabaseKeepsItsRowsLessTheDuplicatesTheIndexesRefuse) {
  TW_REQUIRE_POSTGRES(server);
  test::ScratchDatabase db(server);
  MempoolClientSlot slot(settings_for(server, db.name()));
  ASSERT_TRUE(slot.connect_mempool());
  auto client = *slot.get_mempool_client();
  // An older shape: no hard_limit, txid and digest columns, an index now dropped, one keyed by
  // the signature text and one by the digest computed from it where the digest column keys
  // them now, a B-tree of pending hashes, duplicate signatures and two votes of one node on
  // one proposal.
  ASSERT_TRUE(client->batch(
      "CREATE TABLE token (id BIGSERIAL PRIMARY KEY, time INTEGER NOT NULL, fee BIGINT NOT NULL,"
      " creator VARCHAR(40) NOT NULL, number BIGINT NOT NULL, ticker VARCHAR(15) NOT NULL,"
      " hash VARCHAR(64) NOT NULL, signature VARCHAR(2000) NOT NULL, processed bool default false,"
      " processed_block_number INTEGER default null, original BYTEA NOT NULL);"
      "CREATE TABLE loan_payment (id BIGSERIAL PRIMARY KEY, fee BIGINT NOT NULL, time INTEGER NOT NULL,"
      " payback_amount BIGINT NOT NULL, contract_hash VARCHAR(64) NOT NULL, address TEXT NOT NULL,"
      " tip BIGINT NOT NULL, hash VARCHAR(64) NOT NULL, signature TEXT NOT NULL, processed bool default false,"
      " processed_block_number INTEGER default null, original BYTEA NOT NULL);"
      "CREATE UNIQUE INDEX loan_payment_sig_unique_idx ON loan_payment (signature);"
      "CREATE INDEX loan_payment_pending_hash_idx ON loan_payment (hash) WHERE processed = false;"
      "INSERT INTO token (time, fee, creator, number, ticker, hash, signature, original) VALUES"
      " (1, 1, 'a', 1, 'T', 'h', 'same', '\\x03'), (2, 1, 'a', 1, 'T', 'h', 'same', '\\x03');"
      "CREATE TABLE proposal_vote (id BIGSERIAL PRIMARY KEY, time INTEGER NOT NULL, fee BIGINT NOT NULL,"
      " proposal_key VARCHAR(64) NOT NULL, address TEXT NOT NULL, vote SMALLINT NOT NULL,"
      " hash VARCHAR(64) NOT NULL, signature TEXT NOT NULL, processed bool default false,"
      " processed_block_number INTEGER default null, original BYTEA NOT NULL);"
      "INSERT INTO proposal_vote (time, fee, proposal_key, address, vote, hash, signature, original) VALUES"
      " (1, 1, 'k', 'a', 1, 'h1', 's1', '\\xc9'), (1, 1, 'k', 'a', 0, 'h2', 's2', '\\xc9');"
      "CREATE INDEX token_pick_idx ON token (processed, fee DESC, time ASC, id ASC);"
      "CREATE UNIQUE INDEX proposal_vote_sig_unique_idx ON proposal_vote ((" + signature_digest_sql("signature") +
      "));"));
  auto prepared = prepare_mempool(slot);
  ASSERT_TRUE(prepared) << prepared.error().text;

  auto count = [&](std::string_view sql) { return (*client->query(sql)).integer(0, 0); };
  // The oldest row of a signature, and the oldest vote of a node, stay with their digests.
  EXPECT_EQ(count("SELECT id FROM token"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM token WHERE signature_digest IS NOT NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM proposal_vote"), 1);
  EXPECT_EQ(count("SELECT vote FROM proposal_vote"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = 'token'"
                  " AND column_name = 'hard_limit'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = 'loan_payment'"
                  " AND column_name = 'txid'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'token_sig_unique_idx'"), 1);
  // The text-keyed and expression-keyed indexes are replaced under their names by ones keyed by
  // the digest column, which still refuse a second row of one signature (its digest filled in
  // by the table's trigger) with a text that names the index.
  const std::string_view digest_keyed = "SELECT COUNT(*) FROM pg_indexes WHERE indexname IN"
                                        " ('loan_payment_sig_unique_idx', 'proposal_vote_sig_unique_idx')"
                                        " AND indexdef LIKE '%(signature_digest)'";
  EXPECT_EQ(count(digest_keyed), 2);
  const std::string payment = "INSERT INTO loan_payment (fee, time, payback_amount, contract_hash, address, tip, hash,"
                              " signature, original) VALUES (1, 1, 1, 'c', 'a', 0, 'h', 'same', '\\x08')";
  ASSERT_TRUE(client->batch(payment));
  auto again = client->batch(payment);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text.find("loan_payment_sig_unique_idx"), std::string::npos) << again.error().text;
  // The B-tree of pending hashes is replaced under its name by a hash index.
  const std::string_view hash_index = "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'loan_payment_pending_hash_idx'"
                                      " AND indexdef LIKE '% USING hash (hash) WHERE (processed = false)'";
  EXPECT_EQ(count(hash_index), 1);
  ASSERT_TRUE(prepare_mempool(slot));  // a second start keeps the digest-keyed and hash indexes
  EXPECT_EQ(count(digest_keyed), 2);
  EXPECT_EQ(count(hash_index), 1);
  // An index that no statement reads is dropped, not kept up at every insert.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'token_pick_idx'"), 0);
  // The kept row's signature is still refused a second time.
  EXPECT_FALSE(client->batch("INSERT INTO token (time, fee, creator, number, ticker, hash, signature, original)"
                             " VALUES (3, 1, 'a', 1, 'T', 'h', 'same', '\\x03')"));
}

TEST(MempoolSchema, SecondStartKeepsPendingRowsAndRefusesSecondVote) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  m.sql("INSERT INTO proposal_vote (time, fee, proposal_key, address, vote, hash, signature, original)"
        " VALUES (1, 1, 'k', 'a', 1, 'h1', 's1', '\\xc9')");
  auto client = *m.slot.get_mempool_client();
  auto second = client->query(
      "INSERT INTO proposal_vote (time, fee, proposal_key, address, vote, hash, signature, original)"
      " VALUES (1, 1, 'k', 'a', 0, 'h2', 's2', '\\xc9')");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text.find("proposal_vote_node_unique_idx"), std::string::npos) << second.error().text;
  EXPECT_FALSE(second.error().connection_closed);

  ASSERT_TRUE(prepare_mempool(m.slot));
  EXPECT_EQ(total_rows(m), 1);
}

TEST(MempoolClient, FailureTextsOfTheSlot) {
  TW_REQUIRE_POSTGRES(server);
  test::ScratchDatabase db(server);
  ConnectionSettings settings = settings_for(server, db.name());

  MempoolClientSlot empty(settings);
  EXPECT_EQ(empty.get_mempool_client().error().text, "DB not initialized");
  EXPECT_EQ(empty.execute_with_reconnect("SELECT 1", {}).error().text, "DB not initialized");

  ConnectionSettings no_password = settings;
  no_password.password.reset();
  EXPECT_EQ(MempoolClientSlot(no_password).connect_mempool().error().text,
            "Postgres password must be set in settings.ini");

  ConnectionSettings wrong = settings;
  wrong.password = "wrong";
  MempoolClientSlot refused(wrong);
  auto r = refused.connect_mempool();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("Failed to connect to Postgres: ", 0), 0u) << r.error().text;
  EXPECT_EQ(refused.get_mempool_client().error().text, "DB not initialized");

  // A syntax error is returned as it is and causes no reconnection.
  MempoolClientSlot slot(settings);
  ASSERT_TRUE(slot.connect_mempool());
  auto before = *slot.get_mempool_client();
  auto bad = slot.execute_with_reconnect("SELEC 1", {});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(is_connection_closed_error(bad.error()));
  EXPECT_EQ(*slot.get_mempool_client(), before);
  // A second connect replaces the handle; the old clone still works.
  ASSERT_TRUE(slot.connect_mempool());
  EXPECT_NE(*slot.get_mempool_client(), before);
  EXPECT_TRUE(before->query("SELECT 1"));
}

TEST(MempoolClient, TypedParametersRoundTrip) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  std::vector<std::string> texts = {"a", "b'c", ""};
  std::vector<std::int64_t> ids = {-1, 0, 9223372036854775807};
  base::Bytes blob = {0, 1, 0xFF};
  Rows r = m.sql("SELECT $1::text AS t, $2::bytea AS b, $3::int2 AS s, $4::int4 AS i, $5::int8 AS l,"
                 " array_length($6::text[], 1) AS tn, ($6::text[])[2] AS t2, ($7::int8[])[3] AS l3,"
                 " cardinality($8::int8[]) AS empty",
                 {Param::text("x'; DROP TABLE transfer; --"), Param::bytea(blob), Param::int2(-2),
                  Param::int4(-294967296), Param::int8(-5), Param::text_array(texts), Param::int8_array(ids),
                  Param::int8_array({})});
  EXPECT_EQ(r.text(0, r.column("t")), "x'; DROP TABLE transfer; --");
  EXPECT_EQ(r.bytes(0, r.column("b")), blob);
  EXPECT_EQ(r.integer(0, r.column("s")), -2);
  EXPECT_EQ(r.integer(0, r.column("i")), -294967296);
  EXPECT_EQ(r.integer(0, r.column("l")), -5);
  EXPECT_EQ(r.integer(0, r.column("tn")), 3);
  EXPECT_EQ(r.text(0, r.column("t2")), "b'c");
  EXPECT_EQ(r.integer(0, r.column("l3")), 9223372036854775807);
  EXPECT_EQ(r.integer(0, r.column("empty")), 0);
  EXPECT_EQ(m.scalar("SELECT COUNT(*) FROM transfer"), 0);
}

TEST(MempoolClient, ManyThreadsShareOneConnection) {
  TW_REQUIRE_POSTGRES(server);
  PreparedMempool m(server);
  auto client = *m.slot.get_mempool_client();
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::int64_t v = t * 1000 + i;
        auto r = client->query("SELECT $1::int8 + 1", {Param::int8(v)});
        if (r && r->integer(0, 0) == v + 1) ++right;
      }
    });
  // The callback form, from the same threads' connection.
  std::promise<std::int64_t> answered;
  client->async_query("SELECT $1::int8 * 2", {Param::int8(21)},
                      [&](Result<Rows> r) { answered.set_value(r ? r->integer(0, 0).value_or(-1) : -1); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(right, kThreads * kEach);
  EXPECT_EQ(answered.get_future().get(), 42);
}

}  // namespace
}  // namespace tarnwickfell::mempool
