// Offer files: the whole-file read, the JSON terms by key, exact amounts and
// local dates.
#include "client/offer_file.hpp"

#include <ctime>

#include "base/utf8.hpp"
#include "client/maker_amounts.hpp"
#include "client/transaction_file.hpp"

namespace tarnwickfell::client {

std::string Offer::text(std::string_view key) const {
  const base::json::Object* object = value_.as_object();
  const base::json::Value* member = object ? object->find(key) : nullptr;
  const std::string* text = member ? member->as_string() : nullptr;
  return text ? *text : std::string();
}

std::uint64_t Offer::integer(std::string_view key) const {
  const base::json::Object* object = value_.as_object();
  const base::json::Value* member = object ? object->find(key) : nullptr;
  return member ? member->as_u64().value_or(0) : 0;
}

std::expected<Offer, std::string> read_offer(std::string_view path) {
  auto text = read_whole_file(std::filesystem::path(path));
  if (!text || !base::utf8_valid(*text)) return std::unexpected("Error reading file: " + std::string(path) + "\n");
  auto value = base::json::parse(*text);
  if (!value) return std::unexpected("Error parsing JSON in file: " + std::string(path) + "\n");
  return Offer(std::move(*value));
}

std::string exact_amount(std::uint64_t units) {
  std::string text = eight_decimals(units);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

std::string local_date(std::uint32_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char out[64];
  if (!::localtime_r(&t, &local) || std::strftime(out, sizeof out, format, &local) == 0) return "invalid date";
  return out;
}

}  // namespace tarnwickfell::client
