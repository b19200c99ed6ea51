/*
 * Runs each way of ending the process in a death test's child and matches its exit status and
 * stderr: a panic with the default report, a panic with a hook installed, and a plain user
 * failure.
 */
#include "base/fatal.hpp"
#include "base/user_exit.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::base {
namespace {

TEST(PanicDeathTest, DefaultReportNamesLocationAndMessage) {
  EXPECT_EXIT(panic("boom"), testing::ExitedWithCode(101),
              "panicked at tests/base/fatal_test.cpp:[0-9]+:[0-9]+:\nboom");
}

TEST(PanicDeathTest, HookSeesDescription) {
  EXPECT_EXIT(
      {
        set_panic_hook([](const PanicInfo& info) {
          std::fprintf(stderr, "Application panicked: %s\n", info.description().c_str());
          std::fflush(stderr);
          // The hook ends the process itself, so the status is 1 and not the default report's 101.
          std::_Exit(1);
        });
        panic("bad state");
      },
      testing::ExitedWithCode(1), "Application panicked: panicked at .*:\nbad state");
}

TEST(PanicDeathTest, ExpectedFailureIsItsTextAndStatusOnly) {
  // Whatever hook is installed, a user's failure is no panic: no location, no hook.
  EXPECT_EXIT(
      {
        set_panic_hook([](const PanicInfo&) {
          // If the hook ran, this line would break the anchored match below, and its status 1
          // would differ from the expected 2.
          std::fprintf(stderr, "hook ran\n");
          std::_Exit(1);
        });
        exit_with_message("Please enter a valid fee: not a decimal number", 2);
      },
      testing::ExitedWithCode(2), "^Please enter a valid fee: not a decimal number\n$");
}

}  // namespace
}  // namespace tarnwickfell::base
