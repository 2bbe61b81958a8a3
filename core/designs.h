// The nine prompt designs and the advertisement screen: fixed sequences of
// the kit's write operations, with the colour codes in the texts.
#pragma once
#include <array>
#include <string_view>

#include "core/door_kit.h"

namespace core {

constexpr int kDesigns = 9;

// "HOPGATE" in two rows of block letters, the logo of designs 1 to 3.
constexpr std::string_view kLogoRow1 = " |__| .--. |--. .--- .--. ---- |--- ";
constexpr std::string_view kLogoRow2 = " |  | `--' |--' `--| |--|  ||  |___ ";
constexpr size_t kLogoWidth = 36;

// "LOGON", the logo of the advertisement box.
constexpr std::string_view kAdLogoRow1 = "|  .--. .--- .--. |. |";
constexpr std::string_view kAdLogoRow2 = "|_ `--' `--| `--' | '|";
constexpr size_t kAdLogoWidth = 22;

// The three text lines inside the advertisement box.
constexpr std::array<std::string_view, 3> kAdText = {
    "    Say yes at the door and Hopgate skips    ",
    "    the long logon screens: straight on to   ",
    "    your mail. Ask your sysop for Hopgate!   ",
};
constexpr size_t kAdTextWidth = 45;

// Writes design 1..9; the cursor stays where the caller's answer goes.
void ShowDesign(DoorKit& kit, int design);
// Writes the advertisement screen and returns after its pause.
void ShowAdvertisement(DoorKit& kit);

}  // namespace core
