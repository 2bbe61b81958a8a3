// The check of how far a door program on the rig came: a program body that
// was to run to its end, or a program that was to stop, in the kit's start-up
// or in the body. A failure is reported at the test's own line.
#pragma once

namespace rig {

// The caller's file and line, taken where a default argument is evaluated
// (std::source_location is not available to every compiler we build with).
struct CallSite {
  const char* file;
  int line;
};

// How far the program came: not past the kit's start-up, into the body, or
// to the body's end.
enum class Reached { kStart, kBody, kBodyEnd };

// Fails the test when the program stopped before the body's end.
void ExpectRanToEnd(Reached reached, int code, CallSite where);
// Fails the test when the program did not stop where it was to: without a
// body in the kit's start-up, with one in the body.
void ExpectStopped(Reached reached, bool has_body, int code, CallSite where);

}  // namespace rig
