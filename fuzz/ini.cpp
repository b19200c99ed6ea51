// Fuzz target of the INI reader: any text either parses or fails with a "LINE:COLUMN" error, and
// every section and entry it returns is one the lookups find; any UTF-8 text written as a value
// by ini_value_text reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"
#include "config/ini.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (base::utf8_valid(text)) {
    auto written = config::parse_ini("[s]\nkey = " + config::ini_value_text(text) + "\n");
    FUZZ_CHECK(written.has_value() && written->section("s") && written->section("s")->get("key") &&
               *written->section("s")->get("key") == text);
  }
  auto doc = config::parse_ini(text);
  if (!doc) {
    FUZZ_CHECK(!doc.error().empty());
    FUZZ_CHECK(doc.error()[0] >= '1' && doc.error()[0] <= '9');
    return 0;
  }
  for (const auto& section : doc->sections()) {
    FUZZ_CHECK(doc->section(section.name) != nullptr);
    for (const auto& entry : section.entries) FUZZ_CHECK(section.get(entry.key) != nullptr);
  }
  return 0;
}
