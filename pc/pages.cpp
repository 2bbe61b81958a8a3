#include "pc/pages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace pc {

namespace {
std::atomic<bool> g_leave_to_exit{false};
constexpr uintptr_t kPage = 4096;

// Where in the program file the loaded bytes at `addr` come from, or -1 when
// they are not of the program itself (a shared library's) or not from a file.
off_t FileOffsetOf(const void* addr) {
  struct Query {
    uintptr_t addr;
    off_t offset = -1;
  } q{reinterpret_cast<uintptr_t>(addr)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& query = *static_cast<Query*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type != PT_LOAD || query.addr < start || query.addr >= start + ph.p_filesz) continue;
          const bool program = info->dlpi_name == nullptr || info->dlpi_name[0] == 0;
          if (program && !(ph.p_flags & PF_W)) query.offset = off_t(ph.p_offset + (query.addr - start));
          return 1;
        }
        return 0;
      },
      &q);
  return q.offset;
}
}  // namespace

bool Pages::ShareImage(size_t at, const uint8_t* image, size_t bytes) {
  if ((at | bytes | reinterpret_cast<uintptr_t>(image)) % kPage != 0 || at + bytes > size_ || bytes == 0) return false;
  const off_t offset = FileOffsetOf(image);
  if (offset < 0 || FileOffsetOf(image + bytes - 1) != offset + off_t(bytes - 1)) return false;
  if (image_fd_ == -1) {
    image_fd_ = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (image_fd_ < 0) image_fd_ = -2;
  }
  if (image_fd_ < 0) return false;
  void* p = mmap(data_ + at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, image_fd_, offset);
  if (p != MAP_FAILED) return true;
  // A failed fixed mapping may have taken the old pages with it: zeroes again.
  p = mmap(data_ + at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return false;
}

void Pages::LeaveToExit() { g_leave_to_exit = true; }

Pages::Pages(size_t bytes) : size_(bytes) {
  // mmap rejects a zero length; data_ stays null.
  if (bytes == 0) return;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
}

Pages::~Pages() {
  if (g_leave_to_exit) return;
  if (image_fd_ >= 0) close(image_fd_);
  if (data_) munmap(data_, size_);
}

}  // namespace pc
