// Placeholder until the video model lands.
#include "pc/video.h"

#include "pc/machine.h"

namespace pc {

Video::Video(Machine& m, Adapter adapter) : m_(m), adapter_(adapter) {
  m_.mem().Write8(bda::kSeg, bda::kRows, 24);
  m_.mem().Write8(bda::kSeg, bda::kVideoMode, adapter == Adapter::kMda ? 7 : 3);
}
void Video::Int10(Regs&) {}
void Video::SetMode(int) {}
void Video::SetRows(int) {}
int Video::Mode() const { return 3; }
int Video::Rows() { return m_.mem().Read8(bda::kSeg, bda::kRows) + 1; }
bool Video::Mono() const { return adapter_ == Adapter::kMda; }
uint32_t Video::TextLinear() { return Mono() ? kMonoVideo : kColourVideo; }
uint8_t* Video::Text() { return m_.mem().Raw(TextLinear()); }
int Video::CursorRow() { return 0; }
int Video::CursorCol() { return 0; }
void Video::SetCursor(int, int) {}
uint16_t Video::CursorShape() { return 0x0607; }
bool Video::CursorVisible() { return true; }
bool Video::BlinkEnabled() { return true; }

}  // namespace pc
