// The PostgreSQL client of the mempool: one connection served by a thread of
// its own, typed statement parameters, binary result rows and the error value.
#include "mempool/client.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tarnwickfell::mempool {
namespace {

// Type OIDs of the parameters and columns the mempool uses (pg_type.dat).
constexpr Oid kBoolOid = 16, kByteaOid = 17, kNameOid = 19, kInt8Oid = 20, kInt2Oid = 21,
              kInt4Oid = 23, kTextOid = 25, kBpcharOid = 1042, kVarcharOid = 1043,
              kTextArrayOid = 1009, kInt8ArrayOid = 1016;

void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get_be(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// Binary array form: dimensions, null flag, element type, then per dimension
// its length and lower bound, then each element with its length.
template <class Items, class Put>
std::string array_form(Oid element, const Items& items, Put put_item, std::size_t item_bytes = 0) {
  std::string out;
  out.reserve(20 + item_bytes);  // a block's signatures make megabytes: grown once
  put_be(out, items.empty() ? 0 : 1, 4);
  put_be(out, 0, 4);
  put_be(out, element, 4);
  if (!items.empty()) {
    put_be(out, items.size(), 4);
    put_be(out, 1, 4);
  }
  for (const auto& item : items) put_item(out, item);
  return out;
}

}  // namespace

bool is_connection_closed_error(const Error& error) {
  if (error.connection_closed) return true;
  for (std::string_view marker : {"connection closed", "connection reset", "broken pipe"})
    if (error.text.find(marker) != std::string::npos) return true;
  return false;
}

Param Param::text(std::string_view s) { return {kTextOid, std::string(s), false}; }
Param Param::bytea(base::ByteView b) { return {kByteaOid, std::string(base::as_chars(b)), false}; }
Param Param::int2(std::int16_t v) {
  Param p{kInt2Oid, {}, false};
  put_be(p.value, static_cast<std::uint16_t>(v), 2);
  return p;
}
Param Param::int4(std::int32_t v) {
  Param p{kInt4Oid, {}, false};
  put_be(p.value, static_cast<std::uint32_t>(v), 4);
  return p;
}
Param Param::int8(std::int64_t v) {
  Param p{kInt8Oid, {}, false};
  put_be(p.value, static_cast<std::uint64_t>(v), 8);
  return p;
}
Param Param::text_array(std::span<const std::string> items) {
  std::size_t bytes = 0;
  for (const std::string& s : items) bytes += 4 + s.size();
  return {kTextArrayOid, array_form(kTextOid, items, [](std::string& out, const std::string& s) {
            put_be(out, s.size(), 4);
            out += s;
          }, bytes), false};
}
Param Param::text_array(std::span<const std::string_view> items) {
  std::size_t bytes = 0;
  for (std::string_view s : items) bytes += 4 + s.size();
  return {kTextArrayOid, array_form(kTextOid, items, [](std::string& out, std::string_view s) {
            put_be(out, s.size(), 4);
            out += s;
          }, bytes), false};
}
Param Param::int8_array(std::span<const std::int64_t> items) {
  return {kInt8ArrayOid, array_form(kInt8Oid, items, [](std::string& out, std::int64_t v) {
            put_be(out, 8, 4);
            put_be(out, static_cast<std::uint64_t>(v), 8);
          }), false};
}
Param Param::null_of(unsigned int type_oid) { return {type_oid, {}, true}; }

Rows::Rows(PGresult* result) : result_(result, PQclear) {}

std::size_t Rows::size() const { return result_ ? static_cast<std::size_t>(PQntuples(result_.get())) : 0; }

int Rows::column(std::string_view name) const {
  if (!result_) return -1;
  int n = PQnfields(result_.get());
  for (int i = 0; i < n; ++i)
    if (name == PQfname(result_.get(), i)) return i;
  return -1;
}

bool Rows::is_null(std::size_t row, int column) const {
  return !result_ || column < 0 || column >= PQnfields(result_.get()) || row >= size() ||
         PQgetisnull(result_.get(), static_cast<int>(row), column);
}

std::optional<std::int64_t> Rows::integer(std::size_t row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  const char* p = PQgetvalue(result_.get(), static_cast<int>(row), column);
  int len = PQgetlength(result_.get(), static_cast<int>(row), column);
  switch (PQftype(result_.get(), column)) {
    case kInt8Oid:
      if (len == 8) return static_cast<std::int64_t>(get_be(p, 8));
      break;
    case kInt4Oid:
      if (len == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_be(p, 4)));
      break;
    case kInt2Oid:
      if (len == 2) return static_cast<std::int16_t>(static_cast<std::uint16_t>(get_be(p, 2)));
      break;
    case kBoolOid:
      if (len == 1) return p[0] ? 1 : 0;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> Rows::text(std::size_t row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  Oid t = PQftype(result_.get(), column);
  if (t != kTextOid && t != kVarcharOid && t != kBpcharOid && t != kNameOid) return std::nullopt;
  return std::string(PQgetvalue(result_.get(), static_cast<int>(row), column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), static_cast<int>(row), column)));
}

