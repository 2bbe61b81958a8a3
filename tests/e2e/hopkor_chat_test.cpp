// A sysop chats with a telnet caller: the built HOPKOR with its sysop
// console on a pty and COM1 on a telnet line, a real telnet client as the
// caller; both screens are read back through libvterm.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/caller_screen.h"
#include "tests/rig/fixtures.h"

namespace {

using namespace std::chrono_literals;

bool Shows(const rig::CallerScreen& s, std::string_view text, int rows = 25) {
  for (int r = 0; r < rows; ++r)
    if (s.Find(r, text) >= 0) return true;
  return false;
}

// A pty's output so far, as its terminal shows it.
bool ScreenShows(e2e::PtyProcess& p, std::string_view text, std::chrono::milliseconds timeout = 5000ms) {
  return p.ReadUntil(
      [&](const std::string& out) {
        rig::CallerScreen s;
        s.Feed(out);
        return Shows(s, text);
      },
      timeout);
}

TEST(HopkorChat, SysopAndCallerTypeToEachOtherAndThePromptTakesEnter) {
  rig::TempDir dir;
  rig::KorvenBbs korven;
  korven.config = rig::UartCaller(1, 19200);
  korven.door = {{"LOGONTIME", e2e::ClockNow()}, {"STATUSBAR", int64_t(1)}};
  korven.strings.resize(11);
  korven.strings[9] = "@X0E";
  korven.strings[10] = "@X0B";
  korven.Install(dir);
  dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  // The opening screen puts the chat on a line of its own.
  dir.Write("CHATSTAR.ANS", "\r\nChat with the sysop\r\n\r\n");
  const int port = e2e::FreePort();

  e2e::Spawn how;
  how.argv = {
      HOPGATE_HOPKOR,      "--com", "1=listen:127.0.0.1:" + std::to_string(port), "1", "4", "C:\\BBS\\LOGON.BBS",
      "C:\\BBS\\LOGON.TMP"};
  how.cwd = dir.path().string();
  how.env = {"KORVEN=C:\\KORVEN", "TERM=xterm-256color"};
  e2e::PtyProcess door(how);
  ASSERT_TRUE(e2e::WaitForListener(port));
  e2e::Spawn telnet;
  telnet.argv = {"telnet", "-8", "127.0.0.1", std::to_string(port)};
  e2e::PtyProcess caller(telnet);

  ASSERT_TRUE(ScreenShows(caller, "fAST lOGIN [y/N]?")) << caller.output();
  ASSERT_TRUE(ScreenShows(door, "User:John Caller")) << door.output();

  door.Type("\x1bOP");  // F1
  std::this_thread::sleep_for(200ms);
  door.Type("Hello caller\r");
  EXPECT_TRUE(ScreenShows(caller, "Chat with the sysop"));
  EXPECT_TRUE(ScreenShows(caller, "Hello caller"));
  caller.Type("Hi sysop\x1b\r");  // the caller's ESC does not end the chat
  EXPECT_TRUE(ScreenShows(door, "Hi sysop"));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(door.Wait(0ms).has_value());

  door.Type("\x1b");  // the sysop's ESC ends it; the prompt takes Enter, no answer
  EXPECT_EQ(door.Wait(5000ms), 0);
  EXPECT_TRUE(dir.Exists("BBS/LOGON.BBS"));
  rig::CallerScreen seen;
  seen.Feed(caller.output());
  EXPECT_FALSE(Shows(seen, "User:")) << "the status bar reached the caller";
  const std::string log = dir.Read("KORVEN/LOGS/LOG1.TXT");
  EXPECT_NE(log.find("Sysop started linechat."), std::string::npos);
  EXPECT_NE(log.find("Sysop ended linechat."), std::string::npos);
}

}  // namespace
