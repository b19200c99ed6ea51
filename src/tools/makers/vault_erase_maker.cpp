// vault_erase_maker: asks the chain to delete one data key of a storage (a
// base key takes its scalar value and its chunks _00 to _19 with it).
// Usage: vault_erase_maker [<storage_key_hash> [<data_key> [<txfee>]]]
#include <string>

#include "chain/delete_key.hpp"
#include "chain/storage_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::uint64_t kMinimumFee = kUnitsPerCoin;
constexpr std::string_view kInvalidFee = "Please enter a valid transaction fee.\n";

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::DeleteKeyTransaction tx;

  const auto storage_key = hash_hex_lower(run.ask("Please enter the storage key hash (32-byte / 64-character hex): ", 1));
  run.check(storage_key.has_value(), "Storage key hash must be a 32-byte / 64-character hex string.\n", Stream::Err);
  tx.storagekey = storage_key.value_or("");
  const std::string key = run.ask(
      "Please enter the data key to delete (a base key deletes its scalar value and _00 through _19 chunks): ", 2);
  run.check(!key.empty() && key.size() <= chain::kStorageFieldKeySize, "Data key must be 1 to 50 bytes.\n",
            Stream::Err);
  tx.key = pad_to_width(key, chain::kStorageFieldKeySize).value_or("");
  tx.txfee = run.ask_fee({.prompt = "Please enter the delete transaction fee",
                          .default_units = kMinimumFee,
                          .refused_text = kInvalidFee,
                          .argument_refusal_stream = Stream::Err,
                          .minimum_units = kMinimumFee,
                          .below_minimum_text = "Delete transaction fee must be at least " +
                                                eight_decimals(kMinimumFee) + ".\n"},
                         3);

  run.unlock_wallet();
  tx.address = run.own_address("", OwnAddress::TrimmedUnchecked);
  tx.time = run.now();

  // The file shows the record twice: at the top with the time as "timestamp",
  // and nested as "unsigned_deletekey" with it as "time".
  base::json::Object record, file;
  for (auto* o : {&record, &file}) {
    o->set("txtype", tx.txtype);
    o->set(o == &file ? "timestamp" : "time", tx.time);
    o->set("storagekey", tx.storagekey);
    o->set("key", tx.key);
    o->set("address", tx.address);
    o->set("txfee", tx.txfee);
  }
  run.sign_and_write({.compact = chain::serialize_unsigned_delete_key(tx),
                      .members = std::move(file),
                      .after_hash = {{"unsigned_deletekey", base::json::Value(std::move(record))}},
                      .texts = {.folder = "Failed to create transactions directory: ",
                                .write = "Failed to write transaction file: "}});
  return run.exit_status();
}
