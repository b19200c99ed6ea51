// The INI dialect of the settings file: sections, entries, quotes, escapes,
// comments at the start of a line only, and errors with line and column.
//
// IniDocument is the parsed file: named sections, each an ordered list of
// entries (every entry kept, in file order). Lookups by key give the first
// entry of that key. A section header met again continues the same section.
// Entries before the first header go to the unnamed section "".
//
// Dialect, line by line:
//   "[name]"          opens section `name` (blanks around the name removed)
//   "key = value"     or "key: value"; blanks around key and value removed, the
//                     value runs to the end of the line (";" and "#" included)
//   ";..." / "#..."   a comment, only when ";" or "#" is the line's first
//                     character; anywhere else opening a token it is an error
//   quotes            a value in "..." or '...' loses the quotes, and the rest
//                     of the line after the closing quote is appended
//   escapes           \0 \a \b \t \r \n, \xHHHH (four hex digits), a backslash
//                     at a line end continues the line, \c gives c
// Errors read "LINE:COLUMN MESSAGE", both counted from 1.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwickfell::config {

inline constexpr std::string_view kIniInlineComment = "doesn't support inline comment";
inline constexpr std::string_view kIniMissingKey = "missing key";
inline constexpr std::string_view kIniBadHexEscape = "unknown character in \\xHH form";

struct IniEntry {
  std::string key;
  std::string value;
};

struct IniSection {
  std::string name;
  std::vector<IniEntry> entries;  // file order, duplicates kept

  // The first entry of `key`, or nullptr.
  const std::string* get(std::string_view key) const;
};

class IniDocument {
 public:
  // The section of that exact name, or nullptr.
  const IniSection* section(std::string_view name) const;
  const std::vector<IniSection>& sections() const { return sections_; }

 private:
  friend class IniParser;
  std::vector<IniSection> sections_;
};

// Parses UTF-8 text (without byte-order mark) in the dialect above.
std::expected<IniDocument, std::string> parse_ini(std::string_view text);

// A value as it is written after "key = " so that parse_ini reads it back
// unchanged: as it is when it holds only printable ASCII other than quotes
// and backslashes and has no blank at either end; otherwise in double quotes
// with backslash, double quote and control characters escaped.
std::string ini_value_text(std::string_view value);

}  // namespace tarnwickfell::config
