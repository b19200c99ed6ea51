// The mempool rows kept from an earlier run, judged again against the chain
// as it stands at start-up before anything else reads them.
//
// Abstraction. Every pending row is read in the block selection's order and
// judged as the rows of a block mined at the next height are judged (the
// chain state, the block-wide rules over the rows admitted before it): a row
// that is refused, or that no longer decodes to its stored record, is
// deleted with a line naming its table, id and reason; the rest stay pending,
// a row deferred by an earlier one included (it is valid on its own).
//
// Contract. Run once, before the request server, the sync and the mining
// loop start: nothing saves a block or inserts a row meanwhile. Fails only
// when the mempool cannot be read or the rows cannot be deleted; the rows
// are then left as they are (every mined block judges its rows again).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "store/save_block.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

struct RejudgeOutcome {
  std::size_t kept = 0;
  std::size_t dropped = 0;
};

using RejudgeLog = std::function<void(std::string_view line)>;

store::Result<RejudgeOutcome> rejudge_pending_rows(const VerifyContext& context, store::SaveMempool& mempool,
                                                   std::uint32_t next_height, std::uint32_t now,
                                                   const RejudgeLog& log);

}  // namespace tarnwickfell::verify
