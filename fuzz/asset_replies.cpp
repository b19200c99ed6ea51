// Fuzz target of the asset and account lookups' reply readers (balances, token
// and NFT lists and records, loan texts, storage prices, JSON answers) and of
// the address file. The first byte chooses the reader, the rest is the node's
// payload. Every result is a JSON document that reads back; a loan document
// never holds more payments than its text has lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "client/account_input.hpp"
#include "client/asset_replies.hpp"
#include "client/loan_lookup_json.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;
using namespace tarnwickfell::client;

namespace {

void check_result(const Answer& a) {
  if (a.kind != Answer::Kind::Result) return;
  base::json::ParseOptions keep;
  keep.keep_number_text = true;
  FUZZ_CHECK(base::json::parse(a.text, keep).has_value());
}

std::size_t line_count(std::string_view text) {
  std::size_t n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const base::ByteView payload(data + 1, size - 1);
  switch (data[0] % 11) {
    case 0: check_result(balance_sheet_reply(payload)); break;
    case 1: check_result(token_list_reply(payload)); break;
    case 2: check_result(token_record_reply(payload)); break;
    case 3: check_result(nft_list_reply(payload)); break;
    case 4: check_result(nft_record_reply(payload)); break;
    case 5: check_result(loan_reply(payload)); break;
    case 6: check_result(loans_reply(payload)); break;
    case 7: check_result(json_answer_reply(payload)); break;
    case 8: check_result(storage_cost_reply(payload)); break;
    case 9: (void)address_file_text(payload); break;
    case 10: {
      const std::string_view text = base::as_chars(payload);
      const auto document = loan_text_to_json(text);
      FUZZ_CHECK(document.as_object()->find("payments")->as_array()->size() <= line_count(text));
      break;
    }
  }
  return 0;
}
