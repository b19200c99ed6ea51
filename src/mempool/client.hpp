// The PostgreSQL client of the mempool: one connection served by a thread of
// its own, typed statement parameters, binary result rows and the error value.
//
// A Client owns one libpq connection and one connection thread. Every
// statement is a job on that thread's queue, so callers never run libpq on
// their own (I/O) threads and any number of threads may use one Client at
// once; jobs run one after another in submission order. Statements go out as
// prepared statements with typed binary parameters (prepared once per
// connection, keyed by their text and parameter types); a multi-statement
// batch goes out through the simple-query protocol. While no job runs, the
// thread watches the socket, so a connection that the server ends is noticed
// at once: it writes "Postgres connection error: " and the error to standard
// error, and from then on every statement fails with a closed-connection
// error (the Client is not repaired; the slot replaces it, see slot.hpp).
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace tarnwickfell::mempool {

// The failure of a mempool operation: the client's or the operation's text,
// and whether the connection was found gone (libpq's PQstatus) when it failed.
struct Error {
  std::string text;
  bool connection_closed = false;
};

// The closed-connection test: the client reported its connection as gone, or
// the text names a closed or reset connection or a broken pipe.
bool is_connection_closed_error(const Error& error);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// Where the connection goes. The node fills it from the [Postgres-Testnet]
// section of its settings (host, port, user, password, dbname). A host that
// begins with "/" is a Unix socket directory.
struct ConnectionSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 5432;
  std::string user;
  std::optional<std::string> password;
  std::string dbname;
};

// One typed statement parameter in PostgreSQL's binary form.
struct Param {
  unsigned int type_oid = 0;
  std::string value;  // binary (network order) form
  bool is_null = false;

  static Param text(std::string_view s);
  static Param bytea(base::ByteView b);
  static Param int2(std::int16_t v);
  static Param int4(std::int32_t v);
  static Param int8(std::int64_t v);
  static Param text_array(std::span<const std::string> items);
  static Param text_array(std::span<const std::string_view> items);
  static Param int8_array(std::span<const std::int64_t> items);
  static Param null_of(unsigned int type_oid);
};
using Params = std::vector<Param>;

// The rows of one statement, read in binary form. Column lookups by name give
// nullopt for an absent column; value reads give nullopt for NULL.
class Rows {
 public:
  Rows() = default;
  explicit Rows(PGresult* result);
  std::size_t size() const;
  int column(std::string_view name) const;  // -1 when absent
  bool is_null(std::size_t row, int column) const;
  // int2, int4, int8 and bool columns, widened.
  std::optional<std::int64_t> integer(std::size_t row, int column) const;
  // text, varchar, char and name columns.
  std::optional<std::string> text(std::size_t row, int column) const;
  std::optional<base::Bytes> bytes(std::size_t row, int column) const;
  std::uint64_t affected() const;

 private:
  std::shared_ptr<PGresult> result_;
};

class Client {
 public:
  // Connects without TLS (see README: loopback or Unix socket only).
  // Failure: "Failed to connect to Postgres: " followed by libpq's text.
  static Result<std::shared_ptr<Client>> connect(const ConnectionSettings& settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Blocking forms: the statement runs on the connection thread, the caller
  // waits for its outcome.
  Result<Rows> query(std::string_view sql, Params params = {});
  Result<std::uint64_t> execute(std::string_view sql, Params params = {});
  // Several statements in one text, simple-query protocol, no parameters.
  Result<void> batch(std::string_view sql);

  // Callback form: `done` runs on the connection thread once the statement
  // has ended; it must not block.
  void async_query(std::string sql, Params params, std::function<void(Result<Rows>)> done);

  // True once the connection thread has seen the connection gone.
  bool connection_lost() const;

 private:
  struct Impl;
  explicit Client(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnwickfell::mempool
