// Exact decimal amounts, whole counts, fee texts and asset tickers of the
// transaction makers.
#include "client/maker_amounts.hpp"

#include <array>
#include <cstdio>

#include "base/utf8.hpp"

namespace tarnwickfell::client {
namespace {

// Compares plain character ranges, so the result does not depend on the locale and bytes outside
// ASCII are not digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes outside A to Z pass through unchanged, including those of multi-byte UTF-8 characters.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths are required first, because the loop indexes both texts by the length of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Matches the whole text only: "NaN" is caught here, while "nano" goes on to be refused as no
// number.
bool is_non_finite_word(std::string_view text) {
  for (std::string_view word : {"inf", "infinity", "nan"})
    if (equals_ignoring_ascii_case(text, word)) return true;
  return false;
}

// Removes the padding of a ticker field, which is spaces only. Tabs and line feeds stay.
std::string_view trim_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool is_ticker_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::unexpected<AmountError> refuse(AmountRefusal why, unsigned decimals) {
  return std::unexpected(AmountError{why, decimals});
}

}  // namespace

std::string AmountError::text() const {
  switch (why) {
    case AmountRefusal::NotANumber:
      return "not a decimal number";
    case AmountRefusal::Negative:
      return "negative values are not accepted";
    case AmountRefusal::NotFinite:
      return "not a finite number";
    case AmountRefusal::TooManyDecimals:
      // With 0 decimals a fraction is reported as "not a whole number"; with 8 the text is "more
      // than 8 decimal places".
      return decimals == 0 ? "not a whole number"
                           : "more than " + std::to_string(decimals) + " decimal places";
    case AmountRefusal::TooLarge:
      return "larger than the largest accepted value";
  }
  return "not a decimal number";
}

std::expected<std::uint64_t, AmountError> to_base_units(std::string_view text, unsigned decimals,
                                                        std::uint64_t max_units) {
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '-') {
    // A negative text is refused as such when the rest is a number at all.
    auto magnitude = to_base_units(rest.substr(1), decimals, ~std::uint64_t{0});
    // "-5" and "-inf" are both refused as negative, while "-abc" keeps the reason that it is no
    // number. The magnitude is parsed only to choose between these reasons, and its value is
    // dropped.
    if (magnitude || magnitude.error().why != AmountRefusal::NotANumber) return refuse(AmountRefusal::Negative, decimals);
    return magnitude;
  }
  // Takes one plus sign at most, so "++5" and "+-5" find no digit below and are refused.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (is_non_finite_word(rest)) return refuse(AmountRefusal::NotFinite, decimals);

  // Mantissa: the significant digits and the count of them after the point.
  std::string digits;
  std::size_t fraction_digits = 0;
  std::size_t i = 0, mantissa_digits = 0;
  for (; i < rest.size() && is_digit(rest[i]); ++i, ++mantissa_digits) digits.push_back(rest[i]);
  if (i < rest.size() && rest[i] == '.') {
    for (++i; i < rest.size() && is_digit(rest[i]); ++i, ++mantissa_digits, ++fraction_digits) digits.push_back(rest[i]);
  }
  // Catches an empty text, a lone "." and an exponent without a mantissa such as "e5".
  if (mantissa_digits == 0) return refuse(AmountRefusal::NotANumber, decimals);