std::optional<base::Bytes> Rows::bytes(std::size_t row, int column) const {
  if (is_null(row, column) || PQftype(result_.get(), column) != kByteaOid) return std::nullopt;
  auto p = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result_.get(), static_cast<int>(row), column));
  return base::Bytes(p, p + PQgetlength(result_.get(), static_cast<int>(row), column));
}

std::uint64_t Rows::affected() const {
  if (!result_) return 0;
  const char* n = PQcmdTuples(result_.get());
  return (n && *n) ? std::strtoull(n, nullptr, 10) : 0;
}

// Shared by the Client and its thread, so that a Client released on its own
// connection thread (from a callback) can still wind down cleanly.
struct Client::Impl {
  PGconn* conn = nullptr;
  int wake_fd = -1;
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::atomic<bool> lost{false};
  std::unordered_map<std::string, std::string> prepared;  // text and types -> name
  std::thread thread;

  ~Impl() {
    if (conn) PQfinish(conn);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake();
  }

  // The connection's driver: a connection that ends with an error is
  // reported once on standard error (not the log).
  void mark_lost() {
    if (lost.exchange(true)) return;
    std::fprintf(stderr, "Postgres connection error: %s\n", trim_right(PQerrorMessage(conn)).c_str());
  }
  void note_connection_state() {
    if (PQstatus(conn) == CONNECTION_BAD) mark_lost();
  }

  Error error_from(const PGresult* r) {
    std::string text;
    if (r) {
      const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
      const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
      if (primary) text = std::string(severity ? severity : "ERROR") + ": " + primary;
    }
    if (text.empty()) text = trim_right(PQerrorMessage(conn));
    if (text.empty()) text = "connection closed";
    note_connection_state();
    return Error{std::move(text), lost.load()};
  }

