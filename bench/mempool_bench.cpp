// Submission throughput of the mempool (duplicate test and insert of a
// transfer, with 1,000 or 100,000 rows already pending) beside a plain
// single-row INSERT loop into a table of the same width, on the same server.
//
// The benchmark starts a private PostgreSQL cluster of its own with
// scripts/pg-cluster and stops it at exit. To use a running server instead,
// export TARNWICKFELL_TEST_PGHOST, _PGPORT, _PGUSER and _PGPASSWORD (what
// scripts/pg-cluster start prints). Figures are wall-clock (the statements run
// on the client's connection thread), as items per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "mempool/inserts.hpp"
#include "mempool/lookups.hpp"
#include "mempool/schema.hpp"
#include "bench_postgres.hpp"
#include "support/postgres.hpp"

namespace tw = tarnwickfell;
using namespace tarnwickfell::mempool;

namespace {

std::string address_text(std::uint32_t n) {
  tw::chain::ShortAddress a{};
  for (int i = 0; i < 4; ++i) a[i] = static_cast<std::uint8_t>(n >> (8 * i));
  a[20] = tw::chain::kAddressDot;
  a[21] = tw::chain::kTestNetworkByte;
  return *tw::chain::format_short_address(a);
}

tw::chain::TransferTransaction bench_transfer(std::uint64_t n) {
  tw::chain::TransferTransaction tx;
  tx.time = 1'700'000'000;
  tx.value = 100;
  tx.coin = "VEKT           ";
  tx.sender = address_text(static_cast<std::uint32_t>(n % 5000));
  tx.receiver = address_text(static_cast<std::uint32_t>(n % 5000 + 1));
  tx.txfee = 10;
  // As random as a real signature: a repetitive one would be stored
  // compressed and make every index comparison decompress it.
  tw::base::Bytes sig(666);
  std::uint64_t x = n * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : sig) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 32);
  }
  tx.signature = tw::base::hex_lower(sig);
  return tx;
}

// The same width as `transfer` (13 columns of the same types), only its key.
constexpr const char* kPlainTable =
    "CREATE TABLE IF NOT EXISTS plain_insert (id BIGSERIAL PRIMARY KEY, time INTEGER NOT NULL, fee BIGINT NOT NULL,"
    " sender TEXT, value BIGINT, coin VARCHAR(15), nft_series INTEGER NOT NULL DEFAULT 0, receiver TEXT NOT NULL,"
    " hash VARCHAR(64) NOT NULL, signature TEXT NOT NULL, processed bool default false,"
    " processed_block_number INTEGER default null, original BYTEA NOT NULL)";

// Rows already present: random-looking signatures of realistic length (1,332
// hex digits), originals of 750 bytes.
std::string prefill(std::string_view table, std::int64_t rows) {
  return "INSERT INTO " + std::string(table) +
         " (time, fee, sender, value, coin, nft_series, receiver, hash, signature, original)"
         " SELECT 1700000000, 10 + g % 97, 'pre' || (g % 5000), 100, 'VEKT           ', 0, 'pre' || (g % 4999),"
         " md5(g::text) || md5(g::text),"
         " left((SELECT string_agg(md5(g::text || '.' || i::text), '') FROM generate_series(1, 42) AS i), 1332),"
         " decode(repeat('02', 750), 'hex')"
         " FROM generate_series(1, " + std::to_string(rows) + ") AS g";
}

// One prepared mempool per row count, made on first use and kept for the run.
struct BenchMempool {
  std::unique_ptr<tw::test::ScratchDatabase> db;
  std::unique_ptr<MempoolClientSlot> slot;
  std::uint64_t next = 0;
};

std::map<std::int64_t, BenchMempool> made_mempools;

void release_bench_state() { made_mempools.clear(); }

