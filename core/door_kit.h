// What the fast-logon flow needs from a door kit. The flow knows no kit: each
// program hands it an implementation of this interface over its own kit, and
// the few points where the two programs differ are told by `ProgramVariant`.
#pragma once
#include <string>
#include <string_view>

namespace core {

// How the restore selector "B" is recognised.
enum class RestoreTest {
  kUpperCase,    // UpperCase(selector) == "B"
  kBothLetters,  // selector == "B" or selector == "b"
};

// How a missing parameter 3 or 4 is detected.
enum class MissingParamTest {
  kCount,  // ParamCount() is below the parameter's number
  kEmpty,  // ParamStr(n) is empty
};

// How the answer is compared with "C" and "Y".
enum class AnswerTest {
  kUpperCase,    // upper-cased first, then compared with "C" and "Y"
  kBothLetters,  // compared with "c", "C", "y", "Y"
};

// Wording of the last line of the parameter-3 and parameter-4 error blocks.
enum class ErrorWording {
  kThe,   // "... 2 the orginal file"
  kThen,  // "... 2 then orginal file"
};

// What follows a successful rename of the logon file.
enum class AfterRename {
  kStuffKeys,  // "N" and carriage return go into the BIOS keyboard buffer
  kNothing,
};

struct ProgramVariant {
  RestoreTest restore_test;
  MissingParamTest missing_param_test;
  AnswerTest answer_test;
  ErrorWording error_wording;
  AfterRename after_rename;
};

constexpr ProgramVariant kHopkor{RestoreTest::kUpperCase, MissingParamTest::kCount, AnswerTest::kUpperCase,
                                 ErrorWording::kThe, AfterRename::kStuffKeys};
constexpr ProgramVariant kHopqz{RestoreTest::kBothLetters, MissingParamTest::kEmpty, AnswerTest::kBothLetters,
                                ErrorWording::kThen, AfterRename::kNothing};

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class DoorKit {
 public:
  virtual ~DoorKit() = default;

  virtual const ProgramVariant& variant() const = 0;

  // Output to the caller and the local screen, X-codes translated.
  virtual void DoorWrite(std::string_view text) = 0;
  virtual void DoorWriteLn(std::string_view text) = 0;
  // Untranslated, with a line end.
  virtual void DoorWriteRawLn(std::string_view text) = 0;
  // The kit's pause prompt; returns after the key that ends it.
  virtual void DoorPause() = 0;
  // The caller's answer: one character, or 0 when there is none (a key taken
  // by a sysop hot key, an empty answer line). May end the program itself.
  virtual char ReadAnswer() = 0;

  // One plain line on the local screen only (the door's window).
  virtual void LocalLine(std::string_view text) = 0;

  virtual bool FileExists(std::string_view path) = 0;
  // Stores the characters in the BIOS keyboard buffer, first to last.
  virtual void StuffKeys(std::string_view keys) = 0;
  // The DOS rename; a failure stops the program at once with the DOS error
  // number as exit code, after a run-time error report.
  virtual void Rename(std::string_view from, std::string_view to) = 0;

  virtual int ParamCount() = 0;
  virtual std::string ParamStr(int i) = 0;
  // The DOS time of day (int 21h function 2Ch).
  virtual TimeOfDay GetTime() = 0;
};

}  // namespace core
