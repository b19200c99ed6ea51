#include "base/fatal.hpp"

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
          std::_Exit(1);
        });
        panic("bad state");
      },
      testing::ExitedWithCode(1), "Application panicked: panicked at .*:\nbad state");
}

}  // namespace
}  // namespace tarnwickfell::base