  // Exponent, kept within a range where the arithmetic below cannot overflow.
  long long exponent = 0;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative_exponent = rest[i++] == '-';
    std::size_t exponent_digits = 0;
    for (; i < rest.size() && is_digit(rest[i]); ++i, ++exponent_digits) {
      // Stops growing at a million or more, so the value stays at or below 9,999,999. The
      // remaining digits are still consumed, otherwise the end-of-text test below would refuse
      // them as stray characters.
      if (exponent < 1'000'000) exponent = exponent * 10 + (rest[i] - '0');
    }
    if (exponent_digits == 0) return refuse(AmountRefusal::NotANumber, decimals);
    if (negative_exponent) exponent = -exponent;
  }
  // Anything left over refuses the whole text, such as the space in "1 000" or the second point in
  // "1.2.3".
  if (i != rest.size()) return refuse(AmountRefusal::NotANumber, decimals);

  // value = digits * 10^(exponent - fraction_digits); units = value * 10^decimals.
  const std::size_t first = digits.find_first_not_of('0');
  // Zero is accepted whatever its exponent or number of decimals. Returning here also ensures that
  // digits begins with a non-zero digit, so the loop below cannot empty it.
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  // "2.5E-4" with 8 decimals has digits "25" and one fraction digit, so the shift is -4 - 1 + 8 =
  // 3 and the result is 25000 units.
  long long shift = exponent - static_cast<long long>(fraction_digits) + static_cast<long long>(decimals);
  // Trailing zeros move into the shift, so only a non-zero digit below one unit refuses.
  while (shift < 0 && digits.back() == '0') {
    digits.pop_back();
    ++shift;
  }
  // "0.000000015" leaves digits "15" with shift -1 and is refused, while "0.000000010" drops its
  // last zero and gives 1 unit.
  if (shift < 0) return refuse(AmountRefusal::TooManyDecimals, decimals);
  // The result would have digits.size() + shift digits. Capping that at 20, the width of the
  // largest 64-bit value, keeps the product within 128 bits and refuses "1e9999999" before the
  // multiplying loop runs.
  if (static_cast<long long>(digits.size()) + shift > 20) return refuse(AmountRefusal::TooLarge, decimals);
  unsigned __int128 units = 0;
  for (char c : digits) units = units * 10 + static_cast<unsigned>(c - '0');
  for (long long s = 0; s < shift; ++s) units *= 10;
  if (units > max_units) return refuse(AmountRefusal::TooLarge, decimals);
  return static_cast<std::uint64_t>(units);
}

// The remainder is padded with zeros to eight places, so 150000000 gives "1.50000000". The longest
// result, for the largest 64-bit value, has 21 characters and fits the buffer.
std::string eight_decimals(std::uint64_t units) {
  std::array<char, 48> buffer{};
  const int n = std::snprintf(buffer.data(), buffer.size(), "%llu.%08llu",
                              static_cast<unsigned long long>(units / kUnitsPerCoin),
                              static_cast<unsigned long long>(units % kUnitsPerCoin));
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool is_base_ticker(std::string_view text, std::string_view base_ticker) {
  return equals_ignoring_ascii_case(trim_trailing_spaces(text), trim_trailing_spaces(base_ticker));
}

// The base coin is tested first, so its spelling and padding come back unchanged and the length
// rule does not apply to it. White space inside other answers is dropped, not refused: "My Token1"
// becomes "mytoken1" and seven spaces.
std::optional<std::string> normalize_asset_ticker(std::string_view answer, std::string_view base_ticker) {
  if (is_base_ticker(answer, base_ticker)) return std::string(base_ticker);
  std::string ticker;
  for (char c : answer) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || is_digit(c)) {
      ticker.push_back(ascii_lower(c));
    } else if (!is_ticker_space(c)) {
      return std::nullopt;
    }
  }
  // Counts the kept characters only, so white space in the answer does not add to the length.
  if (ticker.size() < 3 || ticker.size() > kTickerWidth) return std::nullopt;
  ticker.resize(kTickerWidth, ' ');
  return ticker;
}

// A blank answer is refused first, because an answer of spaces would match the empty base ticker
// and come back as an empty text instead of nothing.
std::optional<std::string> normalize_token_ticker(std::string_view answer) {
  // No base coin can match a ticker that holds a letter or a digit.
  return base::trim_white_space(answer).empty() ? std::nullopt : normalize_asset_ticker(answer, "");
}

std::optional<std::uint64_t> whole_tokens_to_units(std::uint64_t tokens) {
  // Dividing the limit avoids an overflow in the product. The largest count accepted is
  // 92,233,720,368 tokens.
  if (tokens > kMaxAmountUnits / kUnitsPerCoin) return std::nullopt;
  return tokens * kUnitsPerCoin;
}

std::optional<std::string> pad_to_width(std::string_view text, std::size_t width) {
  // Text too long is refused rather than cut; text of exactly the width comes back unchanged.
  if (text.size() > width) return std::nullopt;
  std::string out(text);
  out.resize(width, ' ');
  return out;
}

std::optional<std::string> hash_hex_lower(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    // Lower-casing first lets one range test cover both cases. A "0x" prefix is refused, since x
    // is no hex digit.
    c = ascii_lower(c);
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return std::nullopt;
  }
  return out;
}

}  // namespace tarnwickfell::client
