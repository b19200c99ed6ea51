// The per-kind transaction checks: one pure read-only judgement per kind of
// transaction, over the transaction, the chain state and the mempool.
//
// Contract. Each check answers success with an empty text, or failure with
// the one text of the first rule that fails, in the kind's order of rules.
// The caller adds the kind's prefix ("Validation failed for ... transaction: ").
// A check never writes. The same check serves a block under verification and
// a single submitted transaction; the extra inputs say which:
//   block_timestamp  the block's timestamp, or the current UTC time in seconds
//                    for a submission;
//   already_pending  the claim stands unprocessed in this node's mempool
//                    (block dispatch only; false for a submission);
//   count_pending    compare a payment with the mempool's pending payments of
//                    its contract (true for a submission, false in a block);
//   next_height      the chain height plus one, saturating.
// Checks block on store, balance-file and mempool reads: run them off the
// I/O threads (the verification pool).
#pragma once
#include "verify/check_result.hpp"
#include "verify/governance_checks.hpp"
#include "verify/loan_checks.hpp"
#include "verify/nft_checks.hpp"
#include "verify/storage_checks.hpp"
#include "verify/swap_check.hpp"
#include "verify/token_checks.hpp"
#include "verify/transfer_checks.hpp"
#include "verify/vanity_checks.hpp"
#include "verify/verify_context.hpp"
