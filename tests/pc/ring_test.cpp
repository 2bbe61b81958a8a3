/*
 * Checks the fixed-size byte queue in two ways. The first test runs each random operation on both
 * the ring and a deque, then compares size, free space and the empty and full flags after the
 * step, so a slip shows at the step that caused it. The second places the contents across the end
 * of storage by hand and checks how the front block is cut there.
 */
#include "pc/ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {

// Random pushes, pops and block takes against a deque: order, counts and the
// refused push at full hold across many wraps of the storage.
TEST(Ring, KeepsFifoOrderAcrossWrapsAndRefusesWhenFull) {
  pc::Ring<7> ring;
  std::deque<uint8_t> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    int op = int(rng() % 4);
    if (op <= 1) {
      uint8_t b = uint8_t(rng());
      bool full = model.size() == 7;
      ASSERT_EQ(ring.Push(b), !full) << step;
      if (!full) model.push_back(b);
    } else if (op == 2 && !model.empty()) {
      ASSERT_EQ(ring.Peek(), model.front());
      ASSERT_EQ(ring.Pop(), model.front());
      model.pop_front();
    } else if (op == 3) {
      std::span<const uint8_t> front = ring.FrontSpan();
      ASSERT_LE(front.size(), model.size());
      ASSERT_EQ(front.empty(), model.empty());
      for (size_t i = 0; i < front.size(); ++i) ASSERT_EQ(front[i], model[i]) << step;
      // The range includes both ends, so Drop is also tried with 0 and with the whole block; it is
      // not asked for more than FrontSpan showed.
      size_t take = front.empty() ? 0 : rng() % (front.size() + 1);
      ring.Drop(take);
      model.erase(model.begin(), model.begin() + long(take));
    }
    ASSERT_EQ(ring.Size(), model.size());
    ASSERT_EQ(ring.Free(), 7 - model.size());
    ASSERT_EQ(ring.Empty(), model.empty());
    ASSERT_EQ(ring.Full(), model.size() == 7);
  }
}

TEST(Ring, FrontSpanStopsAtTheWrapAndClearStartsOver) {
  pc::Ring<4> ring;
  for (uint8_t b : {1, 2, 3, 4}) ring.Push(b);
  ring.Drop(3);
  ring.Push(5);
  ring.Push(6);  // storage now holds 5 6 _ 4, oldest first: 4 5 6
  ASSERT_EQ(ring.FrontSpan().size(), 1u);
  EXPECT_EQ(ring.FrontSpan()[0], 4);
  ring.Drop(1);
  ASSERT_EQ(ring.FrontSpan().size(), 2u);
  EXPECT_EQ(ring.FrontSpan()[1], 6);

  // One byte sits past the start here, so four accepted pushes and a front block of 4 show that
  // Clear also rewinds the position.
  ring.Clear();
  EXPECT_TRUE(ring.Empty());
  EXPECT_TRUE(ring.FrontSpan().empty());
  for (uint8_t b : {7, 8, 9, 10}) EXPECT_TRUE(ring.Push(b));
  EXPECT_FALSE(ring.Push(11));
  EXPECT_EQ(ring.FrontSpan().size(), 4u);
  EXPECT_EQ(ring.Pop(), 7);
}

}  // namespace
