// The numbers and names a transaction maker reads from its user: decimal
// amounts in exact 1e-8 units, whole counts, fee texts and asset tickers.
//
// Amounts are parsed exactly, never through binary floating point: the text
// is an optional "+", digits with an optional decimal point (digits on one
// side of it are enough: "5." and ".5"), and an optional exponent ("1e3",
// "2.5E-4"); its value must be a whole number of units (at most 8 decimals
// for coin amounts, none for whole-unit counts), not negative (a "-" is
// refused even before a zero), and at most kMaxAmountUnits, the largest
// value the mempool stores. Infinity and not-a-number words are refused.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwickfell::client {

inline constexpr std::uint64_t kUnitsPerCoin = 100'000'000;
// The mempool keeps amounts and fees as signed 64-bit values.
inline constexpr std::uint64_t kMaxAmountUnits = 9'223'372'036'854'775'807ULL;
inline constexpr unsigned kCoinDecimals = 8;
inline constexpr std::size_t kTickerWidth = 15;

enum class AmountRefusal { NotANumber, Negative, NotFinite, TooManyDecimals, TooLarge };

struct AmountError {
  AmountRefusal why = AmountRefusal::NotANumber;
  unsigned decimals = kCoinDecimals;
  // The reason in words, as it follows the question's own message.
  std::string text() const;
  bool operator==(const AmountError&) const = default;
};

// The text (already trimmed) as a count of units: `decimals` is how many
// decimal places one unit is (8: 1e-8 coin units; 0: whole units).
std::expected<std::uint64_t, AmountError> to_base_units(std::string_view text, unsigned decimals = kCoinDecimals,
                                                        std::uint64_t max_units = kMaxAmountUnits);

// Units written as coins with exactly eight decimals ("1.00000000", "0.00010000").
std::string eight_decimals(std::uint64_t units);

// An asset answer as a 15-character ticker field: the base coin (matched
// against `base_ticker` without its padding, ASCII case ignored) gives
// `base_ticker` as it is; any other answer may hold only ASCII letters,
// digits and the white space characters space, tab, line feed, form feed
// and carriage return, and its letters and digits, lower-cased, must number
// 3 to 15; they are padded with spaces to 15. Nothing when refused.
std::optional<std::string> normalize_asset_ticker(std::string_view answer, std::string_view base_ticker);

// An answer naming a token to create or issue, with the same rule but no
// base coin: every answer is letters and digits padded to 15.
std::optional<std::string> normalize_token_ticker(std::string_view answer);

// A count of whole tokens in units of 1e-8 token, multiplied exactly;
// nothing when the units would pass kMaxAmountUnits.
std::optional<std::uint64_t> whole_tokens_to_units(std::uint64_t tokens);

// True when `text` is the base coin's ticker (padding ignored, ASCII case ignored).
bool is_base_ticker(std::string_view text, std::string_view base_ticker);

// `text` padded on the right with spaces to `width` bytes; nothing when it
// is longer than `width` bytes.
std::optional<std::string> pad_to_width(std::string_view text, std::size_t width);

// 64 hex digits of either case, in lower case; nothing otherwise.
std::optional<std::string> hash_hex_lower(std::string_view text);

}  // namespace tarnwickfell::client
