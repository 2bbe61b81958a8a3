/*
 * Turns how far a program came into test failures reported at the given call site. The failures
 * are non-fatal, so the test goes on after one.
 */
#include "tests/rig/run_check.h"

#include <gtest/gtest.h>

namespace rig {

void ExpectRanToEnd(Reached reached, int code, CallSite where) {
  if (reached == Reached::kStart) {
    ADD_FAILURE_AT(where.file, where.line) << "DoorInit stopped the program with exit code " << code;
  } else if (reached == Reached::kBody) {
    ADD_FAILURE_AT(where.file, where.line)
        << "the program stopped inside the body with exit code " << code << ", before its end";
  }
}

// With a body only kBody passes: kStart means the program stopped too early, kBodyEnd that it did
// not stop.
void ExpectStopped(Reached reached, bool has_body, int code, CallSite where) {
  if (!has_body && reached != Reached::kStart) {
    ADD_FAILURE_AT(where.file, where.line) << "DoorInit did not stop the program";
  } else if (has_body && reached == Reached::kStart) {
    ADD_FAILURE_AT(where.file, where.line)
        << "DoorInit stopped the program with exit code " << code << " before the body";
  } else if (has_body && reached == Reached::kBodyEnd) {
    ADD_FAILURE_AT(where.file, where.line) << "the body returned; it was to stop the program";
  }
}

}  // namespace rig
