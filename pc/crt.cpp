// Placeholder until the text console lands.
#include "pc/crt.h"

#include "pc/machine.h"

namespace pc {

Crt::Crt(Machine& m) : m_(m) {}
void Crt::Window(int, int, int, int) {}
void Crt::GotoXY(int, int) {}
int Crt::WhereX() { return 1; }
int Crt::WhereY() { return 1; }
void Crt::TextColor(int) {}
void Crt::TextBackground(int) {}
void Crt::ClrScr() {}
void Crt::ClrEol() {}
void Crt::TextMode(int) {}
void Crt::Write(char) {}
void Crt::Write(std::string_view) {}
void Crt::WriteLn(std::string_view) {}
bool Crt::KeyPressed() { return false; }
char Crt::ReadKey() { return 0; }
void Crt::Delay(int ms) { m_.Sleep(int64_t(ms) * 1000); }
void Crt::Sound(int) {}
void Crt::NoSound() {}

}  // namespace pc
