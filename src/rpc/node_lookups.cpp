// Argument reading and dispatch of the node lookup commands.
#include "rpc/node_lookups.hpp"

#include "rpc/lookup_parts.hpp"

#include "rpc/account_lookups.hpp"
#include "rpc/campaign_history.hpp"
#include "rpc/address_history.hpp"
#include "rpc/server.hpp"
#include "store/block_file.hpp"
#include "rpc/token_lookups.hpp"
#include "rpc/nft_lookups.hpp"
#include "rpc/loan_lookups.hpp"
#include "base/utf8.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace parts;

using protocol::CommandCode;

// Declares `var` in the enclosing scope and leaves the coroutine with the read's error if it
// failed, so later lines can use `*var` directly. It expands to two statements, so it can't be the
// body of an unbraced `if`, and each case that uses it needs its own braces.
#define TW_READ(var, expr)                                  \
  auto var = co_await (expr);                               \
  if (!var) co_return std::unexpected(std::move(var.error()))

}  // namespace

// Must agree with the switch in node_lookup: a code accepted here without a case there would get a
// reply with an empty payload.
bool is_node_lookup(std::uint8_t c) { return (c >= 22 && c <= 25) || c == 32 || c == 33 || c == 35 || c == 36 || c == 37 || c == 49 || c == 52 || c == 53 || c == 44 || c == 46 || c == 47 || c == 48; }

