// Fuzz target of the JSON reader: any text either parses or fails with a position inside it, and
// a parsed document survives its compact and pretty writers unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace json = base::json;

  auto strict = json::parse(text, {.max_depth = 128, .reject_duplicate_members = true});
  auto value = json::parse(text);
  if (!value) {
    FUZZ_CHECK(value.error().offset <= size);
    FUZZ_CHECK(!strict);
    return 0;
  }
  // Normal form: the compact text reads back to the same value and writes the same text again.
  const std::string compact = json::to_compact(*value);
  auto again = json::parse(compact);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *value);
  FUZZ_CHECK(json::to_compact(*again) == compact);

  auto pretty = json::parse(json::to_pretty(*value));
  FUZZ_CHECK(pretty.has_value());
  FUZZ_CHECK(*pretty == *value);

  if (strict) FUZZ_CHECK(*strict == *value);
  return 0;
}
