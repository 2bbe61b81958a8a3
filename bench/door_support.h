// What the door benchmarks share: a count of heap allocations (this header
// replaces operator new and delete, so include it from one source file of a
// benchmark program only), a scratch folder and the writing of a sample
// BBS's files.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "common/records.h"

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

// A scratch folder, removed with everything in it at the end.
struct TempRoot {
  std::filesystem::path root;
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hopgate-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
};

// A Korven node with a caller in ANSI graphics, on COM1 through the kit's
// UART driver at `baud`, or in a local logon (0).
inline void InstallKorven(const std::filesystem::path& root, int baud) {
  common::NodeConfig cfg;
  cfg.set_BOARDNAME("Hopgate Bench BBS");
  cfg.set_SYSTEMPATH("C:\\KORVEN");
  cfg.set_DOORPATH("C:\\KORVEN\\DOORS");
  cfg.set_CAPTUREPATH("C:\\KORVEN\\LOGS");
  cfg.set_COMMTYPE(2);
  cfg.set_COMPORT(1);
  cfg.set_BAUD(baud);
  cfg.set_PARITY('N');
  cfg.set_DATABITS(8);
  cfg.set_STOPBITS(1);
  cfg.set_LINES25(1);
  common::DoorInfo door;
  door.set_USERNAME("Bench Caller");
  door.set_GRAPHICS("ANS");
  door.set_PAGELINES(24);
  door.set_TIMELEFT(3600);
  door.set_NODE(1);
  WriteFile(root / "KORVEN" / "CONFIG.1", Bytes(cfg));
  WriteFile(root / "KORVEN" / "DOORS" / "KORDOOR.1", Bytes(door));
  std::filesystem::create_directories(root / "KORVEN" / "LOGS");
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