BenchMempool* mempool_with(std::int64_t rows, benchmark::State& state) {
  auto it = made_mempools.find(rows);
  if (it != made_mempools.end()) return &it->second;
  const tw::test::PostgresServer* server = tw::bench::bench_postgres_server();
  if (!server) {
    state.SkipWithError("no PostgreSQL server (scripts/pg-cluster failed)");
    return nullptr;
  }
  BenchMempool m;
  m.db = std::make_unique<tw::test::ScratchDatabase>(*server);
  ConnectionSettings s;
  s.host = server->host;
  s.port = static_cast<std::uint16_t>(std::stoi(server->port));
  s.user = server->user;
  s.password = server->password;
  s.dbname = m.db->name();
  m.slot = std::make_unique<MempoolClientSlot>(s);
  auto prepared = prepare_mempool(*m.slot);
  auto client = m.slot->get_mempool_client();
  if (!prepared || !client || !(*client)->batch(kPlainTable) || !(*client)->batch(prefill("transfer", rows)) ||
      !(*client)->batch(prefill("plain_insert", rows)) || !(*client)->batch("ANALYZE")) {
    state.SkipWithError("cannot prepare the benchmark database");
    return nullptr;
  }
  // Registered after the first connection (which set up libpq's OpenSSL and
  // its exit handler), so it runs before OpenSSL is torn down: the scratch
  // databases are dropped over libpq, then the cluster is stopped.
  static const bool registered = std::atexit(release_bench_state) == 0;
  (void)registered;
  return &made_mempools.emplace(rows, std::move(m)).first->second;
}

// An empty chain: no registered wallet, no stored contract.
struct NoChain : ChainView {
  std::expected<std::optional<tw::base::Bytes>, std::string> read_tree(std::string_view,
                                                                      tw::base::ByteView) const override {
    return std::optional<tw::base::Bytes>{};
  }
  std::expected<TxidLocation, std::string> find_txid_location(tw::base::ByteView) const override {
    return std::unexpected(std::string("error: Key not found"));
  }
  std::expected<tw::base::Bytes, std::string> read_block_record_at(const TxidLocation&) const override {
    return std::unexpected(std::string("none"));
  }
  std::optional<tw::base::Bytes> stored_transaction_by_txid(tw::base::ByteView) const override {
    return std::nullopt;
  }
};

// A submission's mempool steps: the duplicate test, (with spend checks)
// verification's two pending-spend sums of the sender, then the insert.
void submit_loop(benchmark::State& state, bool spend_checks) {
  BenchMempool* m = mempool_with(state.range(0), state);
  if (!m) return;
  NoChain chain;
  for (auto _ : state) {
    tw::chain::TransferTransaction tx = bench_transfer(m->next++);
    tw::base::Bytes bytes = *tw::chain::transfer_to_bytes(tx);
    auto pending = mempool_already_pending(*m->slot, tx.signature, bytes);
    bool ok = pending && !*pending;
    if (ok && spend_checks)
      ok = pending_coin_spend_with_fees(*m->slot, chain, tx.sender, tx.coin) &&
           pending_asset_spend(*m->slot, chain, tx.sender, tx.coin);
    if (!ok || !insert_transfer_mempool(*m->slot, tx)) {
      state.SkipWithError("submission step failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MempoolSubmit(benchmark::State& state) { submit_loop(state, false); }
BENCHMARK(BM_MempoolSubmit)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MempoolSubmitWithSpendChecks(benchmark::State& state) { submit_loop(state, true); }
BENCHMARK(BM_MempoolSubmitWithSpendChecks)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The baseline: one prepared single-row INSERT per iteration.
void BM_PlainInsert(benchmark::State& state) {
  BenchMempool* m = mempool_with(state.range(0), state);
  if (!m) return;
  auto client = *m->slot->get_mempool_client();
  const std::string sql =
      "INSERT INTO plain_insert (time, fee, sender, value, coin, nft_series, receiver, hash, signature, original)"
      " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
  for (auto _ : state) {
    tw::chain::TransferTransaction tx = bench_transfer(m->next++);
    tw::base::Bytes bytes = *tw::chain::transfer_to_bytes(tx);
    std::string hash = tw::chain::transfer_tx_hash(tx);
    auto r = client->execute(sql, {Param::int4(static_cast<std::int32_t>(tx.time)), Param::int8(10),
                                   Param::text(tx.sender), Param::int8(100), Param::text(tx.coin), Param::int4(0),
                                   Param::text(tx.receiver), Param::text(hash), Param::text(tx.signature),
                                   Param::bytea(bytes)});
    if (!r) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainInsert)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
