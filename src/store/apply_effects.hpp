// Applying a block's effects list to the chain state as one unit, with an
// undo journal that takes it back out.
//
// Abstraction. commit_pending_effects applies the effects in list order; each
// leaves one AppliedEffect in the journal. When an effect fails, everything
// applied before it is undone (most recent first) and the effect's own
// failure is returned; the caller keeps a successful journal until the save
// is complete and undoes it with rollback_applied_effects when a later step
// of the save fails.
//
// Contract. An effect that fails leaves nothing of itself behind: a variant
// that makes several changes puts back its earlier ones before it fails,
// including a change it could not journal yet (a storage entry whose
// rollback record failed, an activation vote whose finish could not be
// built). So a commit that fails leaves the trees and balance files as they
// were, as long as the undo writes themselves succeed; an undo failure is
// logged at level error under kPendingEffectsLogTarget.
// Opening a fixed tree creates it when absent (an empty tree reads like an
// absent one); callers that need exact catalogues open them first
// (open_fixed_chain_trees). Runs under the save lock: one commit at a time.
#pragma once
#include <string_view>

#include "store/pending_effects.hpp"
#include "store/undo_journal.hpp"

namespace tarnwickfell::store {

inline constexpr std::string_view kPendingEffectsLogTarget = "tarnwickfell::records::record_chain::pending_effects";

Result<UndoJournal> commit_pending_effects(const PendingEffects& effects, const ChainState& state);
Result<AppliedEffect> apply_pending_effect(const ChainState& state, const PendingEffect& effect);
Result<AppliedEffect> apply_vanity_effect(const Store& db, std::string_view address, std::string_view vanity_address,
                                          std::string_view tx_hash);

}  // namespace tarnwickfell::store
