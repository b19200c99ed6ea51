// The logging facade over spdlog: the filter, one logger per target sharing
// the installed sink, and the switch that makes records go nowhere.
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace tarnwickfell::base {
namespace {

// Turns a textual filter spec into ordered rules and sends log records that pass it to one shared
// sink. Parsing yields a LogFilter, installing stores it with the sink in a single process-wide
// Output, and each write consults that state before it picks a logger by target. Output's atomic
// flag is a quick first test; sink, filter and logger map are read under its shared lock and
// changed under the exclusive one.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lowercases ASCII letters only, so the locale plays no part; the error quotes the text as it was
// given, not the lowered copy.
std::expected<LogLevel, std::string> parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
      {"off", LogLevel::off},     {"error", LogLevel::error}, {"warn", LogLevel::warn},
      {"info", LogLevel::info},   {"debug", LogLevel::debug}, {"trace", LogLevel::trace}};
  for (auto [name, level] : kNames) {
    if (lower == name) return level;
  }
  return std::unexpected("unknown log level \"" + std::string(text) + "\"");
}

bool valid_target_path(std::string_view path) {
  if (path.empty()) return false;
  return std::ranges::all_of(path, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
  });
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::trace: return spdlog::level::trace;
    case LogLevel::off: break;
  }
  return spdlog::level::off;
}

// Lets the logger map be searched with a string_view without building a std::string; this works
// only together with the transparent std::equal_to<> in the map type.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The installed output. `on` lets log calls skip the lock while nothing is
// installed; the map of per-target loggers grows with the targets in use.
struct Output {
  std::atomic<bool> on{false};
  std::shared_mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink;
  LogFilter filter;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>, StringHash, std::equal_to<>> loggers;
};

Output& output() {
  static Output* o = new Output;  // never destroyed: logging may run during exit
  return *o;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "ERROR";
    case LogLevel::warn: return "WARN";
    case LogLevel::info: return "INFO";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::trace: return "TRACE";
    case LogLevel::off: break;
  }
  return "OFF";
}

// Takes one comma-separated entry per round and skips blank ones, so an empty spec gives a filter
// that passes nothing. With "info,net=debug" the first entry sets the default and the second adds
// a rule.
std::expected<LogFilter, std::string> LogFilter::parse(std::string_view spec) {
  LogFilter f;
  bool have_default = false;
  while (true) {
    std::size_t comma = spec.find(',');
    std::string_view entry = trim_blanks(spec.substr(0, comma));
    if (!entry.empty()) {
      // Splits at the first '=', so "a=b=info" fails with "b=info" as an unknown level.
      std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(entry);
        if (!level) return std::unexpected(level.error());
        if (have_default) return std::unexpected("more than one default level in \"" + std::string(entry) + "\"");
        f.default_ = *level;
        have_default = true;
      } else {
        std::string_view path = trim_blanks(entry.substr(0, eq));
        if (!valid_target_path(path)) return std::unexpected("invalid target \"" + std::string(path) + "\"");
        auto level = parse_level(trim_blanks(entry.substr(eq + 1)));
        if (!level) return std::unexpected(level.error());
        f.rules_.emplace_back(std::string(path), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  // Longest path first, so the first match is the most specific; a path
  // named twice keeps its last level.
  std::ranges::reverse(f.rules_);
  std::ranges::stable_sort(f.rules_, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return f;
}

LogLevel LogFilter::level_for(std::string_view target) const {
  for (const auto& [path, level] : rules_) {
    if (target.starts_with(path)) return level;
  }
  return default_;
}

void install_log_output(std::shared_ptr<spdlog::sinks::sink> sink, LogFilter filter) {
  Output& o = output();
  std::unique_lock lock(o.mutex);
  o.sink = std::move(sink);
  o.filter = std::move(filter);
  // Cached loggers hold the previous sink, so they must go or their targets would keep writing to
  // it.
  o.loggers.clear();
  o.on.store(o.sink != nullptr, std::memory_order_release);
}

void remove_log_output() {
  Output& o = output();
  std::unique_lock lock(o.mutex);
  // Cleared before the flush, so new calls return early instead of waiting for the exclusive lock.
  o.on.store(false, std::memory_order_release);
  if (o.sink) o.sink->flush();
  o.sink.reset();
  o.loggers.clear();
  o.filter = LogFilter();
}

void log_flush() {
  Output& o = output();
  std::shared_lock lock(o.mutex);
  if (o.sink) o.sink->flush();
}

bool log_enabled(LogLevel level, std::string_view target) {
  Output& o = output();
  if (!o.on.load(std::memory_order_acquire)) return false;
  std::shared_lock lock(o.mutex);
  // The sink is tested again because the output may have been removed between the flag's load and
  // the lock.
  return o.sink && o.filter.passes(level, target);
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  Output& o = output();
  if (!o.on.load(std::memory_order_acquire) || level == LogLevel::off) return;
  std::shared_ptr<spdlog::logger> logger;
  {
    std::shared_lock lock(o.mutex);
    if (!o.sink || !o.filter.passes(level, target)) return;
    if (auto it = o.loggers.find(target); it != o.loggers.end()) logger = it->second;
  }
  if (!logger) {
    // The shared lock can't be upgraded, so the state may have changed in between: the sink is
    // checked anew, and try_emplace picks up a logger another thread has just added.
    std::unique_lock lock(o.mutex);
    if (!o.sink) return;
    auto [it, added] = o.loggers.try_emplace(std::string(target));
    if (added) {
      it->second = std::make_shared<spdlog::logger>(std::string(target), o.sink);
      // A new spdlog logger starts at info and would drop debug and trace records that the filter
      // has already let through.
      it->second->set_level(spdlog::level::trace);
    }
    logger = it->second;
  }
  // Runs without the lock; the local shared_ptr keeps the logger and its sink alive even if the
  // map is cleared meanwhile. The message goes in as finished text, so braces in it aren't
  // formatted again.
  logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace tarnwickfell::base
