// account_check: tells whether an address text is a well-formed address of the
// test network (short or vanity form); prints "true" or "false".
#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "client/prompt.hpp"

namespace {

using namespace tarnwickfell;

constexpr std::size_t kVanityNameSize = 20;

bool all_ascii_letters(std::string_view text) {
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A short vanity name ("alice.vekt", " alice .VEKT"): trimmed, lowercased and
// right-aligned behind spaces into the 20-byte name field, then checked again.
bool short_vanity_name_is_valid(std::string_view address) {
  const auto dot = address.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string suffix = ascii_lowercase(base::trim_white_space(address.substr(dot + 1)));
  if (suffix != "vek" && suffix != "vekt") return false;
  const std::string_view name = base::trim_white_space(address.substr(0, dot));
  if (name.empty() || name.size() > kVanityNameSize || !all_ascii_letters(name)) return false;
  const std::string padded = std::string(kVanityNameSize - name.size(), ' ') + ascii_lowercase(name) + "." + suffix;
  return chain::address_is_valid(padded);
}

bool account_check(std::string_view address) {
  return chain::address_is_valid(address) || short_vanity_name_is_valid(address);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    client::print_text(stdout, "Usage: ./account_check <wallet_address>\n");
    return 2;  // refused input, as every tool's usage text
  }
  if (argc == 2 && !base::utf8_valid(std::string_view(argv[1]))) {
    client::print_text(stdout, "false\n");  // no address text at all
    return 0;
  }
  const std::string address = argc == 2 ? std::string(base::trim_white_space(argv[1]))
                                        : client::prompt_visible_line("Please enter the wallet address: ");
  client::print_text(stdout, account_check(address) ? "true\n" : "false\n");
  return 0;
}
