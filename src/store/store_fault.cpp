// The per-thread count of the store's media failures.
#include "store/store_fault.hpp"

namespace tarnwickfell::store {

namespace {
thread_local std::uint64_t faults = 0;
}  // namespace

void note_store_fault() { ++faults; }

StoreFaultWatch::StoreFaultWatch() : start_(faults) {}

bool StoreFaultWatch::tripped() const { return faults != start_; }

}  // namespace tarnwickfell::store
