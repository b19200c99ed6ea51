// vault_write_maker: makes one storage transaction: a storage key that opens
// a storage space, or one typed value written under a field key of a space.
// Usage: vault_write_maker <mode> [arguments of the mode]  (see the usage text)
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/storage_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// Turns the first answer into a row of a mode table, then runs one of two paths: opening a storage
// space, or writing one typed value under a field key. The type held in the row picks the C++
// value type, so parsing, serializing and the JSON form follow from that single choice. Both paths
// fill a transaction struct and hand its compact form and its JSON members together to the shared
// MakerRun, which also supplies the answers by position and the exit status.
constexpr std::uint64_t kStorageKeyFee = 500 * kUnitsPerCoin;
constexpr std::uint64_t kValueFee = kUnitsPerCoin;
constexpr std::string_view kInvalidFee = "Please enter a valid fee.\n";
// As wide as a hash in hex (64 characters), so a string value without a predecessor still fills
// the whole field.
const std::string kNoPrevious(64, '0');

// An empty tag that carries a type and no value; the visitor in main reads its nested type to
// instantiate write_value.
template <class V>
struct Of {
  using type = V;
};
struct CreateStorage {};
using ModeType = std::variant<CreateStorage, Of<bool>, Of<std::uint8_t>, Of<std::uint16_t>, Of<std::uint32_t>,
                              Of<std::uint64_t>, Of<base::u128>, Of<std::string>, Of<std::int8_t>, Of<std::int16_t>,
                              Of<std::int32_t>, Of<std::int64_t>, Of<base::i128>>;

// The words must be lower case, because find_mode lowers the answer before it compares. The views
// here point at string literals, so a row owns no text.
struct Mode {
  std::vector<std::string_view> words;
  std::string_view name;  // "u8", also the prompt's and the message's word
  ModeType type;
};

const std::vector<Mode>& modes() {
  // Built at the first call and kept until the program exits, so the row pointers handed out by
  // find_mode stay valid.
  static const std::vector<Mode> table = {
      {{"create_storage", "storage", "storage_key", "key"}, "create_storage", CreateStorage{}},
      {{"bool", "boolean"}, "bool", Of<bool>{}},
      {{"u8", "8bit", "8"}, "u8", Of<std::uint8_t>{}},
      {{"u16", "16bit", "16"}, "u16", Of<std::uint16_t>{}},
      {{"u32", "32bit", "32"}, "u32", Of<std::uint32_t>{}},
      {{"u64", "64bit", "64"}, "u64", Of<std::uint64_t>{}},
      {{"u128", "128bit", "128"}, "u128", Of<base::u128>{}},
      {{"string", "str", "text"}, "string", Of<std::string>{}},
      {{"i8", "signed8", "i8bit"}, "i8", Of<std::int8_t>{}},
      {{"i16", "signed16", "i16bit"}, "i16", Of<std::int16_t>{}},
      {{"i32", "signed32", "i32bit"}, "i32", Of<std::int32_t>{}},
      {{"i64", "signed64", "i64bit"}, "i64", Of<std::int64_t>{}},
      {{"i128", "signed128", "i128bit"}, "i128", Of<base::i128>{}},
  };
  return table;
}

// Only a whole word matches: " U8 " becomes "u8" and finds its row, while "u" finds none. An
// unknown or empty answer gives nullptr.
const Mode* find_mode(std::string_view answer) {
  const std::string word = base::to_lowercase(base::trim_white_space(answer));
  for (const auto& mode : modes())
    for (auto w : mode.words)
      if (w == word) return &mode;
  return nullptr;
}

// The fees come from the constants, but the mode lines are written by hand: a new row in modes()
// needs a line here and a word in the prompt of main. Some accepted words, such as "str", are not
// listed.
std::string usage_text() {
  std::string text = "Usage:\n  ./vault_write_maker create_storage [txfee]" + std::string(25, ' ') +
                     "default fee: " + eight_decimals(kStorageKeyFee) + "\n";
  for (std::string_view line :
       {"bool <storage_key_hash> <field_key> <true|false> [txfee]", "u8|8bit <storage_key_hash> <field_key> <value> [txfee]",
        "u16|16bit <storage_key_hash> <field_key> <value> [txfee]", "u32|32bit <storage_key_hash> <field_key> <value> [txfee]",
        "u64|64bit <storage_key_hash> <field_key> <value> [txfee]",
        "u128|128bit <storage_key_hash> <field_key> <value> [txfee]", "i8 <storage_key_hash> <field_key> <value> [txfee]",
        "i16 <storage_key_hash> <field_key> <value> [txfee]", "i32 <storage_key_hash> <field_key> <value> [txfee]",
        "i64 <storage_key_hash> <field_key> <value> [txfee]", "i128 <storage_key_hash> <field_key> <value> [txfee]",
        "string <storage_key_hash> <field_key> <value> [previous_hash|0] [txfee]"})
    text += "  ./vault_write_maker " + std::string(line) + "\n";
  return text + "  Storage value transactions default to fee: " + eight_decimals(kValueFee) + "\n";
}

FeeQuestion fee_question(std::string_view label, std::uint64_t default_units) {
  return {.prompt = "Please enter the " + std::string(label) + " transaction fee",
          .default_units = default_units,
          .refused_text = kInvalidFee};
}

// The fee is argument 2, since this mode asks for nothing else. The time is taken before the fee
// question, so a wait at that prompt does not move it.
void create_storage(MakerRun& run) {
  chain::StorageKeyTransaction tx;
  run.unlock_wallet();
  tx.time = run.now();
  tx.txfee = run.ask_fee(fee_question("storage key creation", kStorageKeyFee), 2);
  tx.address = run.own_address("storage key creator wallet invalid: ", OwnAddress::WhiteSpaceTrimmed);
  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("address", tx.address);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_storage_key(tx), .members = std::move(file)});
}

