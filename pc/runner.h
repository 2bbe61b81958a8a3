// The program runner: how a DOS program ends. Halt and run-time errors unwind
// to Runner::Run (one exception type, caught only there), which runs the exit
// chain last-registered-first, reports a run-time error on the local screen
// and returns the DOS exit code. A program whose main body simply comes to its
// end returns instead, with the code it set by SetReturnCode (0 if none), as
// Halt would give from its outermost frame. Library code never calls
// std::exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/pages.h"

namespace pc {

class Machine;

struct ProgramEnd {
  int code;
  bool run_time_error;
};

[[noreturn]] void Halt(int code);
[[noreturn]] void RunError(int code);
// Stops the program with run-time error `dos_error` unless it is 0 (the {$I+} check).
inline void IoCheck(int dos_error) {
  if (dos_error != 0) RunError(dos_error);
}
// Text of a DOS or run-time error number, for reports.
const char* ErrorText(int code);

// A first-fit heap of fixed size, so free-memory figures are real and
// exhaustion is run-time error 203.
class Heap {
 public:
  explicit Heap(size_t bytes);
  // Zero-filled block of `bytes`; run-time error 203 when it does not fit.
  uint8_t* GetMem(size_t bytes);
  void FreeMem(uint8_t* block, size_t bytes);
  size_t MemAvail() const;  // all free bytes
  size_t MaxAvail() const;  // the largest free block
  size_t Size() const { return size_; }

 private:
  static size_t Round(size_t bytes) { return (bytes + 7) & ~size_t(7); }
  struct Block {
    size_t offset, length;
  };
  // Zeroed by the kernel and not cleared up front: GetMem clears what of a
  // block was handed out before.
  Pages storage_;
  size_t size_;
  size_t used_top_ = 0;      // nothing at or above this offset was ever handed out
  std::vector<Block> free_;  // by offset, coalesced
};

class Runner {
 public:
  Runner(Machine& m, size_t heap_bytes);
  // Runs `program` to its end and returns the exit code.
  int Run(const std::function<void()>& program);
  // Registers an exit procedure; the last registered runs first.
  void AddExitProc(std::function<void()> proc) { exit_chain_.push_back(std::move(proc)); }
  // The exit code of a program that returns from its main body: the end of
  // the body with Halt(code), without unwinding to get there.
  void SetReturnCode(int code) { return_code_ = code & 0xFF; }
  int ExitCode() const { return exit_code_; }
  bool Ended() const { return ended_; }
  // The program's body or one of its exit procedures is running: where a
  // device's end of the program may be thrown.
  bool InProgram() const { return in_program_; }
  Heap& heap() { return heap_; }

 private:
  void Report(int code);
  Machine& m_;
  Heap heap_;
  std::vector<std::function<void()>> exit_chain_;
  int exit_code_ = 0;
  int return_code_ = 0;
  bool ended_ = false;
  bool in_program_ = false;
};

}  // namespace pc
