// Bytes that hold a secret (a private key, a wallet key): the memory is
// overwritten with zeros over its whole allocation before it is released.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwickfell::base {

void secure_zero(void* data, std::size_t size);

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    secure_zero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A string that wipes its buffer when it goes: the heap buffer through the
// allocator, and the inline buffer of a short text (which no allocator sees)
// in the destructor.
class SecretString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  SecretString() = default;
  SecretString(const Base& other) : Base(other) {}
  SecretString(Base&& other) : Base(std::move(other)) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : Base(std::move(other)) { other.wipe(); }
  SecretString& operator=(const SecretString&) = default;
  SecretString& operator=(SecretString&& other) noexcept {
    if (this == &other) return *this;
    wipe();
    Base::operator=(std::move(other));
    other.wipe();
    return *this;
  }
  ~SecretString() { wipe(); }

 private:
  // Zeroes the current buffer over its whole capacity (a moved-from string
  // keeps its inline bytes otherwise).
  void wipe() noexcept { secure_zero(Base::data(), Base::capacity() + 1); }
};

}  // namespace tarnwickfell::base
