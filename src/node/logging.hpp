// The node's logging set-up: a rotating log file in the network's log folder,
// the line format, the flush thread, and the panic hook that logs and exits.
//
// init_node_logging() installs the rotating file as the output of the
// logging facade (base/log.hpp) with the LOG_LEVEL filter, and returns the
// handle that keeps it; dropping the handle flushes and closes the file.
// Lines are buffered in memory and written by a thread every second (or when
// the buffer is full). The current file is node_rCURRENT.log; past
// 10,000,000 bytes it becomes node_rNNNNN.log (next free number) and a new
// current file starts; the 10 newest rotated files are kept. Every run starts
// a fresh current file.
//
// node_panic_hook() prints "Application panicked: " + the panic description on
// standard error, logs the same text at error level, flushes the log file and
// ends the process with exit code 1.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "base/fatal.hpp"
#include "base/log.hpp"

namespace tarnwickfell::node {

inline constexpr std::string_view kNodeRuntimeTarget = "tarnwickfell::startup::node_runtime";
inline constexpr std::string_view kNodeEntryTarget = "tarnwickfell_node";  // records of the entry point

// "[%Y-%m-%d %H:%M:%S] LEVEL [target] message\n", local time.
void format_log_line(std::string& out, std::chrono::system_clock::time_point when, const base::LogRecord& record);

struct RotationPolicy {
  std::string base_name = "node";
  std::string suffix = "log";
  std::uint64_t max_file_bytes = 10'000'000;  // rotate once the current file is larger
  std::size_t keep_rotated = 10;
  std::size_t buffer_bytes = 64 * 1024;
};

// base_name + "_rCURRENT." + suffix, and base_name + "_r" + five-digit number + "." + suffix.
std::string current_log_file_name(const RotationPolicy& policy);
std::string rotated_log_file_name(const RotationPolicy& policy, std::uint64_t number);

// The log file sink: lines in format_log_line's form, numbered rotation and
// retention. Opening moves a current file left by an earlier run aside.
class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static std::expected<std::shared_ptr<RotatingLogSink>, std::string> open(std::filesystem::path dir,
                                                                           RotationPolicy policy = {});
  ~RotatingLogSink() override;

  // Moves the current file to the next free number and starts a new one.
  std::expected<void, std::string> rotate();

  const std::filesystem::path& folder() const { return dir_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  RotatingLogSink(std::filesystem::path dir, RotationPolicy policy);
  std::expected<void, std::string> open_current();
  std::expected<void, std::string> move_current_aside();
  std::expected<void, std::string> rotate_locked();
  void remove_old_rotated();
  std::vector<std::uint64_t> rotated_numbers() const;
  void report(const std::string& what);
  // A write or flush that failed (a full disk): the first of a run is
  // reported on standard error; the failures until writing resumes are counted.
  void note_write_failure(int error);

  std::filesystem::path dir_;
  RotationPolicy policy_;
  std::vector<char> buffer_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::string line_;
  bool failing_ = false;      // since the last failed write, until one succeeds
  std::uint64_t missing_ = 0;  // failed writes and flushes in the current run of failures
};

// Keeps the log output installed and flushes it every second.
class NodeLogger {
 public:
  NodeLogger(NodeLogger&&) noexcept;
  NodeLogger& operator=(NodeLogger&&) noexcept;
  ~NodeLogger();

  const std::shared_ptr<RotatingLogSink>& sink() const;

 private:
  friend std::expected<NodeLogger, std::string> start_node_logging(const std::filesystem::path&, std::string_view,
                                                                   RotationPolicy);
  struct State;
  explicit NodeLogger(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Creates `log_dir`, parses `level_spec`, opens the rotating file and
// installs it as the log output.
std::expected<NodeLogger, std::string> start_node_logging(const std::filesystem::path& log_dir,
                                                          std::string_view level_spec, RotationPolicy policy = {});

// The set-up from the settings (log folder of NetworkPaths, LOG_LEVEL). On a
// failure prints "Failed to initialize logging: " + the error on standard
// error and gives nothing; the node then runs without a log.
std::optional<NodeLogger> init_node_logging();

[[noreturn]] void node_panic_hook(const base::PanicInfo& info);
void install_panic_hook();

}  // namespace tarnwickfell::node
