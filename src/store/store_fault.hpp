// Tells failures of the store's media (LMDB, the file system) from refusals
// of the data: the media's failure paths count on the failing thread.
//
// A save that applies one transaction's effects after another watches the
// count across each transaction: a failure with no media fault in between is
// that transaction's refusal (an overflow, a name taken, a burn beyond the
// supply), one with a fault is the store's and fails the save.
#pragma once
#include <cstdint>

namespace tarnwickfell::store {

// Counts one media failure on this thread; called where the store turns an
// errno, an LMDB code or an injected fault into a failure text.
void note_store_fault();

// Whether a media failure was counted on this thread since construction.
class StoreFaultWatch {
 public:
  StoreFaultWatch();
  bool tripped() const;

 private:
  std::uint64_t start_;
};

}  // namespace tarnwickfell::store
