// Captures the records written through the logging facade during a test, as
// "LEVEL [target] text" lines.
#pragma once
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace tarnwickfell::test {

class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(const std::string& line) {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // A record written by another thread may arrive after the client saw the
  // connection end: look again until it shows or the time is up.
  bool shows(const std::string& line, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!has(line)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto level = msg.level == spdlog::level::err    ? "ERROR"
                       : msg.level == spdlog::level::warn ? "WARN"
                       : msg.level == spdlog::level::info ? "INFO"
                                                          : "OTHER";
    lines_.push_back(std::string(level) + " [" + std::string(msg.logger_name.data(), msg.logger_name.size()) + "] " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Installs a capturing sink for the life of the object.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<CapturingSink>()) {
    base::install_log_output(sink_, base::LogFilter(base::LogLevel::info));
  }
  ~LogCapture() { base::remove_log_output(); }
  CapturingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingSink> sink_;
};

}  // namespace tarnwickfell::test
