// Bringing the kit up before the door's flow and taking it down again.
#include <new>

#include "kit_a/kit.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace kit_a {

namespace {

constexpr char kRuleChar = char(196);
constexpr size_t kRuleWidth = 76;
// Must stay within 255, because DoorInit narrows the checked number to uint8_t; the range is also
// spelled out in its error text.
constexpr int kMaxNode = 225;
// With this code and no hangup asked for, DoorClose leaves the caller's line up and prints no
// error line.
constexpr uint8_t kSysopExitCode = 100;

// The node number as a whole decimal number; 0 when the text is none.
int DecimalValue(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size()) return 0;
  int value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so value cannot overflow however long the text is: "70000" reaches
    // 7000, then 70000, and gives 0.
    if (value > 65535) return 0;
  }
  return value;
}

Text Rule() { return Text(kRuleWidth, kRuleChar); }

}  // namespace

int Kit::NodeNumberOf(std::string_view param1) {
  const int node = DecimalValue(param1);
  return node >= 1 && node <= kMaxNode ? node : 0;
}

// Ends the program with exit code 1. DoorInit has no return after its calls, so its later steps
// count on control not coming back here.
void Kit::StartupError(std::string_view message) {
  pc::Crt& crt = m_.crt();
  crt.ClrScr();
  crt.WriteLn(kBanner);
  crt.WriteLn(Rule());
  crt.SysopLine(message);
  pc::Halt(1);
}

// Builds the block first, since the state and the string blocks are reached through it. Sizes come
// from kStringBlocks, so {51, 99} takes 49 * 256 = 12544 bytes, and FreeSession must give back the
// same sizes.
void Kit::AllocateSession() {
  pc::Heap& heap = m_.runner().heap();
  block_ = new (heap.GetMem(sizeof(SessionBlock))) SessionBlock;
  block_->state = new (heap.GetMem(sizeof(SessionState))) SessionState;
  for (size_t i = 0; i < kStringBlocks.size(); ++i) block_->strings[i] = heap.GetMem(kStringBlocks[i].Bytes());
}

void Kit::FreeSession() {
  // Makes a second call, or a call before AllocateSession, do nothing.
  if (!block_) return;
  pc::Heap& heap = m_.runner().heap();
  for (size_t i = 0; i < kStringBlocks.size(); ++i) heap.FreeMem(block_->strings[i], kStringBlocks[i].Bytes());
  block_->state->~SessionState();
  heap.FreeMem(reinterpret_cast<uint8_t*>(block_->state), sizeof(SessionState));
  FreeSavedScreen();
  // The block goes last because the pointers to everything else are in it; block_ is cleared
  // before its memory is returned.
  SessionBlock* block = block_;
  block_ = nullptr;
  block->~SessionBlock();
  heap.FreeMem(reinterpret_cast<uint8_t*>(block), sizeof(SessionBlock));
}

ComSettings Kit::LineSettings() {
  const NodeConfig& c = node_config_;
  // Values are matched by position, so this order must follow the fields of ComSettings. The node
  // configuration has to be loaded first.
  return ComSettings{c.COMMTYPE(), c.COMPORT(), c.BAUD(),          c.PARITY(),         c.DATABITS(),
                     c.STOPBITS(), c.COMIRQ(),  c.COMBASE().str(), c.COMVECTOR().str()};
}

