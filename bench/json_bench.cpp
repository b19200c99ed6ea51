// Throughput of the JSON writer and reader over a document shaped like a
// list of transfers, beside a copy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace {

using tarnwickfell::base::json::Array;
using tarnwickfell::base::json::Object;
using tarnwickfell::base::json::Value;

// Steps a 64-bit linear congruential generator once per digit, wrapping on overflow, and takes its
// top four bits as an index from 0 to 15. The low bits of such a generator repeat quickly. The
// same seed gives the same string, so the document is identical in every run.
std::string hex64(std::uint64_t seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(64, '0');
  for (char& c : s) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = kHex[seed >> 60];
  }
  return s;
}

// About a thousand transfer-like records: hashes, addresses, amounts and a
// coin name padded to its fixed width.
const Value& transfer_document() {
  static const Value doc = [] {
    Array items;
    for (std::uint64_t i = 0; i < 1000; ++i) {
      Object tx;
      tx.set("txtype", Value(2));
      tx.set("time", Value(1700000000 + i));
      // Reaches 123,456,789,000 at i = 999, so most amounts need more than 32 bits.
      tx.set("value", Value(123456789ull * (i + 1)));
      tx.set("coin", Value(i % 3 == 0 ? "TARN           " : "FELL-" + std::to_string(i % 100) + "         "));
      tx.set("nft_series", Value(i % 7));
      // A leading digit, 40 hex digits and a closing letter make 42 characters. Senders use seeds
      // 0 to 999 and receivers 1000 to 1999, so the two never share a seed.
      tx.set("sender", Value("1" + hex64(i).substr(0, 40) + "x"));
      tx.set("receiver", Value("2" + hex64(i + 1000).substr(0, 40) + "y"));
      tx.set("txfee", Value(1000 + i));
      Object record;
      // Integer division puts ten consecutive records in one block: i = 0 to 9 give 400000, i =
      // 999 gives 400099.
      record.set("block", Value(400000 + i / 10));
      record.set("hash", Value(hex64(i * 31 + 7)));
      record.set("unsigned_transfer", Value(std::move(tx)));
      // The one floating-point field of a record, so number formatting and parsing of fractions is
      // timed too; i = 0 gives 0.00001.
      record.set("fee_coins", Value(static_cast<double>(1000 + i) / 1e8));
      items.emplace_back(std::move(record));
    }
    return Value(std::move(items));
  }();
  return doc;
}

// The compact form, made once; it is both the parser's input and the length the copy baseline
// uses.
const std::string& transfer_text() {
  static const std::string text = tarnwickfell::base::json::to_compact(transfer_document());
  return text;
}

// The writer is a template argument, so both forms run through the same loop.
template <void (*Write)(std::string&, const Value&)>
void write_document(benchmark::State& state) {
  const Value& doc = transfer_document();
  std::string out;
  for (auto _ : state) {
    // Without this the text would grow with every iteration. Clearing normally keeps the capacity,
    // so later rounds mostly time writing and not allocation.
    out.clear();
    Write(out, doc);
    benchmark::DoNotOptimize(out.data());
  }
  // Every round writes the same document, so the last length holds for all of them. The rate is
  // over the bytes this writer produced, which differ between the compact and pretty forms.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Gives the template the exact two-parameter signature it requires.
void write_pretty_top(std::string& out, const Value& v) { tarnwickfell::base::json::write_pretty(out, v); }

void BM_JsonWriteCompact(benchmark::State& state) { write_document<tarnwickfell::base::json::write_compact>(state); }
BENCHMARK(BM_JsonWriteCompact);

void BM_JsonWritePretty(benchmark::State& state) { write_document<write_pretty_top>(state); }
BENCHMARK(BM_JsonWritePretty);

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = transfer_text();
  for (auto _ : state) {
    // The result is destroyed at the end of each iteration, so the time includes freeing the
    // parsed tree as well as building it.
    auto v = tarnwickfell::base::json::parse(text);
    if (!v) state.SkipWithError("document did not parse");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse);

// The baseline for the two above: copying a buffer of the document's size.
void BM_MemcpyJsonSized(benchmark::State& state) {
  const std::size_t size = transfer_text().size();
  std::vector<char> src(size, 'x'), dst(size);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), size);
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler treat the copied bytes as read, so it can't drop the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_MemcpyJsonSized);

}  // namespace
