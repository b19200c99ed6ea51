// UTF-8 text: validation, lossy decoding, scalar counting, and the Unicode
// White_Space trimming and full lowercase mapping the tools apply to input.
// Never use the C locale functions (isspace, tolower) on UTF-8 text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::base {

inline constexpr std::string_view kInvalidUtf8Data = "Invalid UTF-8 Data";

// Length of the longest valid prefix of the sequence starting at s[i] (0 when
// s[i] cannot start one); `complete` tells whether it is a whole scalar.
std::size_t utf8_valid_prefix(std::string_view s, std::size_t i, bool& complete);
bool utf8_valid(std::string_view text);
inline bool utf8_valid(ByteView bytes) { return utf8_valid(as_chars(bytes)); }

// Replaces each maximal invalid subpart by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t utf8_scalar_count(std::string_view text);

// The field's bytes as text when valid UTF-8, otherwise "Invalid UTF-8 Data".
std::string utf8_field_to_string(ByteView bytes);

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the scalar at `pos` of valid UTF-8 text and advances `pos`. It never
// reads outside `text`: on invalid or cut-off input it returns U+FFFD and
// passes over the maximal invalid subpart (at least one byte); at or past the
// end it returns U+FFFD and sets `pos` to the end.
char32_t utf8_next(std::string_view text, std::size_t& pos);
void utf8_append(std::string& out, char32_t cp);

bool is_white_space(char32_t cp);
// Removes White_Space characters at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);
// Full Unicode lowercase mapping (one character may become several).
std::string to_lowercase(std::string_view text);

}  // namespace tarnwickfell::base
