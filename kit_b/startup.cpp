// Bringing the kit up before the door's flow and taking it down again, the
// clocks of the caller's time and the small text routines.
#include <algorithm>
#include <limits>

#include "kit_b/kit.h"
#include "pc/bios.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace kit_b {

namespace {

// Node numbers end up in the uint8_t node_number_, so this limit is also the largest value that
// survives the cast in DoorInit.
constexpr int kMaxNode = 255;
constexpr size_t kPathChars = 80;
constexpr uint16_t kFirstInSize = 2148, kFirstOutSize = 4096;
constexpr uint16_t kInSize = 1000, kOutSize = 1000;

}  // namespace

// The result is exactly width characters after the clamp to 0..50: longer text loses its tail,
// shorter text gets trailing blanks. A width of 60 therefore yields 50 characters.
Text PadRight(std::string_view text, int width) {
  width = std::clamp(width, 0, 50);
  std::string s(text.substr(0, std::min(text.size(), size_t(width))));
  s.resize(size_t(width), ' ');
  return s;
}

Text PadLeft(std::string_view text, int width) {
  width = std::clamp(width, 0, 50);
  // Text that is too long keeps its left part here too, so a number wider than its field loses its
  // low digits.
  if (text.size() >= size_t(width)) return text.substr(0, size_t(width));
  return std::string(size_t(width) - text.size(), ' ') + std::string(text);
}

Text UpperStr(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

Text IntStr(int64_t n) { return std::to_string(n); }

// Accepts an optional sign, then decimal digits or '$' with hexadecimal digits. Blanks, an empty
// text, a lone sign or a lone '$' fail. On failure value stays at the 0 set first, whatever it
// held before.
bool StrToInt(std::string_view text, int32_t& value) {
  value = 0;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else {
        return false;
      }
      v = v * 16 + digit;
      // Testing after each digit keeps v far from overflowing 64 bits, however long the text is.
      if (v > 0xFFFFFFFFLL) return false;
    }
    // A hexadecimal literal fills the 32 bits as they stand.
    value = int32_t(uint32_t(v));
    // Negating as unsigned avoids signed overflow for $80000000. "$FFFFFFFF" gives -1, and
    // "-$FFFFFFFF" gives 1.
    if (negative) value = int32_t(0u - uint32_t(value));
    return true;
  }
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // One more than the maximum passes here because the sign is not applied yet: "-2147483648" is
    // valid, while the same digits without the minus are refused after the loop.
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return false;
  value = int32_t(v);
  return true;
}

int32_t StrIntOrZero(std::string_view text) {
  int32_t v = 0;
  return StrToInt(text, v) ? v : 0;
}

Kit::Kit(pc::Machine& m) : m_(m), serial_(m) {}

Kit::~Kit() = default;

std::shared_ptr<Kit> Kit::Start(pc::Machine& m) {
  auto kit = std::make_shared<Kit>(m);
  kit->VideoInit();
  kit->serial_.Init();
  // The lambda holds its own shared_ptr, so the kit outlives the caller's pointer for as long as
  // the exit procedure is registered.
  m.runner().AddExitProc([kit] { kit->EndOfProgram(); });
  return kit;
}

uint32_t Kit::Ticks() { return m_.bios().Ticks(); }

int32_t Kit::ElapsedSeconds(uint32_t ticks) {
  const int32_t difference = int32_t(Ticks() - ticks);
  // The clock runs at about 18.2 ticks a second, so 1820 ticks give 100 seconds. The product is
  // taken in 64 bits since ten times a large difference would not fit in 32.
  return int32_t(int64_t(difference) * 10 / 182);
}

int64_t Kit::TickWhenElapsed(uint32_t ticks, int64_t seconds) {
  // ElapsedSeconds truncates toward zero: n > 0 whole seconds need at least
  // 18.2 n ticks, n <= 0 more than 18.2 (n - 1).
  const int64_t needed = seconds > 0 ? (seconds * 182 + 9) / 10 : 1 - ((1 - seconds) * 182 + 9) / 10;
  return int64_t(ticks) + needed;
}

