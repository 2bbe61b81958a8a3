// The MCI step of the code scanner: keywords between two "@" that insert the
// caller's and the BBS's data, and the ":A"/":B" width codes after them.
#include "kit_a/kit.h"

namespace kit_a {

// No keyword table yet: every "@" and ":" that reaches this step stands for
// itself, which is what the scanner does when nothing is recognised.
bool Kit::MciStep(const Text& /*text*/, ScanState& /*s*/) { return false; }

}  // namespace kit_a
