// The work one NFT series creation may cause in its check: the name lookups
// of a series at the item bound, beside one signature verification (the cost
// every transaction pays) as the baseline in the same run.
#include <benchmark/benchmark.h>

#include "chain/crypto/fndsa.hpp"
#include "chain/keys.hpp"
#include "store/kv.hpp"
#include "support/temp_dir.hpp"
#include "verify/nft_checks.hpp"
#include "verify/shared_lookups.hpp"

namespace {

using namespace tarnwickfell;

// An `nft_ownership` tree holding 100,000 items of other series.
struct OwnershipTree {
  test::TempDir dir;
  store::Store db = *store::Store::open(dir.path() / "chain");
  store::Tree tree = *db.open_tree("nft_ownership");
  OwnershipTree() {
    store::WriteBatch batch;
    for (std::uint32_t i = 1; i <= 100'000; ++i)
      batch.insert(tree, base::as_bytes(verify::nft_item_id("other" + std::to_string(i % 100), i)),
                   base::as_bytes("x"));
    (void)db.apply(batch);
  }
};

void BM_NftSeriesLookupsAtTheBound(benchmark::State& state) {
  static OwnershipTree fixture;
  const std::string name = "art            ";
  for (auto _ : state) {
    bool used = false;
    for (std::uint32_t i = 1; i <= verify::kMaxNftSeriesCount; ++i)
      used = used || *verify::storage_tree_lookup(fixture.tree, base::as_bytes(verify::nft_item_id(name, i)));
    benchmark::DoNotOptimize(used);
  }
  state.SetItemsProcessed(state.iterations() * verify::kMaxNftSeriesCount);
}
BENCHMARK(BM_NftSeriesLookupsAtTheBound);

void BM_SignatureVerifyBaseline(benchmark::State& state) {
  std::array<std::uint8_t, chain::crypto::kFnDsaSeedSize> seed{};
  seed[0] = 26;  // a seed whose public key meets the wallet key rule
  seed[47] = 0x77;
  auto pair = chain::crypto::fndsa_keygen(seed);
  const std::string hash(64, 'a');
  const std::string signature = chain::sign_with_wallet_key(hash, base::hex_lower(base::ByteView(pair->private_key)));
  if (!chain::verify_signature_raw_key(hash, signature, pair->public_key)) state.SkipWithError("baseline key rejected");
  for (auto _ : state)
    benchmark::DoNotOptimize(chain::verify_signature_raw_key(hash, signature, pair->public_key));
}
BENCHMARK(BM_SignatureVerifyBaseline);

}  // namespace
