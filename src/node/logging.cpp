// The node's log file (numbered rotation, retention, buffered writes flushed
// every second) and the panic hook that records the panic before exiting.
#include "node/logging.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <thread>

#include "config/network_paths.hpp"
#include "config/settings.hpp"

namespace tarnwickfell::node {
namespace fs = std::filesystem;

namespace {

// Log lines come from spdlog into RotatingLogSink, which formats each one into a reused string and
// writes it to the current file through its own stdio buffer. When the file grows past the limit,
// the same call closes it, renames it to the next number, opens a fresh one and deletes the
// oldest. The sink's mutex guards the file, its size and the failure state; helpers that rotate or
// report expect it to be held already. NodeLogger owns the thread that flushes the sink, and its
// destruction stops that thread before the output is removed.
constexpr std::string_view kCurrentInfix = "rCURRENT";
// The target of the log file's own notes (writing resumed after a failure).
constexpr std::string_view kLogFileTarget = "tarnwickfell::node::logging";
constexpr auto kFlushInterval = std::chrono::seconds(1);

// Critical and err both become error; trace and whatever is not listed become trace.
base::LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return base::LogLevel::error;
    case spdlog::level::warn: return base::LogLevel::warn;
    case spdlog::level::info: return base::LogLevel::info;
    case spdlog::level::debug: return base::LogLevel::debug;
    default: return base::LogLevel::trace;
  }
}

std::string errno_text(const std::string& what, const fs::path& p, int err) {
  return what + " " + p.string() + ": " + std::strerror(err);
}

// The number of a rotated file's name, when `name` is one.
std::optional<std::uint64_t> rotated_number(std::string_view name, const RotationPolicy& policy) {
  std::string prefix = policy.base_name + "_r";
  std::string ending = "." + policy.suffix;
  if (!name.starts_with(prefix) || !name.ends_with(ending)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
  // Rotated names are padded to at least five digits, so shorter runs are not ours. Nineteen
  // digits is the upper bound because even 9,999,999,999,999,999,999 fits in 64 bits, so the sum
  // below cannot overflow.
  if (digits.size() < 5 || digits.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

// Appends to `out` without clearing it, which lets sink_it_ put the resume note and the line into
// one string and one write.
void format_log_line(std::string& out, std::chrono::system_clock::time_point when, const base::LogRecord& record) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out += '[';
  out.append(stamp, n);
  out += "] ";
  out += base::log_level_name(record.level);
  out += " [";
  out += record.target;
  out += "] ";
  out += record.message;
  out += '\n';
}

std::string current_log_file_name(const RotationPolicy& policy) {
  return policy.base_name + "_" + std::string(kCurrentInfix) + "." + policy.suffix;
}

// Five digits is a minimum width, not a limit: 7 gives node_r00007.log and 123456 gives
// node_r123456.log under the default policy.
std::string rotated_log_file_name(const RotationPolicy& policy, std::uint64_t number) {
  return fmt::format("{}_r{:05}.{}", policy.base_name, number, policy.suffix);
}

// ---- RotatingLogSink ----

RotatingLogSink::RotatingLogSink(fs::path dir, RotationPolicy policy)
    : dir_(std::move(dir)), policy_(std::move(policy)), buffer_(std::max<std::size_t>(policy_.buffer_bytes, 1)) {}

RotatingLogSink::~RotatingLogSink() {
  // fclose writes out what is still buffered, and it reads buffer_ to do so; the members are
  // destroyed only after this body, so the buffer is still there.
  if (file_) std::fclose(file_);
}

std::expected<std::shared_ptr<RotatingLogSink>, std::string> RotatingLogSink::open(fs::path dir,
                                                                                   RotationPolicy policy) {
  std::shared_ptr<RotatingLogSink> sink(new RotatingLogSink(std::move(dir), std::move(policy)));
  // Declared after `sink`, so on an early return the mutex is unlocked before the sink that holds
  // it is destroyed.
  std::lock_guard lock(sink->mutex_);
  // Must come before open_current, whose "wb" mode would empty the file an earlier run left.
  if (auto moved = sink->move_current_aside(); !moved) return std::unexpected(moved.error());
  if (auto opened = sink->open_current(); !opened) return std::unexpected(opened.error());
  sink->remove_old_rotated();
  return sink;
}

std::expected<void, std::string> RotatingLogSink::open_current() {
  fs::path p = dir_ / current_log_file_name(policy_);
  file_ = std::fopen(p.c_str(), "wb");
  if (!file_) return std::unexpected(errno_text("cannot open", p, errno));
  // setvbuf has to precede any other operation on the stream. The stream uses buffer_ until it is
  // closed, so buffer_ must not be resized while file_ is open.
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  size_ = 0;
  return {};
}

std::vector<std::uint64_t> RotatingLogSink::rotated_numbers() const {
  std::vector<std::uint64_t> numbers;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto n = rotated_number(it->path().filename().native(), policy_)) numbers.push_back(*n);
  }
  // Directory order is unspecified; move_current_aside takes the last number as the highest and
  // remove_old_rotated deletes from the front.
  std::ranges::sort(numbers);
  return numbers;
}