int32_t Kit::TimeLeft() {
  const int64_t left = int64_t(door_info_.TIMELEFT()) - ElapsedSeconds(start_ticks_);
  return int32_t(std::clamp<int64_t>(left, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool Kit::KitFileExists(std::string_view path) {
  pc::SearchRec found;
  return m_.dos().FindFirst(path, 0, found) == 0;
}

// Does not come back: DoorInit relies on Halt ending the program, as the code after each failed
// check assumes that the check held.
void Kit::StartupError(std::string_view first, std::string_view second) {
  pc::Crt& crt = m_.crt();
  crt.ClrScr();
  crt.WriteLn(kBanner);
  crt.WriteLn(Text(kRuleWidth, '-'));
  crt.SysopLine(first);
  if (!second.empty()) crt.SysopLine(second);
  pc::Halt(0);
}

void Kit::PortOpenFailed() {
  m_.crt().SysopLine(kSquare + Text(" Failed to open port: ") + IntStr(serial_.PortError));
  pc::Halt(0);
}

Text Kit::CapturePath() { return node_config_.CAPTUREPATH() + "\\QZCAP" + IntStr(node_number_) + ".CAP"; }

void Kit::OpenCapture() {
  const Text path = CapturePath();
  capture_.Assign(m_.dos(), path);
  // An existing capture is continued and a missing one created; Append needs a file that is
  // already there.
  pc::IoCheck(KitFileExists(path) ? capture_.Append() : capture_.Rewrite());
}

void Kit::CloseCapture() {
  if (Capturing()) pc::IoCheck(capture_.Close());
}

void Kit::OpenPort() {
  const int com = node_config_.COMPORT();
  // COM ports count from 1, the serial layer's indexes from 0: COM1 is index 0.
  const uint8_t index = uint8_t(com - 1);
  // A COM number the layer does not know stores no override; the open then
  // refuses the index before it touches any port.
  if (com >= 1 && com <= kComCount) {
    serial_.ops.PortSetConfig(serial_, index, uint16_t(StrIntOrZero(node_config_.COMBASE())), node_config_.COMIRQ(),
                              uint8_t(StrIntOrZero(node_config_.COMVECTOR())));
  }
  serial_.ops.PortOpen(serial_, port_, index, kFirstInSize, kFirstOutSize);
  if (!port_ || serial_.PortError != kPortOk) PortOpenFailed();
  // Both options must be off before the close below, so that it neither restores the UART nor
  // drops the lines while the caller is connected.
  PortClearOptions(serial_, port_, RestoreUartOnClose | DropLinesOnClose);
  PortSetDtr(serial_, port_, true);
  PortSetRts(serial_, port_, true);

  serial_.ops.PortClose(serial_, port_);
  serial_.ops.PortOpen(serial_, port_, index, kInSize, kOutSize);
  if (!port_ || serial_.PortError != kPortOk) PortOpenFailed();
  serial_.ops.PortSetLine(serial_, port_, uint32_t(door_info_.PORTSPEED()), kParityNone, 8, 1);
  // The options are cleared again for the reopened port, because DoorShutdown closes this one and
  // the caller's connection has to outlast the door.
  PortClearOptions(serial_, port_, RestoreUartOnClose | DropLinesOnClose);
  PortSetDtr(serial_, port_, true);
  PortSetRts(serial_, port_, true);
}

// Only the first 80 characters of the parameter are read.
int Kit::NodeNumberOf(std::string_view param1) {
  int32_t node = 0;
  const Text text = Text(param1).Copy(1, int(kPathChars));
  return StrToInt(text, node) && node >= 1 && node <= kMaxNode ? int(node) : 0;
}

void Kit::DoorInit() {
  start_ticks_ = Ticks();
  pc::Dos& dos = m_.dos();

  if (dos.ParamCount() < 1) StartupError("Usage  : DOORNAME <Node Number>");
  const int node = NodeNumberOf(dos.ParamStr(1));
  if (node == 0) StartupError(kSquare + Text(" Invalid Node Number!"));
  node_number_ = uint8_t(node);
  const Text n = IntStr(node_number_);

  bbs_path_ = Text(dos.GetEnv("SYSTEM")).Copy(1, int(kPathChars));
  if (bbs_path_.empty()) {
    StartupError(kSquare + Text(" You Must have enviroment SYSTEM set to point to your bbs path!"),
                 kSquare + Text(" Example: SET SYSTEM=C:\\BBS\\"));
  }
  if (bbs_path_[bbs_path_.size() - 1] != '\\') bbs_path_ += "\\";

  const Text config_path = bbs_path_ + "CONFIG." + n;
  if (!KitFileExists(config_path)) StartupError(kSquare + (" File Not Found: " + UpperStr(bbs_path_)) + "CONFIG." + n);
  {
    node_config_ = NodeConfig{};
    const uint8_t mode = dos.FileMode();
    dos.SetFileMode(pc::OpenMode(pc::Access::kReadWrite, pc::Share::kDenyNone));
    pc::File file;
    file.Assign(dos, config_path);
    const int err = file.Reset(uint32_t(NodeConfig::kSize));
    dos.SetFileMode(mode);
    pc::IoCheck(err);
    pc::IoCheck(file.Read(node_config_.bytes()));
    pc::IoCheck(file.Close());
  }

  const Text door_path = node_config_.DOORPATH() + "\\QZDOOR." + n;
  if (!KitFileExists(door_path)) {
    StartupError(kSquare + (" File Not Found: " + UpperStr(node_config_.DOORPATH())) + "\\QZDOOR." + n);
  }
  {
    pc::File file;
    file.Assign(dos, door_path);
    pc::IoCheck(file.Reset(uint32_t(DoorInfo::kSize)));
    pc::IoCheck(file.Read(door_info_.bytes()));
    pc::IoCheck(file.Close());
  }

  if (door_info_.CAPTURE()) OpenCapture();
  if (!door_info_.LOCALONLY()) OpenPort();
  graphics_mode_ = door_info_.GRAPHICS().view() == "ANS" ? "ANS" : "ASC";

  pc::Crt& crt = m_.crt();
  pc::Video& video = m_.video();
  const int x = video.CursorCol() + 1;
  int y = video.CursorRow() + 1;
  screen_bottom_ = crt.WindMaxY();
  crt.Window(1, WindowTop(), 80, screen_bottom_);
  status_ticks_ = idle_ticks_ = Ticks();
  time_warned_ = false;
  running_ = true;

  if (StatusShown()) {
    DrawStatusBar(4);
    DrawStatusBar(1);
    // The first output goes below the bar, also from a cursor that stood on
    // one of its rows.
    y = std::max(y, WindowTop());
    SetCursorPos(x, y);
  } else {
    // Up a row and a line end: the console goes on at column 1 of the row
    // the cursor was on. From row 1 there is no row above, so the cursor
    // stays where the window put it and the line end takes it to row 2.
    crt.GotoXY(x, y - 1);
    crt.WriteLn();
  }
  cursor_x_ = x;
  cursor_y_ = y;
}

void Kit::DoorShutdown() {
  if (shut_down_) return;
  // Set before the work starts, so a call made after a failure partway does not repeat the steps.
  shut_down_ = true;
  if (door_info_.CAPTURE()) CloseCapture();
  // Must precede the write below, which hands the remaining time back in the same file DoorInit
  // read.
  door_info_.set_TIMELEFT(TimeLeft());
  {
    pc::File file;
    file.Assign(m_.dos(), node_config_.DOORPATH() + "\\QZDOOR." + IntStr(node_number_));
    pc::IoCheck(file.Rewrite(uint32_t(DoorInfo::kSize)));
    pc::IoCheck(file.Write(door_info_.bytes()));
    pc::IoCheck(file.Close());
  }
  if (!door_info_.LOCALONLY() && port_) {
    PortWaitDrained(serial_, port_, kDrainTicks);
    serial_.ops.PortClose(serial_, port_);
  }
}

void Kit::EndSession() {
  DoorShutdown();
  pc::Halt(0);
}

// Registered by Start as an exit procedure. The carrier test ends the wait once the caller has
// hung up, when the buffer might never empty. At 300 bit/s with 10 bits a character, 1000 bytes
// take about 33 seconds, against some 5.5 for 100 ticks.
void Kit::EndOfProgram() {
  if (!port_) return;
  // Drains without a time limit while the caller is there: a paced line of
  // 300 bit/s needs more than the shutdown's 100 ticks for a full buffer.
  while (port_->OutCount > 0 && PortCarrier(serial_, port_)) m_.idle().Hint();
}

}  // namespace kit_b
