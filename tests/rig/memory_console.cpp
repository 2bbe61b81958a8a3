/*
 * Pressed keys wait in keys_ until Pump moves them, oldest first, into the keyboard buffer while
 * it has room.
 */
#include "tests/rig/memory_console.h"

#include <string_view>

#include "pc/keyboard.h"

namespace rig {

void MemoryConsole::Pump(pc::Keyboard& kb) {
  while (!keys_.empty() && !kb.Full()) {
    kb.Store(keys_.front());
    keys_.pop_front();
  }
}

void MemoryConsole::Type(std::string_view text) {
  for (char c : text) Press(uint16_t(uint8_t(c)));
}

}  // namespace rig
