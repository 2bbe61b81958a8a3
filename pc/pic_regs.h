// The 8259A interrupt controller pair's ports and command words: for the
// model of the chips and for the drivers that send them their ends of
// interrupt.
#pragma once
#include <cstdint>

namespace pc {

namespace pic {
constexpr uint16_t kMasterCommand = 0x20, kMasterData = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0, kSlaveData = 0xA1;
constexpr int kCascadeIrq = 2;  // the master input the slave drives

// Command port writes.
constexpr uint8_t kIcw1 = 0x10;  // bit 4: initialisation word 1
constexpr uint8_t kIcw1NeedIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;      // no cascade: no ICW3
constexpr uint8_t kOcw3 = 0x08;            // bit 3 (bit 4 clear): operation word 3
constexpr uint8_t kOcw3ReadSelect = 0x02;  // bit 0 chooses the register read back
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw3Poll = 0x04;
constexpr uint8_t kOcw2Eoi = 0x20;       // operation word 2: end of interrupt
constexpr uint8_t kOcw2Specific = 0x40;  // with EOI: the level in bits 0-2
constexpr uint8_t kNonSpecificEoi = 0x20;
constexpr uint8_t kSpecificEoi = 0x60;  // + level
constexpr uint8_t kIcw4AutoEoi = 0x02;

// The masks a PC BIOS leaves: timer, keyboard, cascade and floppy open on the
// master; the serial lines (IRQ 3 and 4) masked, so a driver must unmask them.
constexpr uint8_t kBiosMasterMask = 0xB8;
constexpr uint8_t kBiosSlaveMask = 0x9D;
}  // namespace pic

}  // namespace pc
