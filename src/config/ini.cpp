// The settings file's INI dialect: a byte-level parser that keeps every entry
// in file order and reports faults with their line and column.
#include "config/ini.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace tarnwickfell::config {

const std::string* IniSection::get(std::string_view key) const {
  for (const auto& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

const IniSection* IniDocument::section(std::string_view name) const {
  for (const auto& s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

class IniParser {
 public:
  explicit IniParser(std::string_view text) : text_(text) {}

  std::expected<IniDocument, std::string> run() {
    open_section("");
    skip_white_space();
    while (!at_end()) {
      char c = text_[pos_];
      if (c == ';' || c == '#') {
        if (!at_line_start()) return fail(pos_, kIniInlineComment);
        while (!at_end() && text_[pos_] != '\n') ++pos_;
      } else if (c == '[') {
        if (auto r = parse_section(); !r) return std::unexpected(r.error());
      } else if (c == '=' || c == ':') {
        return fail(pos_, kIniMissingKey);
      } else {
        if (auto r = parse_entry(); !r) return std::unexpected(r.error());
      }
      skip_white_space();
    }
    return std::move(doc_);
  }

 private:
  using Step = std::expected<void, std::string>;

  bool at_end() const { return pos_ >= text_.size(); }
  bool at_line_start() const { return pos_ == 0 || text_[pos_ - 1] == '\n'; }
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
  static bool is_line_end(char c) { return c == '\n' || c == '\r'; }

  void skip_white_space() {
    while (!at_end() && (is_blank(text_[pos_]) || is_line_end(text_[pos_]))) ++pos_;
  }

  // "LINE:COLUMN MESSAGE" for the character at byte offset `at`; the column
  // counts characters, not bytes.
  std::unexpected<std::string> fail(std::size_t at, std::string_view message) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      auto b = static_cast<unsigned char>(text_[i]);
      if (b == '\n') {
        ++line;
        column = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++column;
      }
    }
    return std::unexpected(std::to_string(line) + ":" + std::to_string(column) + " " + std::string(message));
  }

  void open_section(std::string name) {
    for (std::size_t i = 0; i < doc_.sections_.size(); ++i) {
      if (doc_.sections_[i].name == name) {
        current_ = i;
        return;
      }
    }
    doc_.sections_.push_back(IniSection{std::move(name), {}});
    current_ = doc_.sections_.size() - 1;
  }

  // At a backslash: appends what the escape stands for and moves past it.
  Step escape(std::string& out) {
    std::size_t start = pos_;
    ++pos_;
    if (at_end()) return {};
    char c = text_[pos_];
    switch (c) {
      case '0': out.push_back('\0'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case '\n': break;  // the line goes on on the next one
      case '\r':
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        break;
      case 'x': {
        if (pos_ + 4 >= text_.size()) return fail(start, kIniBadHexEscape);
        char32_t code = 0;
        for (std::size_t i = 1; i <= 4; ++i) {
          char h = text_[pos_ + i];
          int digit = h >= '0' && h <= '9'   ? h - '0'
                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                             : -1;
          if (digit < 0) return fail(start, kIniBadHexEscape);
          code = code * 16 + static_cast<char32_t>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return fail(start, kIniBadHexEscape);
        base::utf8_append(out, code);
        pos_ += 4;
        break;
      }
      default: {
        // Any other character stands for itself, all of its UTF-8 bytes.
        std::size_t len = 1;
        while (pos_ + len < text_.size() && (static_cast<unsigned char>(text_[pos_ + len]) & 0xC0) == 0x80) ++len;
        out.append(text_.substr(pos_, len));
        pos_ += len - 1;
      }
    }
    ++pos_;
    return {};
  }

  // Reads up to (not including) the first unescaped character for which
  // `stop` holds, or the end of the text.
  template <typename Stop>
  std::expected<std::string, std::string> read_until(Stop stop) {
    std::string out;
    while (!at_end() && !stop(text_[pos_])) {
      if (text_[pos_] == '\\') {
        if (auto r = escape(out); !r) return std::unexpected(r.error());
      } else {
        out.push_back(text_[pos_++]);
      }
    }
    return out;
  }

  Step parse_section() {
    std::size_t start = pos_;
    ++pos_;  // '['
    auto name = read_until([](char c) { return c == ']' || c == '\n'; });
    if (!name) return std::unexpected(name.error());
    if (at_end() || text_[pos_] != ']') return fail(start, "missing \"]\" after section name");
    ++pos_;
    open_section(std::string(base::trim_white_space(*name)));
    return {};
  }

  Step parse_entry() {
    std::size_t start = pos_;
    auto key = read_until([](char c) { return c == '=' || c == ':' || c == '\n'; });
    if (!key) return std::unexpected(key.error());
    if (at_end() || text_[pos_] == '\n') return fail(start, "missing \"=\" or \":\" after key");
    std::string trimmed_key(base::trim_white_space(*key));
    if (trimmed_key.empty()) return fail(start, kIniMissingKey);
    ++pos_;  // '=' or ':'
    while (!at_end() && is_blank(text_[pos_])) ++pos_;

    std::string value;
    auto to_line_end = [](char c) { return is_line_end(c); };
    if (!at_end() && (text_[pos_] == '"' || text_[pos_] == '\'')) {
      std::size_t quote_at = pos_;
      char quote = text_[pos_++];
      auto quoted = read_until([quote](char c) { return c == quote; });
      if (!quoted) return std::unexpected(quoted.error());
      if (at_end()) return fail(quote_at, "missing closing quote");
      ++pos_;
      auto rest = read_until(to_line_end);
      if (!rest) return std::unexpected(rest.error());
      value = *quoted + *rest;
      // Blanks after the value are removed, those inside the quotes kept.
      std::size_t keep = value.size();
      std::size_t quoted_size = quoted->size();
      while (keep > quoted_size && (is_blank(value[keep - 1]))) --keep;
      value.resize(keep);
    } else {
      auto plain = read_until(to_line_end);
      if (!plain) return std::unexpected(plain.error());
      value = std::string(base::trim_white_space(*plain));
    }
    doc_.sections_[current_].entries.push_back(IniEntry{std::move(trimmed_key), std::move(value)});
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  IniDocument doc_;
  std::size_t current_ = 0;
};

std::expected<IniDocument, std::string> parse_ini(std::string_view text) { return IniParser(text).run(); }

std::string ini_value_text(std::string_view value) {
  const bool plain = !value.empty() && value.front() != ' ' && value.back() != ' ' &&
                     std::all_of(value.begin(), value.end(), [](char c) {
                       return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '\'';
                     });
  if (plain) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace tarnwickfell::config