void Kit::DoorInit() {
  ansi_ = AnsiState{};
  pc::Dos& dos = m_.dos();

  korven_ = dos.GetEnv("KORVEN");
  if (korven_.empty()) StartupError(kSquare + Text(" Set enviromentstring (e.g. SET KORVEN=C:\\KORVEN)"));

  const Text param1 = dos.ParamStr(1);
  const int node = NodeNumberOf(param1);
  if (node == 0) StartupError(kSquare + Text(" Nodenumber expected on Commandline [1-225]"));

  if (!KitFileExists(korven_ + "\\CONFIG." + param1))
    StartupError(kSquare + (" " + StripBackslash(korven_)) + "\\CONFIG." + param1 + " does not exist!");

  node_number_ = uint8_t(node);
  quick_start_ = UpperText(dos.ParamStr(2)) == "QUICK";

  AllocateSession();
  LoadNodeConfig();
  LoadDoorInfo();
  if (!quick_start_) LoadStringTable();

  SessionState& s = session();
  s.PAUSEON = 0;
  s.LINECOUNT = 1;
  s.SCREENBOTTOM = node_config_.LINES25() ? 25 : 50;
  s.TIMEWARNED = 0;
  s.NEXTEVENT = EventRecord{"00:00", event_flag::kReset, ""};
  s.LASTEVENT = EventRecord{"xx:xx", 0, ""};
  s.STATUSPAGE = 1;
  s.KEYSOURCE = key_source::kNone;
  s.LASTMINUTE = 0;
  s.FORCEDLOGOFF = 0;
  s.STOPLIST = 0;
  s.CARRIERWATCH = 1;
  s.TIMELIMIT = 1;
  s.BLANKED = 0;
  s.DOORSTAMP = 0;
  s.SKIPFILES = 0;
  s.INFOPAGE = 0;
  if (node_config_.BAUD() == 0) door_info_.set_LOCALONLY(1);
  s.SECONDSLEFT = door_info_.TIMELEFT();
  s.LASTKEYTIME = TimeText();

  comm_.Configure(LineSettings());
  comm_.ComCheckDriver();
  comm_.ComOpen();

  if (door_info_.CAPTURE()) {
    m_.dos().SetFileMode(pc::OpenMode(pc::Access::kReadWrite, pc::Share::kDenyNone));
    OpenCapture(node_number_);
  }

  pc::Crt& crt = m_.crt();
  const int x = crt.WhereX(), y = crt.WhereY();
  DrawStatusBar();
  if (s.SCREENBOTTOM > m_.video().Rows() + 1) {
    s.SCREENBOTTOM = 25;
    node_config_.set_LINES25(1);
    node_config_.set_LINES50(0);
  }
  crt.Window(1, 3, 80, s.SCREENBOTTOM);
  crt.GotoXY(x, y - 2);
}

void Kit::DoorClose(uint8_t code, std::string_view reason, Hangup hangup) {
  // Set before anything else, so that EndOfProgram returns at once if it runs after this point.
  closing_ = true;
  WriteNodeStatus(0, "");

  uint8_t shown_code = code;
  if (node_config_.BAUD() != 0) {
    if (hangup == Hangup::kYes) {
      comm_.ComSend(node_config_.HANGUPTEXT() + "\r\r");
      comm_.ComHangup();
    } else if (code == kSysopExitCode) {
      // Affects only the message; Halt below still gets the original code.
      shown_code = 0;
    } else {
      comm_.ComHangup();
    }
  }

  pc::Crt& crt = m_.crt();
  crt.TextMode(pc::kCO80);
  crt.WriteLn(kClosingBanner);
  crt.WriteLn(Rule());
  crt.WriteLn(kSquare + Text(" Closing Comport."));

  comm_.ComFlush();
  comm_.ComClose();
  if (door_info_.CAPTURE()) CloseCapture();
  // The session state is gone from here on, so nothing below may use session().
  FreeSession();

  if (!reason.empty()) crt.SysopLine(kSquare + (" " + Text(reason)));
  if (shown_code != 0) crt.SysopLine(kSquare + Text(" BBS closed with error: ") + LongText(shown_code));
  pc::Halt(code);
}

void Kit::EndOfProgram() {
  // Shares closing_ with DoorClose, so the port and capture file are not closed again after an
  // orderly close.
  if (closing_) return;
  closing_ = true;
  // This step leaves the exit code alone: a capture file that cannot be
  // closed is let go, and the line is released all the same.
  if (door_info_.CAPTURE() && Capturing()) capture_.Close();
  comm_.ComClose();
}

void Kit::WriteLog(std::string_view text) {
  if (door_info_.LOCALONLY()) return;
  const Text path = node_config_.CAPTUREPATH() + "\\LOG" + LongText(door_info_.NODE()) + ".TXT";
  pc::TextFile log;
  log.Assign(m_.dos(), path);
  // A log that cannot be opened is skipped silently. The file is opened and closed for each entry,
  // so it is not held open between calls.
  if ((KitFileExists(path) ? log.Append() : log.Rewrite()) != 0) return;
  log.WriteLn(TimeText() + "  " + Text(text));
  log.Close();
}

void Kit::OpenCapture(int node) {
  // The existence test and the open name the same file, so an existing
  // capture is always continued, never truncated.
  const Text path = node_config_.CAPTUREPATH() + "\\KORCAP." + LongText(node);
  capture_.Assign(m_.dos(), path);
  pc::IoCheck(KitFileExists(path) ? capture_.Append() : capture_.Rewrite());
}

// Checks the result of the close, unlike EndOfProgram, which calls Close directly and ignores it.
void Kit::CloseCapture() { pc::IoCheck(capture_.Close()); }

}  // namespace kit_a
