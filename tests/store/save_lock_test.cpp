// The save lock's count of writes as a reader sees it: settled between
// writes, waited for while one runs, and given up on after the limit.
#include "store/save_lock.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "support/eventually.hpp"

namespace tarnwickfell::store {
namespace {

using namespace std::chrono_literals;

TEST(SaveLock, AReaderSeesEveryWriteAndWaitsOnlyWithinItsLimit) {
  SaveLock lock;
  const std::uint64_t at_rest = lock.settled(0ms);
  EXPECT_TRUE(lock.unchanged_since(at_rest));
  { std::unique_lock write(lock); }
  EXPECT_FALSE(lock.unchanged_since(at_rest)) << "a write that began and ended since is seen";
  const std::uint64_t after_one = lock.settled(0ms);
  EXPECT_EQ(after_one % 2, 0u);

  // A write that runs: a reader waits for its end; one whose limit passes
  // first gets the running count back instead of hanging.
  std::latch begun(1), release(1);
  std::thread writer([&] {
    std::unique_lock write(lock);
    begun.count_down();
    release.wait();
  });
  begun.wait();
  const std::uint64_t given_up = lock.settled(1ms);
  EXPECT_EQ(given_up % 2, 1u);
  EXPECT_EQ(lock.readers_waiting(), 0u);

  std::uint64_t waited = 0;
  std::thread reader([&] { waited = lock.settled(30s); });
  ASSERT_TRUE(test::eventually([&] { return lock.readers_waiting() == 1; }));
  release.count_down();
  reader.join();
  writer.join();
  EXPECT_EQ(waited, after_one + 2);
  EXPECT_EQ(lock.readers_waiting(), 0u);
}

}  // namespace
}  // namespace tarnwickfell::store
