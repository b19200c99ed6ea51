// Loan replies read into JSON: the lines, the value of each, the payment lines
// and, for an address, the contract blocks.
#include "client/loan_lookup_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/number.hpp"
#include "base/utf8.hpp"
#include "client/coin_number.hpp"

namespace tarnwickfell::client {
namespace {

namespace json = base::json;

// The trimmed, non-empty lines of the text.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = base::trim_white_space(text.substr(at, end - at));
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// A decimal number with an optional "+": digits only after it.
std::optional<std::uint64_t> plus_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto n = base::parse_integer<std::uint64_t>(text);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace

json::Value loan_value_to_json(std::string_view value) {
  const std::string_view v = base::trim_white_space(value);
  if (v.empty()) return json::Value(std::string());
  const bool digits = std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    if (auto n = base::parse_integer<std::uint64_t>(v)) return json::Value(*n);
  }
  const bool decimal_chars =
      std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; });
  if (v.find('.') != std::string_view::npos && decimal_chars) {
    if (auto number = decimal_number(v)) {
      // Beyond the range of a double (an overflow; an underflow is not).
      double d = 0;
      const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      const std::string_view whole = v.substr(0, v.find('.'));
      const bool whole_is_zero = whole.find_first_not_of("-0") == std::string_view::npos;
      if ((ec == std::errc::result_out_of_range && !whole_is_zero) || std::isinf(d)) return json::Value(nullptr);
      return std::move(*number);
    }
  }
  return json::Value(std::string(v));
}

json::Value loan_text_to_json(std::string_view text) {
  const auto lines = lines_of(text);
  json::Object document;
  std::vector<json::Object> payments;
  for (const std::string_view line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(base::trim_white_space(line.substr(0, eq)));
    const std::string_view value = line.substr(eq + 1);
    if (key.starts_with("payment_")) {
      const std::string_view rest = std::string_view(key).substr(8);
      const std::size_t underscore = rest.find('_');
      if (underscore != std::string_view::npos) {
        const auto n = plus_decimal(rest.substr(0, underscore));
        // A payment number beyond the reply's own line count names no real
        // payment: it stays an ordinary member rather than sizing the array.
        if (n && *n >= 1 && *n <= lines.size()) {
          if (payments.size() < *n) payments.resize(*n);
          payments[*n - 1].set(std::string(rest.substr(underscore + 1)), loan_value_to_json(value));
          continue;
        }
      }
    }
    document.set(key, loan_value_to_json(value));
  }
  json::Array list;
  list.reserve(payments.size());
  for (auto& p : payments) list.emplace_back(std::move(p));
  document.set("payments", json::Value(std::move(list)));
  return json::Value(std::move(document));
}

json::Value loans_text_to_json(std::string_view text) {
  std::string address;
  std::optional<std::uint64_t> count;
  json::Array loans;
  std::string block;
  auto close_block = [&] {
    if (block.empty()) return;
    loans.push_back(loan_text_to_json(block));
    block.clear();
  };
  for (const std::string_view line : lines_of(text)) {
    if (line.starts_with("address=")) {
      address = std::string(base::trim_white_space(line.substr(8)));
    } else if (line.starts_with("contracts=")) {
      count = plus_decimal(base::trim_white_space(line.substr(10)));
    } else if (line.starts_with("contract_") && line.find(':') != std::string_view::npos) {
      close_block();
    } else {
      if (!block.empty()) block += '\n';
      block += line;
    }
  }
  close_block();
  json::Object document;
  document.set("address", json::Value(std::move(address)));
  document.set("contracts", json::Value(count.value_or(loans.size())));
  document.set("loans", json::Value(std::move(loans)));
  return json::Value(std::move(document));
}

}  // namespace tarnwickfell::client
