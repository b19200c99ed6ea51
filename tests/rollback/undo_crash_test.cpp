// Undos killed at every step: the start-up recovery leaves exactly the state
// before the undone block's undo or the state after it, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/save_journal.hpp"
#include "undo_fixture.hpp"

namespace tarnwickfell::rollback {
namespace {

using namespace testing;

void kill_undo_at(UndoChain& u, int step, int nth) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = store::Store::open(u.c.dir / "db");  // a fresh environment, as after a restart
    if (!db) ::_exit(2);
    u.ctx.db = *db;
    int calls = 0;
    u.ctx.step_hook = [&](int s) -> std::optional<std::string> {
      if (s == step && ++calls == nth) ::raise(SIGKILL);
      return std::nullopt;
    };
    (void)undo_block(u.ctx, 2, 0);
    ::_exit(3);  // the kill point was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(UndoCrash, KilledUndoIsFinishedOrTakenBackAtStartUp) {
  struct Case {
    int step;
    int nth;
    bool committed;
  };
  const std::vector<Case> cases = {
      {kUndoStepJournal, 1, false},   {kUndoStepEntries, 1, false},  {kUndoStepEntry, 1, false},
      {kUndoStepEntry, 6, false},     {kUndoStepHeight, 1, false},   {kUndoStepCommit, 1, false},
      {kUndoStepCommitted, 1, true},  {kUndoStepBlockFile, 1, true}, {kUndoStepFinish, 1, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << k.step << " call " << k.nth);
    UndoChain u;
    u.prepare();
    const ChainSnapshot before_save = comparable(snapshot(u.c));
    auto block = u.next_block({transfer(kAlice, kBob, 700'000'000, 1'000'000),
                               swap(100, 50'000'000, 1'000'000), transfer(kAlice, kBob, 10, 1'000'000, kToken, 5)});
    ASSERT_TRUE(u.c.save(block, true));
    const ChainSnapshot saved = comparable(snapshot(u.c));

    kill_undo_at(u, k.step, k.nth);
    auto outcome = store::recover_interrupted_save(u.c.db, u.c.ctx.balance_root);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(std::filesystem::exists(store::save_journal_path(u.c.db)));
    if (k.committed) {
      EXPECT_EQ(outcome->kind, store::RecoveryOutcome::Kind::Completed);
      EXPECT_TRUE(outcome->undo);
      EXPECT_EQ(comparable(snapshot(u.c)), before_save);
      continue;
    }
    EXPECT_EQ(outcome->kind, k.step == kUndoStepJournal ? store::RecoveryOutcome::Kind::Clean
                                                        : store::RecoveryOutcome::Kind::TakenBack);
    EXPECT_EQ(comparable(snapshot(u.c)), saved);
    // A second start finds nothing to do; the undo then runs to its end.
    EXPECT_EQ(store::recover_interrupted_save(u.c.db, u.c.ctx.balance_root)->kind, store::RecoveryOutcome::Kind::Clean);
    ASSERT_TRUE(u.undo(2));
    EXPECT_EQ(comparable(snapshot(u.c)), before_save);
  }
}

TEST(UndoCrash, TheNextSaveFinishesAKilledUndoBeforeItBegins) {
  UndoChain u;
  u.prepare();
  const ChainSnapshot before_save = comparable(snapshot(u.c));
  ASSERT_TRUE(u.c.save(u.next_block({transfer(kAlice, kBob, 700'000'000, 1'000'000)}), true));
  kill_undo_at(u, kUndoStepCommitted, 1);
  ASSERT_TRUE(std::filesystem::exists(store::save_journal_path(u.c.db)));
  u.c.headers.pop_back();
  ASSERT_EQ(comparable(snapshot(u.c)).trees, before_save.trees);  // the database part is already undone
  // A competing block 2 saves; its save first removes the undone block's files.
  auto other = u.next_block({transfer(kBob, kAlice, 5, 1'000'000, kVekt, 60)}, 7);
  ASSERT_TRUE(u.c.save(other, true));
  EXPECT_FALSE(std::filesystem::exists(store::save_journal_path(u.c.db)));
  EXPECT_EQ(*store::get_block_height(u.c.db), 2u);
  std::string file = test::read_file(u.c.ctx.blocks.file_of(2));
  EXPECT_EQ(Bytes(file.begin(), file.end()), *chain::block_to_bytes(other));
}

}  // namespace
}  // namespace tarnwickfell::rollback
