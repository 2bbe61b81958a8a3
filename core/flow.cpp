/*
 * Turns parameter 2 into a design to show or a restore, then acts on one answer key. A restore
 * renames parameter 4 back to parameter 3 and returns before any prompt; a "Y" answer renames the
 * other way. The kit's variant settings choose the wording, how letters and missing parameters are
 * tested, and whether keys are stuffed after the rename.
 */
#include "core/flow.h"

#include "core/designs.h"

namespace core {

namespace {

constexpr std::string_view kRule = "-------------------------------------------------------------";

void WriteParam2Block(DoorKit& kit) {
  kit.LocalLine("        Parameter (2) Error, check your settings!");
  kit.LocalLine(kRule);
  kit.LocalLine("              Settings for parameter (2):");
  kit.LocalLine(kRule);
  kit.LocalLine("1-5 : Design's");
  kit.LocalLine("R   : Random Designs!");
  kit.LocalLine("B   : After Hopgate use this one, 2 rename temp files back");
  kit.LocalLine(kRule);
}

// The parameter-3 and parameter-4 blocks; `n` is 3 or 4.
void WriteParamBlock(DoorKit& kit, int n) {
  // Works for a single digit only, since n is added to the character '0'.
  const std::string digit(1, char('0' + n));
  kit.LocalLine("        Parameter (" + digit + ") Error, check your settings!");
  kit.LocalLine(kRule);
  kit.LocalLine("              Settings for parameter (" + digit + "):");
  kit.LocalLine(kRule);
  const bool then = kit.variant().error_wording == ErrorWording::kThen;
  const std::string lead = then ? "xxxxxxxxxxxxx : full dir path 2 then " : "xxxxxxxxxxxxx : full dir path 2 the ";
  kit.LocalLine(lead + (n == 3 ? "orginal file" : "temporary file"));
}

bool IsRestoreSelector(const DoorKit& kit, const std::string& selector) {
  if (kit.variant().restore_test == RestoreTest::kUpperCase) return UpperCase(selector) == "B";
  return selector == "B" || selector == "b";
}

// The two tests differ for a parameter that is present but empty: the count accepts it, the text
// test calls it missing.
bool ParamMissing(DoorKit& kit, int n) {
  if (kit.variant().missing_param_test == MissingParamTest::kCount) return kit.ParamCount() < n;
  return kit.ParamStr(n).empty();
}

// True when `answer` is the letter `upper` (an upper-case letter) in either case.
bool AnswerIs(const DoorKit& kit, char answer, char upper) {
  if (kit.variant().answer_test == AnswerTest::kUpperCase) {
    if (answer >= 'a' && answer <= 'z') answer = char(answer - 'a' + 'A');
    return answer == upper;
  }
  return answer == upper || answer == char(upper - 'A' + 'a');
}

// A missing temporary file is a normal end, so a restore with nothing hidden also returns 0.
int RestoreRun(DoorKit& kit) {
  const std::string logon = kit.ParamStr(3), temporary = kit.ParamStr(4);
  if (kit.FileExists(temporary)) {
    kit.Rename(temporary, logon);
    kit.LocalLine("Hopgate, Renaming file(s).");
  } else {
    kit.LocalLine("Hopgate, Nothing 2 do...");
  }
  return 0;
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

int RandomDesign(const TimeOfDay& t) {
  uint32_t seed = uint32_t(t.hour * 256 + t.minute) | (uint32_t(t.second * 256 + t.hundredths) << 16);
  seed = seed * 134775813u + 1u;
  // The high word of the product scales the wrapped 32-bit seed to 0..kDesigns-1. With nine
  // designs, 12:00:00.00 gives seed 3072, stepped to 1714437121; times 9 its high word is 3, so
  // design 4.
  const uint32_t draw = uint32_t((uint64_t(seed) * kDesigns) >> 32);
  return int(draw) + 1;
}

int RunFastLogon(DoorKit& kit) {
  const std::string selector = kit.ParamStr(2);
  int design = 0;
  if (selector.size() == 1 && selector[0] >= '1' && selector[0] <= '5') {
    design = selector[0] - '0';
  } else if (selector == "R" || selector == "r") {
    design = RandomDesign(kit.GetTime());
  } else if (IsRestoreSelector(kit, selector)) {
    return RestoreRun(kit);
  } else {
    // A bad selector doesn't end the run: design stays 0, nothing is drawn, and the answer is
    // still read.
    WriteParam2Block(kit);
  }
  if (design != 0) ShowDesign(kit, design);

  const char answer = kit.ReadAnswer();
  if (AnswerIs(kit, answer, 'C')) {
    ShowAdvertisement(kit);
  } else if (AnswerIs(kit, answer, 'Y')) {
    // Both names are checked before the rename, and only the first missing one is reported.
    for (int n : {3, 4}) {
      if (ParamMissing(kit, n)) {
        WriteParamBlock(kit, n);
        return 1;
      }
    }
    kit.Rename(kit.ParamStr(3), kit.ParamStr(4));
    if (kit.variant().after_rename == AfterRename::kStuffKeys) kit.StuffKeys("N\r");
  }
  kit.DoorWrite("@X07");
  return 0;
}

}  // namespace core
