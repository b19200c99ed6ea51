// Fuzz target of balance files and the folder names they are found under: the account and coin
// texts come from transactions, the file content from disk. A name that is accepted never leads
// out of the balance folder, and a file reads as its first eight bytes (0 when shorter).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "store/balance_sheet.hpp"

using namespace tarnwickfell;

namespace {

const store::BalanceSheet& sheet() {
  static const store::BalanceSheet instance = [] {
    auto chain = store::Store::open(fuzz::scratch_folder() / "chain");
    if (!chain) fuzz::property_failed("the chain database opens", __FILE__, __LINE__);
    return store::BalanceSheet(fuzz::scratch_folder() / "balances", std::move(*chain));
  }();
  return instance;
}

const std::string kAccount = "0123456789abcdef0123456789abcdef01234567.vekt";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string address = in.ConsumeRandomLengthString(80);
  const std::string coin = in.ConsumeRandomLengthString(40);
  const std::string content = in.ConsumeRemainingBytesAsString();

  if (base::utf8_valid(coin)) (void)store::normalize_coin_id(coin);
  if (auto parts = store::balance_coin_path_parts(coin)) {
    for (const auto& part : *parts) FUZZ_CHECK(store::is_safe_folder_name(part));
  }
  if (auto path = sheet().balance_file_path(address, coin)) {
    const auto relative = path->lexically_relative(sheet().root());
    FUZZ_CHECK(!relative.empty());
    for (const auto& part : relative) FUZZ_CHECK(part != ".." && part != ".");
  }

  // The stored bytes of one fixed account and coin.
  auto file = sheet().balance_file_path(kAccount, "VEKT");
  FUZZ_CHECK(file.has_value());
  fuzz::write_file(*file, base::as_bytes(content));
  auto balance = sheet().read_balance_file(kAccount, "VEKT");
  FUZZ_CHECK(balance.has_value());
  const std::uint64_t want =
      content.size() < store::kBalanceSize ? 0 : base::load_le<std::uint64_t>(base::as_bytes(content).data());
  FUZZ_CHECK(*balance == want);
  return 0;
}
