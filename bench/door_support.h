// What the door benchmarks share: a count of heap allocations (this header
// replaces operator new and delete, so include it from one source file of a
// benchmark program only) and the writing of a sample BBS's files.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string_view>

namespace bench {

inline std::atomic<uint64_t> g_allocations{0};

// Heap allocations made by the program so far.
inline uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }

inline void WriteFile(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A record's bytes as they go into its file.
template <typename Record>
std::string_view Bytes(const Record& r) {
  return {reinterpret_cast<const char*>(r.bytes().data()), r.bytes().size()};
}

}  // namespace bench

void* operator new(size_t n) {
  bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both sides use malloc and free; gcc takes free() of what an operator new
// returned for a mismatch wherever the two are inlined together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
