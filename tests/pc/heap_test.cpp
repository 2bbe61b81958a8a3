#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "pc/runner.h"

namespace {

// The run-time error a heap call ends with, or 0.
template <typename F>
int ErrorOf(F f) {
  try {
    f();
  } catch (const pc::ProgramEnd& end) {
    return end.run_time_error ? end.code : -1;
  }
  return 0;
}

TEST(Heap, FirstFitSplitsCoalescesAndHandsOutZeroedBlocks) {
  pc::Heap heap(4096);
  uint8_t* a = heap.GetMem(1000);
  uint8_t* b = heap.GetMem(13);  // rounded up to 16
  uint8_t* c = heap.GetMem(1000);
  EXPECT_EQ(b, a + 1000);
  EXPECT_EQ(c, b + 16);
  EXPECT_EQ(heap.MemAvail(), 4096u - 2016);
  std::memset(a, 0xAA, 1000);
  std::memset(b, 0xBB, 16);

  // Two holes: the first one that fits is taken, also when a later one fits better.
  heap.FreeMem(a, 1000);
  heap.FreeMem(c, 1000);
  EXPECT_EQ(heap.MemAvail(), 4096u - 16);
  EXPECT_EQ(heap.MaxAvail(), 4096u - 2016 + 1000);  // c joined the free end
  uint8_t* d = heap.GetMem(8);
  EXPECT_EQ(d, a);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d[i], 0) << "reused bytes are cleared";

  // Freeing the block between the two holes makes one free heap again.
  heap.FreeMem(d, 8);
  EXPECT_EQ(heap.MemAvail(), 4096u - 16);
  heap.FreeMem(b, 13);
  EXPECT_EQ(heap.MemAvail(), 4096u);
  EXPECT_EQ(heap.MaxAvail(), 4096u);
  uint8_t* all = heap.GetMem(4096);
  EXPECT_EQ(all, a);
  for (int i = 0; i < 1016; ++i) ASSERT_EQ(all[i], 0) << "at " << i;
  EXPECT_EQ(heap.MemAvail(), 0u);
}

TEST(Heap, ExhaustionAndBadFreesAreRunTimeErrors) {
  pc::Heap heap(1024);
  uint8_t* a = heap.GetMem(512);
  uint8_t outside = 0;
  struct Case {
    const char* what;
    std::function<void()> call;
    int error;
  };
  const Case cases[] = {
      {"more than is free", [&] { heap.GetMem(513); }, 203},
      {"what fits", [&] { heap.GetMem(512); }, 0},
      {"nothing left", [&] { heap.GetMem(1); }, 203},
      {"a null block", [&] { heap.FreeMem(nullptr, 16); }, 0},
      {"a block of the heap", [&] { heap.FreeMem(a, 512); }, 0},
      {"the same block again", [&] { heap.FreeMem(a, 512); }, 204},
      {"a block from elsewhere", [&] { heap.FreeMem(&outside, 1); }, 204},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error) << c.what;
  EXPECT_EQ(heap.MemAvail(), 512u);
}

}  // namespace
