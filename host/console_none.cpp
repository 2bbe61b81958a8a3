/*
 * Gives the program a console whose two calls do nothing.
 */
#include "host/console_none.h"

namespace host {

void HeadlessConsole::Pump(pc::Keyboard&) {}
void HeadlessConsole::Present(pc::Video&) {}

}  // namespace host
