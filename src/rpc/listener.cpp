// The request listeners: the primary listener on the configured address,
// the IPv6 client listener beside an IPv4 one, and their accept loops.
#include <asio/experimental/as_tuple.hpp>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/ip/v6_only.hpp>

#include "base/log.hpp"
#include "rpc/server.hpp"

namespace tarnwickfell::rpc {
namespace {

constexpr std::string_view kTarget = "tarnwickfell::rpc::server::start_rpc";
constexpr int kBacklog = 1024;

std::expected<asio::ip::tcp::acceptor, std::string> bind_listener(asio::any_io_executor ex,
                                                                  const asio::ip::tcp::endpoint& at, bool v6only) {
  asio::ip::tcp::acceptor acc(ex);
  std::error_code ec;
  acc.open(at.protocol(), ec);
  if (ec) return std::unexpected(ec.message());
  // Not inherited by child processes.
  ::fcntl(acc.native_handle(), F_SETFD, FD_CLOEXEC);
  acc.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (at.protocol() == asio::ip::tcp::v6()) acc.set_option(asio::ip::v6_only(v6only), ec);
  ec.clear();
  acc.bind(at, ec);
  if (ec) return std::unexpected(ec.message());
  acc.listen(kBacklog, ec);
  if (ec) return std::unexpected(ec.message());
  return acc;
}

asio::awaitable<void> accept_connections(RpcContext& ctx, asio::ip::tcp::acceptor& acceptor) {
  for (;;) {
    // The remote end as accept gives it: the connection never asks the socket.
    asio::ip::tcp::endpoint remote;
    auto [ec, socket] = co_await acceptor.async_accept(remote, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      base::log_error(kTarget, "Error accepting connection: {}", ec.message());
      // Out of descriptors and the like: wait a moment instead of spinning.
      asio::steady_timer pause(acceptor.get_executor(), ctx.limits.accept_backoff);
      auto [wait_ec] = co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      if (wait_ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto stream = protocol::make_shared_stream(std::move(socket), remote);
    stream->set_read_timeout(ctx.limits.field_read_timeout);
    std::weak_ptr<protocol::PeerStream> weak = stream;
    ctx.tasks->spawn([&ctx, stream]() -> asio::awaitable<void> { co_await serve_connection(ctx, stream); },
                     [weak] {
                       if (auto s = weak.lock()) s->shutdown_both();
                     });
  }
}

}  // namespace

std::uint32_t unix_now() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::expected<asio::ip::tcp::endpoint, std::string> parse_listen_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string("Failed to parse server address invalid socket address syntax"));
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  // An IPv6 address needs brackets; an IPv4 address must have none.
  bool ok = !ec && port.size() >= 1 && port.size() <= 5 && (address.is_v6() == bracketed);
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') ok = false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!ok || value > 65535)
    return std::unexpected(std::string("Failed to parse server address invalid socket address syntax"));
  return asio::ip::tcp::endpoint(address, static_cast<std::uint16_t>(value));
}

std::expected<asio::ip::tcp::endpoint, std::string> start_rpc_listeners(RpcContext& ctx,
                                                                        const asio::ip::tcp::endpoint& listen) {
  auto primary = bind_listener(ctx.executor, listen, true);
  if (!primary) {
    base::log_error(kTarget, "Failed to bind to socket: {}", primary.error());
    return std::unexpected("Failed to bind to socket: " + primary.error());
  }
  const auto bound = primary->local_endpoint();
  if (listen.address().is_v4()) {
    auto v6 = bind_listener(ctx.executor, asio::ip::tcp::endpoint(asio::ip::address_v6::any(), bound.port()), true);
    if (!v6) {
      base::log_warn(kTarget, "IPv6 RPC client listener unavailable: {}", v6.error());
    } else {
      auto acc = std::make_shared<asio::ip::tcp::acceptor>(std::move(*v6));
      ctx.tasks->spawn([&ctx, acc]() -> asio::awaitable<void> { co_await accept_connections(ctx, *acc); },
                       [acc] { acc->close(); });
    }
  }
  auto acc = std::make_shared<asio::ip::tcp::acceptor>(std::move(*primary));
  ctx.tasks->spawn([&ctx, acc]() -> asio::awaitable<void> { co_await accept_connections(ctx, *acc); },
                   [acc] { acc->close(); });
  return bound;
}

asio::awaitable<void> serve_connection(RpcContext& ctx, protocol::SharedStream stream) {
  co_await handle_connection(ctx, std::move(stream));
}

}  // namespace tarnwickfell::rpc
