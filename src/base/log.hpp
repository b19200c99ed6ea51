// The process-wide logging facade every library writes its diagnostics to:
// records with a level, a target (a module path) and a message text.
//
// Until a program installs an output (the node does at start-up), records go
// nowhere and log calls cost one atomic load. Once installed, a record passes
// when its level is at least as severe as the level its target gets from the
// LogFilter, and then reaches the output's spdlog sink through a logger named
// after the target (so a sink sees the target as the logger name).
// Safe to call from any thread.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace tarnwickfell::base {

// Most severe first; `off` lets nothing pass.
enum class LogLevel : std::uint8_t { off = 0, error, warn, info, debug, trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for off).
std::string_view log_level_name(LogLevel level);

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view message;
};

// Which records pass: a level for every target, and target=level rules for
// the targets that begin with a module path (the longest matching path wins).
class LogFilter {
 public:
  explicit LogFilter(LogLevel all = LogLevel::off) : default_(all) {}

  // "LEVEL" or "LEVEL,path=LEVEL,..." (entries in any order, blanks around
  // entries ignored, level names in any case: off error warn info debug trace).
  // Without a bare level, targets that no rule names get `off`.
  static std::expected<LogFilter, std::string> parse(std::string_view spec);

  LogLevel level_for(std::string_view target) const;
  bool passes(LogLevel level, std::string_view target) const {
    return level != LogLevel::off && level <= level_for(target);
  }

 private:
  LogLevel default_;
  std::vector<std::pair<std::string, LogLevel>> rules_;  // longest path first
};

// Installs the output of the process, replacing any earlier one.
void install_log_output(std::shared_ptr<spdlog::sinks::sink> sink, LogFilter filter);
// Flushes and removes the output; records then go nowhere again.
void remove_log_output();
// Writes what the output buffers to its file.
void log_flush();

bool log_enabled(LogLevel level, std::string_view target);
void log_write(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (log_enabled(level, target)) log_write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::trace, target, format, std::forward<Args>(args)...);
}

}  // namespace tarnwickfell::base
