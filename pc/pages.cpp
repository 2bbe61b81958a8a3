/*
 * Maps private anonymous memory for each Pages object and unmaps it on destruction, unless
 * LeaveToExit has set the process-wide flag.
 */
#include "pc/pages.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace pc {

namespace {
std::atomic<bool> g_leave_to_exit{false};
}  // namespace

void Pages::LeaveToExit() { g_leave_to_exit = true; }

Pages::Pages(size_t bytes) : size_(bytes) {
  // mmap rejects a zero length; data_ stays null.
  if (bytes == 0) return;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
}

Pages::~Pages() {
  if (data_ && !g_leave_to_exit) munmap(data_, size_);
}

}  // namespace pc
