// Escaping of control characters in node text before it is printed.
#include "client/terminal_text.hpp"

#include "base/utf8.hpp"

namespace tarnwickfell::client {
namespace {

// Node text is first brought to valid UTF-8, then walked one code point at a time; each is copied
// as it stands or replaced by an escape with two lower-case hex digits.
constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned value) {
  out.push_back(kHexDigits[(value >> 4) & 0xF]);
  out.push_back(kHexDigits[value & 0xF]);
}

}  // namespace

std::string printable_node_text(std::string_view bytes) {
  const std::string text = base::utf8_valid(bytes) ? std::string(bytes) : base::utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = base::utf8_next(text, pos);
    // Line feed and tab count as controls too: 0x0A comes out as the four characters \x0a and
    // breaks no line.
    if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      append_hex_byte(out, static_cast<unsigned>(cp));
    } else if (cp >= 0x80 && cp <= 0x9F) {
      out += "\\u{";
      append_hex_byte(out, static_cast<unsigned>(cp));
      out += "}";
    } else if (cp == U'\\') {
      out += "\\\\";
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

}  // namespace tarnwickfell::client