asio::awaitable<protocol::ReadResult<NodeLookupAnswer>> node_lookup(RpcContext& ctx, protocol::PeerStream& stream,
                                                                    std::uint8_t command, const BlockingRunner& run) {
  // The request id precedes the arguments of every command and goes back in the answer. Arguments
  // must be read in exactly the order they are sent, since the stream has no field markers to
  // recover by.
  TW_READ(id, protocol::read_request_id(stream));
  NodeLookupAnswer answer{*id, {}, false};
  const LookupContext& lc = ctx.lookups;
  // May be null. The commands that need it check inside their lookup, after their arguments were
  // read, so the stream stays in step and the client gets an error text.
  const chain::ChainStateTrees* trees = ctx.trees;
  auto no_trees = [] { return text("error: Wallet registry is not available"); };
  switch (static_cast<CommandCode>(command)) {
    case CommandCode::address_coin_lookup: {
      TW_READ(coin, protocol::read_bytes(stream, 15));
      TW_READ(address, protocol::read_short_address(stream));
      // The lambdas capture by reference. This works because the arguments live in the coroutine
      // frame, which stays suspended here until the lookup has finished.
      answer.payload = co_await run([&] {
        return trees ? address_coin_lookup(lc.chain, *trees, *coin, *address) : no_trees();
      });
      break;
    }
    case CommandCode::address_complete_balance_sheet: {
      TW_READ(address, protocol::read_short_address(stream));
      answer.payload = co_await run([&] {
        return trees ? address_complete_balance_sheet(lc.chain, *trees, *address) : no_trees();
      });
      break;
    }
    case CommandCode::validate_address: {
      TW_READ(address, protocol::read_short_address(stream));
      answer.payload = co_await run([&] { return trees ? validate_address(*trees, *address) : no_trees(); });
      break;
    }
    case CommandCode::validate_message: {
      // The message length comes first as 16 bits, so a message holds 0 to 65535 bytes.
      TW_READ(n, protocol::read_u16(stream));
      TW_READ(message, protocol::read_bytes(stream, *n));
      TW_READ(signer, protocol::read_short_address(stream));
      TW_READ(signature, protocol::read_signature(stream));
      answer.payload = co_await run([&] {
        return trees ? validate_message(*trees, *message, *signer, *signature) : no_trees();
      });
      break;
    }
    case CommandCode::address_history: {
      TW_READ(address, protocol::read_short_address_bytes(stream));
      TW_READ(skip, protocol::read_u32(stream));
      TW_READ(limit, protocol::read_u32(stream));
      answer.payload = co_await run([&] { return address_history_page(lc, *address, *skip, *limit); });
      break;
    }
    case CommandCode::latest_address_transactions: {
      TW_READ(address, protocol::read_short_address_bytes(stream));
      TW_READ(limit, protocol::read_u32(stream));
      answer.payload = co_await run([&] {
        return trees ? latest_address_transactions(lc, *trees, *address, *limit) : no_trees();
      });
      break;
    }
    case CommandCode::token_lookup: {
      TW_READ(name, protocol::read_bytes(stream, 15));
      const std::string name_text = base::utf8_field_to_string(*name);
      answer.payload = co_await run([&] { return token_lookup(lc, name_text); });
      break;
    }
    case CommandCode::token_list_details:
      answer.payload = co_await run([&] { return token_list_details(lc); });
      break;
    case CommandCode::nft_list: answer.payload = co_await run([&] { return nft_list(lc); }); break;
    case CommandCode::nft_lookup: {
      TW_READ(name, protocol::read_bytes(stream, 15));
      TW_READ(series, protocol::read_u32(stream));
      const std::string name_text = base::utf8_field_to_string(*name);
      answer.payload = co_await run([&] { return nft_lookup(lc, name_text, *series); });
      break;
    }
    case CommandCode::contract_by_hash: {
      TW_READ(hash, protocol::read_bytes(stream, 32));
      // The clock is read once before the trip to the pool, so time spent waiting there doesn't
      // change the moment the contract is judged by.
      const std::uint32_t now = ctx.clock();
      answer.payload = co_await run([&] { return contract_by_hash(lc, *hash, now); });
      break;
    }
    case CommandCode::contracts_by_address: {
      TW_READ(address, protocol::read_short_address(stream));
      const std::uint32_t now = ctx.clock();
      answer.payload = co_await run([&] { return contracts_of_address(lc, *address, now); });
      break;
    }
    case CommandCode::contract_payments: {
      TW_READ(hash, protocol::read_bytes(stream, 32));
      // Works from the contract hash alone and, unlike the two contract lookups above, takes no
      // time.
      answer.payload = co_await run([&] { return collateral_status(lc, *hash); });
      break;
    }
    // Both storage commands begin with the same three arguments, so they share this reading code
    // and part at the test for 52.
    case CommandCode::storage_lookup_cost:
    case CommandCode::storage_lookup: {
      TW_READ(key, protocol::read_bytes(stream, 32));
      TW_READ(data_key, protocol::read_bytes(stream, 50));
      TW_READ(address, protocol::read_short_address(stream));
      // Stands in when no storage services are configured, so the lookups get a valid reference in
      // either case. It must outlive the awaits below, hence its place in the outer block.
      const StorageLookupServices none;
      const StorageLookupServices& services = ctx.storage ? *ctx.storage : none;
      if (command == 52) {
        answer.payload = co_await run([&] { return storage_lookup_cost(lc.chain.db, services, *key, *data_key, *address); });
        break;
      }
      // From here on only the paid lookup is running; it sends a whole transaction, its kind byte
      // first.
      TW_READ(kind, protocol::read_u8(stream));
      // The kind alone decides how many bytes follow, and 0 means the kind is unknown. That case
      // must leave before the read below, where length - 1 would wrap around or go negative.
      const auto length = store::tx_record_length(*kind);
      if (length == 0) {
        // No body can be read in step: answer and end the connection.
        answer.payload = text(storage_error_json("No such transaction type"));
        answer.close_after = true;
        break;
      }
      // The record length includes the kind byte already read, so a 120-byte record has 119 bytes
      // left.
      TW_READ(body, protocol::read_bytes(stream, length - 1));
      const std::uint32_t now = ctx.clock();
      answer.payload = co_await run([&] {
        return storage_lookup_paid(lc.chain.db, services, *key, *data_key, *address, *kind, *body, now);
      });
      break;
    }
    case CommandCode::marketing_campaign_history: {
      TW_READ(advertiser, protocol::read_short_address_bytes(stream));
      TW_READ(campaign, protocol::read_u64(stream));
      TW_READ(skip, protocol::read_u32(stream));
      TW_READ(limit, protocol::read_u32(stream));
      answer.payload = co_await run([&] { return marketing_campaign_history(lc, *advertiser, *campaign, *skip, *limit); });
      break;
    }
    // Reached by a code that is_node_lookup doesn't list: only the id has been read, and the
    // answer goes back with an empty payload.
    default: break;
  }
  co_return answer;
}

}  // namespace tarnwickfell::rpc
