// A fixed-capacity byte FIFO: the receive and transmit buffers of the UART,
// the FOSSIL driver and the door kits' serial drivers. It never grows and
// never overwrites: what happens to a byte that finds it full is the owner's
// rule, so Push refuses it and says so.
#pragma once
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

template <size_t N>
class Ring {
  static_assert(N > 0);

 public:
  static constexpr size_t kCapacity = N;

  size_t Size() const { return count_; }
  size_t Free() const { return N - count_; }
  size_t Capacity() const { return N; }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == N; }

  // Appends `b`; false (and `b` dropped) when the ring is full.
  bool Push(uint8_t b) {
    if (count_ == N) return false;
    bytes_[Index(count_)] = b;
    ++count_;
    return true;
  }
  // The oldest byte; the ring must not be empty.
  uint8_t Peek() const {
    assert(count_ > 0);
    return bytes_[head_];
  }
  // Takes the oldest byte; the ring must not be empty.
  uint8_t Pop() {
    uint8_t b = Peek();
    Drop(1);
    return b;
  }
  // The oldest bytes that lie in one piece of storage (all of them unless
  // they wrap), for handing to a write in one call; Drop takes them off.
  std::span<const uint8_t> FrontSpan() const {
    return {bytes_.data() + head_, count_ < N - head_ ? count_ : N - head_};
  }
  // Takes the `n` oldest bytes off; `n` must not exceed Size().
  void Drop(size_t n) {
    assert(n <= count_);
    head_ = Index(n);
    count_ -= n;
  }
  void Clear() { head_ = count_ = 0; }

 private:
  size_t Index(size_t offset) const {
    size_t i = head_ + offset;
    return i >= N ? i - N : i;
  }

  std::array<uint8_t, N> bytes_{};
  size_t head_ = 0, count_ = 0;
};

}  // namespace pc
