// Door kit B, the Quarry/Z door kit: one instance holds all of the kit's
// state (the BBS's records, the serial layer and the open port, the capture
// file, the local screen's cursor and colours, the input state) and offers
// the kit's operations under their own names. They are implemented in:
//   startup.cpp  DoorInit, DoorShutdown, the clocks, the text routines
//   output.cpp   DoorSend and the write operations, X-codes, code words,
//                direct video writes, the local ANSI interpreter
//   input.cpp    DoorPollKey with its watchdogs and hot keys, DoorReadLine,
//                DoorPause
//   status.cpp   the two-line status bar
//   chat.cpp     the sysop's chat
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/ansi_parser.h"
#include "common/records.h"
#include "common/text.h"
#include "kit_b/serial/serial.h"
#include "pc/dos_file.h"

namespace pc {
class Machine;
}

namespace kit_b {

using common::DoorInfo;
using common::NodeConfig;
using common::Text;

// The six cursor flags a poll can set.
struct CursorKeyFlags {
  bool up = false, down = false, left = false, right = false, home = false, end = false;
};

enum class KeySource { kLocal, kCaller };

// The text routines of the kit.
Text PadRight(std::string_view text, int width);
Text PadLeft(std::string_view text, int width);
Text UpperStr(std::string_view text);
Text IntStr(int64_t n);
// An integer literal: optional sign and decimal digits, or "$" and hex
// digits, converted whole into a 32-bit number; false when it does not.
bool StrToInt(std::string_view text, int32_t& value);
int32_t StrIntOrZero(std::string_view text);

class Kit {
 public:
  // The node number parameter 1 names as the start-up reads it, 1..255; 0
  // when it names none.
  static int NodeNumberOf(std::string_view param1);

  static constexpr std::string_view kBanner = "Quarry/Z DoorKit (Uart) v1.0 BETA";
  static constexpr char kSquare = char(254);
  static constexpr size_t kRuleWidth = 75;
  static constexpr int32_t kIdleLimit = 300;
  static constexpr int32_t kTimeWarning = 120;
  static constexpr uint32_t kDrainTicks = 100;

  explicit Kit(pc::Machine& m);
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // The kit as HOPQZ starts it: the video routines, then the serial layer's
  // three modules; the kit's end-of-program step joins the exit chain after
  // the serial layer's, so it runs first: the caller gets all that was
  // queued before the layer closes the port. The chain keeps the kit alive.
  static std::shared_ptr<Kit> Start(pc::Machine& m);

  // --- start-up and shutdown ---
  void VideoInit();
  void DoorInit();
  void DoorShutdown();
  // Every end of the program: waits for the port's output to drain (while
  // the carrier holds) so nothing queued is lost. The door record is left
  // alone and the capture file, which holds every write already, is let go.
  void EndOfProgram();
  int32_t TimeLeft();
  int32_t ElapsedSeconds(uint32_t ticks);
  // The first tick count at which ElapsedSeconds(ticks) reaches `seconds`.
  static int64_t TickWhenElapsed(uint32_t ticks, int64_t seconds);
  uint32_t Ticks();
  bool KitFileExists(std::string_view path);

  // --- output ---
  void DoorSend(std::string_view text);
  void DoorWriteRaw(std::string_view text);
  void DoorWriteRawLn(std::string_view text);
  void DoorWrite(std::string_view text);
  void DoorWriteLn(std::string_view text);
  void EraseBack(uint8_t n);
  void LocalAnsi(char c);
  void FastWrite(std::string_view text, int row, int column, uint8_t attribute);
  void SetCursorPos(int column, int row);
  void CursorOff();
  void CursorOn();

  // --- input ---
  uint8_t DoorPollKey();
  void DoorPause();
  Text DoorReadLine(uint8_t max);
  void AdjustTime(int32_t seconds);
  void SysopChat();
  bool ChatActive() const { return chat_active_; }

  // --- status bar ---
  void DrawStatusBar(int mode);
  void StatusWrite(int column, int row, std::string_view text, uint8_t foreground, uint8_t background);

  // --- state ---
  NodeConfig& node_config() { return node_config_; }
  DoorInfo& door_info() { return door_info_; }
  Serial& serial() { return serial_; }
  PortHandle port() const { return port_; }
  pc::Machine& machine() { return m_; }
  uint8_t NodeNumber() const { return node_number_; }
  const Text& BbsPath() const { return bbs_path_; }
  const Text& GraphicsMode() const { return graphics_mode_; }
  int CursorX() const { return cursor_x_; }
  int CursorY() const { return cursor_y_; }
  int ScreenBottom() const { return screen_bottom_; }
  uint8_t LastWriteWidth() const { return last_write_width_; }
  uint16_t VideoSeg() const { return video_seg_; }
  bool InputInterrupted() const { return input_interrupted_; }
  KeySource LastKeySource() const { return key_source_; }
  const CursorKeyFlags& CursorKeys() const { return cursor_keys_; }
  bool Capturing() const { return capture_.mode() == pc::FileState::kOutput; }

 private:
  // The local interpreter keeps at most 10 parameter characters; the rest
  // of a longer sequence is dropped and the sequence goes on.
  static constexpr common::AnsiLimits kAnsiLimits{10, common::AnsiLimits::Overflow::kDrop, 11, 9};

  bool Ansi() const { return graphics_mode_ == "ANS"; }
  bool StatusShown() const { return door_info_.STATUSBAR() != 0; }
  int WindowTop() const { return StatusShown() ? 3 : 1; }
  [[noreturn]] void StartupError(std::string_view first, std::string_view second = {});
  [[noreturn]] void PortOpenFailed();
  [[noreturn]] void EndSession();
  void OpenPort();
  void OpenCapture();
  void CloseCapture();
  Text CapturePath();
  void XCode(char background, char foreground);
  void PlainText(std::string_view text);
  void ClearLocal();
  void LocalAnsiEvent(const common::AnsiEvent& e);
  void AnsiCommand(const common::AnsiEvent& e);
  void SyncCursorFromConsole();
  bool HotKey(uint8_t scan);
  void ToggleStatusBar();
  void CheckCarrier();
  void CheckClocks();
  void WakeForClocks();
  bool WaitPortChar(uint8_t& c);
  void Intr10(uint8_t ah, uint16_t cx, uint16_t dx);

  pc::Machine& m_;
  Serial serial_;
  PortHandle port_ = nullptr;
  NodeConfig node_config_;
  DoorInfo door_info_;
  pc::TextFile capture_;
  Text bbs_path_;
  Text graphics_mode_ = "ASC";
  uint8_t node_number_ = 0;
  uint32_t start_ticks_ = 0, status_ticks_ = 0, idle_ticks_ = 0;
  bool time_warned_ = false;
  int cursor_x_ = 1, cursor_y_ = 1;
  int screen_bottom_ = 25;
  bool running_ = false;
  bool shut_down_ = false;

  // Output state.
  char last_background_ = 0;  // 0 = none sent yet
  uint8_t last_write_width_ = 0;
  std::string code_word_;  // DoorWrite's code word being read
  common::AnsiParser ansi_{kAnsiLimits};
  int saved_x_ = 1, saved_y_ = 1;
  uint16_t video_seg_ = 0xB800;
  bool snow_check_ = false;

  // Input state.
  bool input_interrupted_ = false;
  bool chat_active_ = false;
  KeySource key_source_ = KeySource::kLocal;
  CursorKeyFlags cursor_keys_;
};

}  // namespace kit_b
