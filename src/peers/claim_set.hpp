// A set of texts claimed by running tasks (reconnects, acknowledgement
// retries, fetches of one item each), so that one task at a time works on
// each text.
//
// claim() is true when the text was free and is now this caller's, until
// its release(); with `most`, a claim is refused while that many texts are
// held. An ordinary mutex is held only for an insert or a removal; safe
// across threads.
#pragma once
#include <cstddef>
#include <limits>
#include <mutex>
#include <set>
#include <string>

namespace tarnwickfell::peers {

class ClaimSet {
 public:
  bool claim(const std::string& key, std::size_t most = std::numeric_limits<std::size_t>::max()) {
    std::lock_guard g(m_);
    if (keys_.size() >= most) return false;
    return keys_.insert(key).second;
  }
  void release(const std::string& key) {
    std::lock_guard g(m_);
    keys_.erase(key);
  }

 private:
  std::mutex m_;
  std::set<std::string> keys_;
};

}  // namespace tarnwickfell::peers
