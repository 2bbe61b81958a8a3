// Zeroed memory straight from the kernel, for the model's large areas (the
// first megabyte, the program heap): pages the program never touches cost
// nothing, nothing is cleared up front, and giving it back is one unmapping.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

class Pages {
 public:
  // `bytes` of zeroes (none for 0); std::bad_alloc when the host has no room.
  explicit Pages(size_t bytes);
  ~Pages();
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Makes [at, at + bytes) of these pages read as `image` does, copy-on-write:
  // the pages of the program file that hold `image` are mapped in their place,
  // so they are shared by every process of the program until one is written.
  // `at`, `image` and `bytes` are page-aligned and `image` is constant data of
  // the program itself. False where that cannot be done; the range's bytes are
  // then the caller's to write. The program file is opened at the first
  // call and kept for the later ones (a mode set maps the blanks again).
  bool ShareImage(size_t at, const uint8_t* image, size_t bytes);

  // The process ends after this: mappings still standing are left to the
  // kernel, which takes them all back at exit in one go (unmapping each one
  // first costs a system call and a walk of its pages, for nothing).
  static void LeaveToExit();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int image_fd_ = -1;  // the program file; -2 once it could not be opened
};

}  // namespace pc
