// The display adapter of the model PC.
#pragma once

namespace pc {

// kVga: VGA with a colour display (400 scan lines; 25/28/50 rows, 43 after
// selecting 350 lines). kEga: EGA with an enhanced colour display (350 scan
// lines; 25/43 rows). kMda: monochrome display adapter (mode 7 only, 25 rows).
enum class Adapter { kVga, kEga, kMda };

}  // namespace pc