std::expected<void, std::string> RotatingLogSink::move_current_aside() {
  fs::path current = dir_ / current_log_file_name(policy_);
  std::error_code ec;
  if (!fs::exists(current, ec)) return {};
  auto numbers = rotated_numbers();
  // Counts on from the highest number and leaves gaps unfilled, so a higher number means a newer
  // file: with 3 and 7 present the next is 8. The first is 0.
  std::uint64_t next = numbers.empty() ? 0 : numbers.back() + 1;
  fs::path target = dir_ / rotated_log_file_name(policy_, next);
  fs::rename(current, target, ec);
  if (ec) return std::unexpected("cannot rename " + current.string() + " to " + target.string() + ": " + ec.message());
  return {};
}

void RotatingLogSink::remove_old_rotated() {
  auto numbers = rotated_numbers();
  if (numbers.size() <= policy_.keep_rotated) return;
  // Numbers ascend, so the oldest go first: with 12 files and 10 to keep, i = 0 and 1 are removed
  // and 2 + 10 < 12 ends the loop.
  for (std::size_t i = 0; i + policy_.keep_rotated < numbers.size(); ++i) {
    std::error_code ec;
    fs::path old = dir_ / rotated_log_file_name(policy_, numbers[i]);
    // remove gives false without an error when the file is already gone, which needs no report.
    if (!fs::remove(old, ec) && ec) report("cannot remove " + old.string() + ": " + ec.message());
  }
}

// Needs mutex_ held. sink_it_ calls this form because spdlog's base_sink has already locked the
// mutex, and taking it again through rotate() would deadlock.
std::expected<void, std::string> RotatingLogSink::rotate_locked() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  auto moved = move_current_aside();
  // Even when the rename failed, writing goes on (into the same file).
  auto opened = moved ? open_current() : std::expected<void, std::string>{};
  if (!moved) {
    fs::path p = dir_ / current_log_file_name(policy_);
    // Append mode keeps the lines already in the file. size_ is not reset, so if the size caused
    // this rotation, the next line tries the rename again.
    file_ = std::fopen(p.c_str(), "ab");
    if (file_) std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    return moved;
  }
  // file_ is null here, and sink_it_ drops lines until a later rotate() opens a file.
  if (!opened) return opened;
  remove_old_rotated();
  return {};
}

std::expected<void, std::string> RotatingLogSink::rotate() {
  std::lock_guard lock(mutex_);
  return rotate_locked();
}

void RotatingLogSink::report(const std::string& what) {
  // Goes to standard error and not to the log, since the callers hold this sink's mutex.
  std::fprintf(stderr, "log file: %s\n", what.c_str());
}

void RotatingLogSink::note_write_failure(int error) {
  ++missing_;
  // The stream's error flag is sticky; left set, it would make the ferror check in sink_it_ fail
  // every later line.
  std::clearerr(file_);
  if (failing_) return;
  failing_ = true;
  report(std::string("writing failed (") + std::strerror(error) +
         "); the log misses its lines until writing resumes");
}

void RotatingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!file_) return;
  line_.clear();
  const bool resuming = failing_;
  if (resuming) {
    // A line may have been cut by the failure: the note starts on a line of its own.
    line_ += '\n';
    format_log_line(line_, msg.time,
                    base::LogRecord{base::LogLevel::warn, kLogFileTarget,
                                    fmt::format("log writing resumed; {} write(s) failed before this line, the lines "
                                                "they held may be missing or cut",
                                                missing_)});
  }
  format_log_line(line_, msg.time,
                  base::LogRecord{from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                  std::string_view(msg.payload.data(), msg.payload.size())});
  // Cleared so that a stale value is not reported as the cause; if the failure sets none, EIO
  // stands in.
  errno = 0;
  std::size_t written = std::fwrite(line_.data(), 1, line_.size(), file_);
  size_ += written;
  // While writing fails each line is flushed at once, to learn when it works again.
  bool ok = written == line_.size() && !std::ferror(file_);
  // fwrite may only have filled the buffer, so the flush is what proves that the file takes data
  // again. If it fails, the failure is counted and the next line carries a new note.
  if (ok && resuming) ok = std::fflush(file_) == 0;
  if (!ok) {
    note_write_failure(errno != 0 ? errno : EIO);
  } else if (resuming) {
    report(fmt::format("writing resumed after {} failed write(s)", missing_));
    failing_ = false;
    missing_ = 0;
  }
  // Checked after the write, so a line is not split between files: at 9,999,950 bytes a 100-byte
  // line still goes in, and the file is moved aside at 10,000,050.
  if (size_ > policy_.max_file_bytes) {
    if (auto r = rotate_locked(); !r) report(r.error());
  }
}

void RotatingLogSink::flush_() {
  if (file_ && std::fflush(file_) != 0) note_write_failure(errno != 0 ? errno : EIO);
}

// ---- NodeLogger ----

struct NodeLogger::State {
  std::shared_ptr<RotatingLogSink> sink;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread flusher;

  // The flag is set under the mutex so that the flusher cannot miss the wake-up between testing it
  // and going to sleep. The join comes before the members are destroyed, because the thread uses
  // them.
  ~State() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (flusher.joinable()) flusher.join();
    base::remove_log_output();  // flushes
  }
};

NodeLogger::NodeLogger(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header, because deleting through unique_ptr<State> needs the
// complete State.
NodeLogger::NodeLogger(NodeLogger&&) noexcept = default;
NodeLogger& NodeLogger::operator=(NodeLogger&&) noexcept = default;
NodeLogger::~NodeLogger() = default;

// Not to be called on a moved-from NodeLogger, whose state_ is null.
const std::shared_ptr<RotatingLogSink>& NodeLogger::sink() const { return state_->sink; }

std::expected<NodeLogger, std::string> start_node_logging(const fs::path& log_dir, std::string_view level_spec,
                                                          RotationPolicy policy) {
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec) return std::unexpected("cannot create " + log_dir.string() + ": " + ec.message());
  // Parsed before the sink opens, so a bad level leaves the existing log files unmoved.
  auto filter = base::LogFilter::parse(level_spec);
  if (!filter) return std::unexpected("LOG_LEVEL: " + filter.error());
  auto sink = RotatingLogSink::open(log_dir, std::move(policy));
  if (!sink) return std::unexpected(sink.error());

  auto state = std::make_unique<NodeLogger::State>();
  state->sink = *sink;
  base::install_log_output(state->sink, *filter);
  // The thread keeps the address of the heap-allocated State, which stays the same when the
  // NodeLogger handle is moved.
  NodeLogger::State* s = state.get();
  state->flusher = std::thread([s] {
    std::unique_lock lock(s->mutex);
    while (!s->wake.wait_for(lock, kFlushInterval, [s] { return s->stopping; })) s->sink->flush();
  });
  return NodeLogger(std::move(state));
}

std::optional<NodeLogger> init_node_logging() {
  config::NetworkPaths paths = config::network_paths_and_settings();
  fs::path log_dir = paths.log_dir;
  auto result = [&]() -> std::expected<NodeLogger, std::string> {
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    if (ec) return std::unexpected("cannot create " + log_dir.string() + ": " + ec.message());
    auto settings = config::load_settings();
    if (!settings) return std::unexpected(settings.error());
    return start_node_logging(log_dir, settings->log_level);
  }();
  if (!result) {
    std::fprintf(stderr, "Failed to initialize logging: %s\n", result.error().c_str());
    std::fflush(stderr);
    return std::nullopt;
  }
  return std::move(*result);
}

void node_panic_hook(const base::PanicInfo& info) {
  std::string text = "Application panicked: " + info.description();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  base::log_error(kNodeRuntimeTarget, "{}", text);
  // The record must reach the file before the process ends.
  base::log_flush();
  // Ends the process without running destructors or exit handlers, so the flusher thread is not
  // joined.
  std::_Exit(1);
}

void install_panic_hook() { base::set_panic_hook(node_panic_hook); }

}  // namespace tarnwickfell::node
