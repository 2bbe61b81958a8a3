#include "pc/runner.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "pc/crt.h"
#include "pc/machine.h"

namespace pc {

// Only the low byte is kept: Halt(256) ends with 0 and Halt(-1) with 255.
void Halt(int code) { throw ProgramEnd{code & 0xFF, false}; }
void RunError(int code) { throw ProgramEnd{code & 0xFF, true}; }

const char* ErrorText(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Invalid file handle";
    case 12: return "Invalid file access code";
    case 15: return "Invalid drive number";
    case 16: return "Cannot remove current directory";
    case 17: return "Cannot rename across drives";
    case 18: return "No more files";
    case 100: return "Disk read error";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Invalid numeric format";
    case 150: return "Disk is write-protected";
    case 151: return "Unknown unit";
    case 152: return "Drive not ready";
    case 153: return "Unknown command";
    case 154: return "CRC error in data";
    case 155: return "Bad drive request structure length";
    case 156: return "Disk seek error";
    case 157: return "Unknown media type";
    case 158: return "Sector not found";
    case 159: return "Printer out of paper";
    case 160: return "Device write fault";
    case 161: return "Device read fault";
    case 162: return "Hardware failure";
    case 200: return "Division by zero";
    case 201: return "Range check error";
    case 202: return "Stack overflow error";
    case 203: return "Heap overflow error";
    case 204: return "Invalid pointer operation";
    default: return "Unknown error";
  }
}

Heap::Heap(size_t bytes) : storage_(Round(bytes)), size_(Round(bytes)) {
  // A heap of size 0 starts with an empty list, so GetMem on it ends in error 203.
  if (size_ != 0) free_.push_back({0, size_});
}

uint8_t* Heap::GetMem(size_t bytes) {
  // At least 8 bytes, so a request for 0 still gets a block of its own; 13 becomes 16. FreeMem
  // must round the same way.
  size_t need = std::max<size_t>(Round(bytes), 8);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->length < need) continue;
    size_t off = it->offset;
    if (it->length > need) {
      // Cutting from the front keeps the list in offset order: 16 bytes taken from {0, 64} leave
      // {16, 48}.
      it->offset += need;
      it->length -= need;
    } else {
      free_.erase(it);
    }
    uint8_t* p = storage_.data() + off;
    // Above the highest block ever handed out the pages are still as the
    // kernel gave them: zero, and untouched until the program uses them.
    if (off < used_top_) std::memset(p, 0, std::min(need, used_top_ - off));
    used_top_ = std::max(used_top_, off + need);
    return p;
  }
  RunError(203);
}

void Heap::FreeMem(uint8_t* block, size_t bytes) {
  if (!block) return;
  size_t off = size_t(block - storage_.data());
  size_t len = std::max<size_t>(Round(bytes), 8);
  // The offset is unsigned, so a pointer below the storage turns into a huge value and fails here
  // too.
  if (off >= size_) RunError(204);
  auto next = std::lower_bound(free_.begin(), free_.end(), off, [](const Block& b, size_t o) { return b.offset < o; });
  if (next != free_.end() && next->offset == off) RunError(204);  // freed twice
  // GetMem never spans two list entries, so neighbours must be merged: with {0, 16} and {32, 32}
  // free, giving back 16 bytes at 16 leaves the single block {0, 64}.
  bool joins_prev = next != free_.begin() && std::prev(next)->offset + std::prev(next)->length == off;
  bool joins_next = next != free_.end() && off + len == next->offset;
  if (joins_prev && joins_next) {
    std::prev(next)->length += len + next->length;
    free_.erase(next);
  } else if (joins_prev) {
    std::prev(next)->length += len;
  } else if (joins_next) {
    next->offset = off;
    next->length += len;
  } else {
    free_.insert(next, {off, len});
  }
}

size_t Heap::MemAvail() const {
  // The sum can exceed what one GetMem can have: with separate blocks of 16 and 32 free it is 48,
  // yet a request for 40 fails.
  size_t sum = 0;
  for (const Block& b : free_) sum += b.length;
  return sum;
}

size_t Heap::MaxAvail() const {
  size_t best = 0;
  for (const Block& b : free_) best = std::max(best, b.length);
  return best;
}

Runner::Runner(Machine& m, size_t heap_bytes) : m_(m), heap_(heap_bytes) {}

int Runner::Run(const std::function<void()>& program) {
  bool error = false, halted = false;
  // Runs one part of the program; a halt in it ends that part and sets the
  // exit code, and so does a device's end held until the part was over.
  auto run_part = [&](const std::function<void()>& part) {
    in_program_ = true;
    try {
      part();
    } catch (const ProgramEnd& end) {
      halted = true;
      exit_code_ = end.code;
      if (end.run_time_error) error = true;
    }
    in_program_ = false;
    if (std::optional<ProgramEnd> end = m_.TakeHeldEnd()) {
      halted = true;
      exit_code_ = end->code;
      if (end->run_time_error) error = true;
    }
  };
  run_part(program);
  if (!halted) exit_code_ = return_code_;
  // The exit chain: each procedure may itself halt, which ends that procedure
  // and sets the exit code; the chain goes on with the next one.
  while (!exit_chain_.empty()) {
    auto proc = std::move(exit_chain_.back());
    exit_chain_.pop_back();
    run_part(proc);
  }
  if (error) Report(exit_code_);
  ended_ = true;
  m_.ProgramEnded();
  return exit_code_;
}

// Run calls this outside its try blocks, so a ProgramEnd raised while writing is dropped here;
// otherwise it would leave Run before ended_ is set.
void Runner::Report(int code) {
  std::string line = "Runtime error " + std::to_string(code) + ": " + ErrorText(code) + ".";
  try {
    // On a line of its own, also when the program left the cursor mid-line.
    if (m_.crt().WhereX() != 1) m_.crt().WriteLn();
    m_.crt().SysopLine(line);
  } catch (const ProgramEnd&) {
  }
}

}  // namespace pc
