// Exact decimal numbers in the documents' number layout: the significant digits
// of the text itself, never a double's.
#include "client/coin_number.hpp"

#include <algorithm>

#include "base/number.hpp"

namespace tarnwickfell::client {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// sign, the digits before the point and those after it.
std::string layout(bool negative, std::string_view whole, std::string_view fraction) {
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out = negative ? "-" : "";
  // Returns early for zero, so at least one digit other than 0 remains for the code below.
  if (whole.empty() && fraction.empty()) return out + "0.0";
  // The significant digits and the power of ten of the first one.
  std::string digits;
  long long exponent = 0;
  if (!whole.empty()) {
    digits = std::string(whole) + std::string(fraction);
    exponent = static_cast<long long>(whole.size()) - 1;
  } else {
    // Zeros after the point set the exponent: the fraction "00025" has three, leaving the digits
    // "25" and the exponent -4.
    const std::size_t zeros = fraction.find_first_not_of('0');
    digits = std::string(fraction.substr(zeros));
    exponent = -static_cast<long long>(zeros) - 1;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The exponent decides the form: 0.00001 has -5 and stays plain, a whole part of 17 digits has
  // 16 and does not.
  if (exponent >= -5 && exponent < 16) {
    out += whole.empty() ? std::string("0") : std::string(whole);
    out += '.';
    out += fraction.empty() ? std::string("0") : std::string(fraction);
    return out;
  }
  // The digits "25" with the exponent -6 become "2.5e-6".
  out += digits.front();
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += "e" + std::to_string(exponent);
  return out;
}

base::json::Value number(std::string text) { return base::json::Value(base::json::NumberText{std::move(text)}); }

}  // namespace

base::json::Value coin_number(std::uint64_t units) {
  std::string fraction = base::to_decimal(units % 100'000'000);
  // Restores the zeros the remainder lost: 5 units give "00000005" and in the end 5e-8. The
  // remainder has at most eight digits, so the count cannot go below zero.
  fraction.insert(0, 8 - fraction.size(), '0');
  return number(layout(false, base::to_decimal(units / 100'000'000), fraction));
}

std::optional<base::json::Value> decimal_number(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const auto all_digits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); };
  // A second point ends up in the fraction and fails the digit check. ".5" and "5." pass as 0.5
  // and 5.0, while an empty text, "-" and "." have no digit and are refused.
  if (whole.size() + fraction.size() == 0 || !all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  return number(layout(negative, whole, fraction));
}

}  // namespace tarnwickfell::client