// The typed value of the mode, or nothing when the text is none.
template <class V>
std::optional<V> parse_value(std::string_view text) {
  // Letter case is ignored, so "YES" gives true; a word outside both lists, such as "on", gives
  // nothing.
  if constexpr (std::is_same_v<V, bool>) {
    const std::string word = base::to_lowercase(text);
    if (word == "true" || word == "1" || word == "yes" || word == "y") return true;
    if (word == "false" || word == "0" || word == "no" || word == "n") return false;
    return std::nullopt;
  } else {
    auto value = base::parse_integer<V>(text);
    if (!value) return std::nullopt;
    return *value;
  }
}

// The file writes 128-bit values as texts; every other value in its own JSON type.
template <class V>
base::json::Value file_value(const V& value) {
  // The 128-bit types must be caught first, since a cast to a 64-bit type in the later branches
  // would cut off their high half.
  if constexpr (std::is_same_v<V, base::u128> || std::is_same_v<V, base::i128>) return base::to_decimal(value);
  else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, bool>) return base::json::Value(value);
  else if constexpr (std::is_signed_v<V>) return base::json::Value(static_cast<long long>(value));
  else return base::json::Value(static_cast<unsigned long long>(value));
}

// The values are asked and checked before the wallet, so a refused value
// ends the run before the key is asked for.
template <class V>
void write_value(MakerRun& run, const Mode& mode) {
  constexpr bool kString = std::is_same_v<V, std::string>;
  chain::StorageValueTransaction<V> tx;
  // The transaction type follows from V alone, so the type in the mode's row decides it.
  tx.txtype = chain::StorageValueKind<V>::code;

  const auto storage_key = hash_hex_lower(run.ask("Please enter the storage key hash (32-byte / 64-character hex): ", 2));
  run.check(storage_key.has_value(), "Storage key hash must be a 32-byte / 64-character hex string.\n");
  tx.storagekey = storage_key.value_or("");
  const std::string field = run.ask("Please enter the storage field key (1 to 50 bytes): ", 3);
  // The size counts bytes, not characters: "é" in UTF-8 uses two of them. The limit in the message
  // is plain text and must change along with the constant.
  run.check(!field.empty() && field.size() <= chain::kStorageFieldKeySize, "Storage field key must be 1 to 50 bytes.\n");
  tx.key = pad_to_width(field, chain::kStorageFieldKeySize).value_or("");

  if constexpr (kString) {
    const std::string text = run.ask("Please enter the string value (180 bytes or less): ", 4, true);
    // The padding doubles as the length check, as no result means the text is too long. Unlike the
    // field key, the value has no separate test for being empty.
    const auto padded = pad_to_width(text, chain::kStorageStringChunkSize);
    run.check(padded.has_value(), "Storage string value must be 180 bytes or less.\n");
    tx.value = padded.value_or("");
    const std::string previous = run.ask_with_default("Please enter the previous string tx hash (use 0 for none)", "0", 5);
    // Only the exact answer "0" stands for no predecessor; "00" goes through the hash check like
    // other text.
    const auto previous_hash = previous == "0" ? std::optional(kNoPrevious) : hash_hex_lower(previous);
    run.check(previous_hash.has_value(), "Previous hash must be 0 or a 32-byte / 64-character hex string.\n");
    tx.previous = previous_hash.value_or("");
  } else {
    const std::string prompt = std::is_same_v<V, bool> ? "Please enter the bool value (true/false): "
                                                       : "Please enter the " + std::string(mode.name) + " value: ";
    const std::string refused = std::is_same_v<V, bool>
                                    ? "Bool storage value must be true or false.\n"
                                    : "Please enter a valid " + std::string(mode.name) + " value.\n";
    const auto value = parse_value<V>(run.ask(prompt, 4));
    run.check(value.has_value(), refused);
    // When no value was parsed this falls back to zero or false, so an empty optional is never
    // dereferenced.
    tx.value = value.value_or(V{});
  }

  run.unlock_wallet();
  tx.time = run.now();
  // A string has the previous hash as argument 5, which moves its fee to 6; for the other types
  // the fee follows the value directly at 5.
  tx.txfee = run.ask_fee(fee_question(std::string(mode.name) + " storage value", kValueFee), kString ? 6 : 5);
  tx.address = run.own_address("storage value writer wallet invalid: ", OwnAddress::WhiteSpaceTrimmed);

  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.time);
  file.set("storagekey", tx.storagekey);
  file.set("key", tx.key);
  // For a string this is the padded text, the same value that goes into the compact form.
  file.set("value", file_value(tx.value));
  file.set("address", tx.address);
  // Must be a compile-time test, so that the field is named only in the string instantiation.
  if constexpr (kString) file.set("previous", tx.previous);
  file.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_storage_value(tx), .members = std::move(file)});
}

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  const Mode* mode = find_mode(run.ask(
      "Please enter storage transaction type (create_storage, bool, u8, u16, u32, u64, u128, i8, i16, i32, i64, i128, "
      "string): ",
      1));
  // An unknown mode ends here with the usage text, before a wallet is unlocked.
  if (mode == nullptr) {
    run.usage(usage_text());
    return run.exit_status();
  }
  // For "u16" the row holds Of<std::uint16_t>, so write_value<std::uint16_t> runs. The lambda
  // takes the tag by value, which drops the row's const and lets the comparison with CreateStorage
  // work. That tag has no nested type, so it needs its own branch.
  std::visit(
      [&]<class T>(T) {
        if constexpr (std::is_same_v<T, CreateStorage>) create_storage(run);
        else write_value<typename T::type>(run, *mode);
      },
      mode->type);
  return run.exit_status();
}