  Result<Rows> run(const std::string& sql, const Params& params) {
    if (lost || PQstatus(conn) == CONNECTION_BAD) return std::unexpected(error_from(nullptr));
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    std::string key = sql;
    key.push_back('\0');
    for (const Param& p : params) {
      types.push_back(p.type_oid);
      values.push_back(p.is_null ? nullptr : p.value.data());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(1);
      key += std::to_string(p.type_oid) + ",";
    }
    auto it = prepared.find(key);
    if (it == prepared.end()) {
      std::string name = "tw_stmt_" + std::to_string(prepared.size());
      PGresult* r = PQprepare(conn, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data());
      bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
      if (!ok) {
        Error e = error_from(r);
        PQclear(r);
        return std::unexpected(std::move(e));
      }
      PQclear(r);
      it = prepared.emplace(std::move(key), std::move(name)).first;
    }
    PGresult* r = PQexecPrepared(conn, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                 lengths.data(), formats.data(), 1);
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      Error e = error_from(r);
      PQclear(r);
      return std::unexpected(std::move(e));
    }
    return Rows(r);
  }

  Result<void> run_batch(const std::string& sql) {
    if (lost || PQstatus(conn) == CONNECTION_BAD) return std::unexpected(error_from(nullptr));
    PGresult* r = PQexec(conn, sql.c_str());
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      Error e = error_from(r);
      PQclear(r);
      return std::unexpected(std::move(e));
    }
    PQclear(r);
    return {};
  }

  // Runs queued jobs; while idle, waits on the wake-up counter and on the
  // socket, so that a server that ends the connection is noticed at once.
  void loop() {
    for (;;) {
      std::deque<std::function<void()>> ready;
      {
        std::lock_guard lock(mutex);
        ready.swap(jobs);
        if (ready.empty() && stopping) return;
      }
      if (!ready.empty()) {
        for (auto& job : ready) job();
        continue;
      }
      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {PQsocket(conn), POLLIN, 0}};
      nfds_t n = (lost || fds[1].fd < 0) ? 1 : 2;
      if (::poll(fds, n, -1) < 0) continue;
      if (fds[0].revents) {
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(wake_fd, &count, sizeof count);
      }
      if (n == 2 && fds[1].revents) {
        // An input failure ends the session even before libpq marks it bad.
        if (!PQconsumeInput(conn) || PQstatus(conn) == CONNECTION_BAD) mark_lost();
        while (PGnotify* note = PQnotifies(conn)) PQfreemem(note);
      }
    }
  }
};

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<Client>> Client::connect(const ConnectionSettings& s) {
  std::string port = std::to_string(s.port);
  // Generic plans: the mempool's statements are prepared once and run with
  // ever new parameters; planning the pending-spend sums anew each time
  // costs several times their execution (their partial indexes match the
  // literal `processed = false` of every statement, so generic plans use them).
  std::vector<const char*> keys = {"host", "port", "user", "dbname", "sslmode", "client_encoding", "options"};
  std::vector<const char*> vals = {s.host.c_str(), port.c_str(), s.user.c_str(), s.dbname.c_str(), "disable",
                                   "UTF8", "-c plan_cache_mode=force_generic_plan"};
  if (s.password) {
    keys.push_back("password");
    vals.push_back(s.password->c_str());
  }
  keys.push_back(nullptr);
  vals.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), vals.data(), 0);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    std::string text = conn ? trim_right(PQerrorMessage(conn)) : "out of memory";
    if (conn) PQfinish(conn);
    return fail("Failed to connect to Postgres: " + text);
  }
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  auto impl = std::make_shared<Impl>();
  impl->conn = conn;
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake_fd < 0) return fail("Failed to connect to Postgres: cannot create the wake-up descriptor");
  impl->thread = std::thread([keep = impl] { keep->loop(); });
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::~Client() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  // Released from a callback on the connection thread itself: that thread
  // ends on its own after the current job and frees the connection.
  if (impl_->thread.get_id() == std::this_thread::get_id())
    impl_->thread.detach();
  else
    impl_->thread.join();
}

void Client::async_query(std::string sql, Params params, std::function<void(Result<Rows>)> done) {
  impl_->post([impl = impl_.get(), sql = std::move(sql), params = std::move(params), done = std::move(done)] {
    done(impl->run(sql, params));
  });
}

// The promise belongs to the job, so that the waiting caller may go as soon
// as its future is ready; the statement and parameters it points to live
// until then.
Result<Rows> Client::query(std::string_view sql, Params params) {
  auto promise = std::make_shared<std::promise<Result<Rows>>>();
  auto future = promise->get_future();
  impl_->post([impl = impl_.get(), &sql, &params, promise] { promise->set_value(impl->run(std::string(sql), params)); });
  return future.get();
}

Result<std::uint64_t> Client::execute(std::string_view sql, Params params) {
  auto rows = query(sql, std::move(params));
  if (!rows) return std::unexpected(std::move(rows.error()));
  return rows->affected();
}

Result<void> Client::batch(std::string_view sql) {
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  impl_->post([impl = impl_.get(), &sql, promise] { promise->set_value(impl->run_batch(std::string(sql))); });
  return future.get();
}

bool Client::connection_lost() const { return impl_->lost; }

}  // namespace tarnwickfell::mempool
