// Door kit A, the Korven door kit: one instance holds all of the kit's state
// (the BBS's records, the session state, the string table, the line, the
// capture file, the local ANSI display) and offers the kit's operations under
// their own names. The operations are implemented in these files:
//   startup.cpp       DoorInit, DoorClose, WriteLog, the end-of-program step
//   records.cpp       the BBS's files: loaders, string table, node status, conferences
//   output.cpp        the write operations, X-codes, capture, LocalWrite
//   mci.cpp           the MCI step of the code scanner
//   input.cpp         key input, the session watchdogs, line input, pause and more prompts
//   console.cpp       the local screen: modes, clearing, status bar, sysop toggles
//   chat.cpp          line chat and split chat
//   ansi_display.cpp  the local ANSI display of everything sent to the caller
//   events.cpp        timed events and the display of text files
#pragma once
#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/ansi_parser.h"
#include "common/records.h"
#include "common/text.h"
#include "kit_a/comm/comm.h"
#include "kit_a/format.h"
#include "kit_a/session.h"
#include "pc/dos_file.h"

namespace pc {
class Machine;
}

namespace kit_a {

using common::DoorInfo;
using common::NodeConfig;

// Whether DoorClose hangs up the line.
enum class Hangup { kNo, kYes };

// The two passes of the code scanner: the live pass is shown and sent, the
// capture pass goes to the capture file; codes with side effects act only in
// the live pass.
enum class Pass { kLive, kCapture };

// The three output pieces of one expanded text, written one after the other.
struct Pieces {
  std::array<Text, 3> piece;
  std::string str() const { return piece[0].str() + piece[1].str() + piece[2].str(); }
};

// The code scanner's state for one ExpandCodes call, filling `out`.
struct ScanState {
  explicit ScanState(Pieces& pieces) : out(pieces) {}
  Pass pass = Pass::kLive;
  size_t position = 1;  // 1-based index into the text
  int current = 0;      // current piece, 0..2
  bool after_code = false;
  int last_value_length = 1;
  Text last_value;
  Pieces& out;
};

// The eight direction flags: two copies of up, down, left, right.
struct Directions {
  std::array<bool, 4> first{}, second{};
  enum Index { kUp, kDown, kLeft, kRight };
  void Clear() { first = second = {}; }
  void Set(Index i) { first[i] = second[i] = true; }
};

// Holds a flag set for as long as it lives, also when the program ends
// while it is set.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

class Kit {
 public:
  // The node number parameter 1 names as the start-up reads it, 1..225; 0
  // when it names none.
  static int NodeNumberOf(std::string_view param1);

  static constexpr std::string_view kBanner = "kORVEN UART doorkit Version 1.1";
  static constexpr std::string_view kClosingBanner = "kORVEN Doorkit Version 1.1";
  static constexpr char kSquare = char(254);
  // The user-inactivity limit: counted minute changes without a key.
  static constexpr int kIdleMinutes = 5;
  static constexpr int32_t kLowTimeWarning = 180;

  explicit Kit(pc::Machine& m);
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // A kit whose end-of-program step is on the runner's exit chain; the chain
  // keeps the kit alive until the step has run.
  static std::shared_ptr<Kit> Start(pc::Machine& m);

  // --- start-up and shutdown ---
  void DoorInit();
  [[noreturn]] void DoorClose(uint8_t code, std::string_view reason, Hangup hangup);
  void WriteLog(std::string_view text);
  // Every end of the program not made by DoorClose: closes the capture file
  // and gives a UART back; writes nothing, hangs up nothing.
  void EndOfProgram();

  // --- the BBS's files ---
  void LoadNodeConfig();
  void LoadDoorInfo();
  void LoadStringTable();
  Text GetString(int n) const;
  void WriteNodeStatus(uint8_t code, std::string_view text);
  Text ConferencePath(uint8_t conf);
  Text ConferenceName(uint8_t conf);
  uint8_t LastFileArea(uint8_t conf);
  int16_t ConferencePosition(uint8_t conf);
  // A directory search for a normal file.
  bool KitFileExists(std::string_view path);
  // The program's own test: the file opens as an untyped file with the
  // current sharing mode. It is opened for reading only, so a read-only file
  // counts as there.
  bool FileExists(std::string_view path);

  // --- output ---
  void DoorWrite(const Text& text);
  void DoorWriteLn(const Text& text);
  void DoorWriteRaw(const Text& text);
  void DoorWriteRawLn(const Text& text);
  void DoorWriteBuffer(const Text& buffer);
  void CursorLeft(uint8_t n);
  void CursorTo(int x, int y);
  Pieces ExpandCodes(const Text& text, Pass pass);
  static Text StripXCodes(std::string_view text);
  void LocalShow(std::string_view piece);
  void LocalShowLn(std::string_view piece);
  void CaptureWrite(std::string_view piece);
  void CaptureWriteLn(std::string_view piece);
  void LocalWrite(std::string_view text);
  // The SGR sequence an X-code sends to an ANSI caller.
  static Text XCodeSequence(char background, char foreground);

  // --- input and the session watchdogs ---
  uint8_t DoorGetKey();
  uint8_t WaitRawKey();
  bool PollSession();
  void CheckTimeLeft();
  Text DoorReadLine(uint16_t max);
  void DoorPause();
  void MorePrompt();
  void EraseBack(uint8_t n);
  const Directions& directions() const { return directions_; }

  // --- the local screen ---
  void AnsiShowChar(char c);
  void LocalPutChar(char c);
  void ClearLocalScreen();
  void SetScreenMode();
  void DrawStatusBar();
  void ClearStatusBar();
  void ToggleCapture();
  void SetBorder(uint8_t colour);
  // Bright backgrounds (true) or blinking ones (false).
  void SetBlink(bool bright);
  // Text at the cursor in one attribute through the video BIOS.
  void WriteAttrText(uint8_t attribute, std::string_view text);
  void ToggleStatusBar();
  void ToggleScreenLines();
  void ViewLocalFile();
  // The local screen into the saved-screen slot, and back (which empties it).
  void SaveScreen();
  void RestoreScreen();
  bool ScreenSaved() const { return saved_screen_ != nullptr; }
  // The key read inside the chats: the key, 0 after a hot key, or 27 when
  // the sysop ends the chat.
  uint8_t ChatGetKey();

  // --- chats ---
  void LineChat(int variant);
  void SplitChat();

  // --- timed events and text files ---
  void RunEvent(bool online);
  void FindNextEvent();
  // The next event for the status bar.
  Text NextEventText();
  bool DisplayFile(std::string_view name);
  bool DisplayFileRaw(std::string_view name);
  // The name with the extension the file display gives it.
  Text ScreenFileName(const Text& name);

  // --- clock texts of the DOS time of day ---
  Text TimeText();
  Text ClockText();
  Text DateText();

  // --- state ---
  NodeConfig& node_config() { return node_config_; }
  DoorInfo& door_info() { return door_info_; }
  // Valid between the heap blocks' allocation in DoorInit and DoorClose.
  SessionState& session() {
    assert(block_ && "the session exists from DoorInit to DoorClose");
    return *block_->state;
  }
  bool HasSession() const { return block_ != nullptr; }
  Comm& comm() { return comm_; }
  uint8_t NodeNumber() const { return node_number_; }
  bool QuickStart() const { return quick_start_; }
  pc::Machine& machine() { return m_; }
  // The user text list that "@MCI" and a digit read; the kit itself never
  // fills it.
  std::vector<Text>& user_texts() { return user_texts_; }
  // True while the capture file is open.
  bool Capturing() const { return capture_.mode() == pc::FileState::kOutput; }

 private:
  // The local display's sequences: ESC "[" and at most 48 parameter bytes,
  // 50 bytes in all, each parameter of at most two digits (up to 99). A
  // longer sequence is given up and shown as text.
  static constexpr common::AnsiLimits kAnsiLimits{48, common::AnsiLimits::Overflow::kAbort, 49, 2};

  // Local ANSI display state.
  struct AnsiState {
    common::AnsiParser parser{kAnsiLimits};
    uint8_t foreground = 7, background = 0;
    bool bold = false, blink = false, reverse = false;
    bool attribute_pending = false;
    int saved_row = -1, saved_col = -1;
    int last_parameter = 0;
  };

  bool Ansi() const;
  void Append(ScanState& s, std::string_view element);
  // Appends characters that are each an element of their own.
  void AppendChars(ScanState& s, std::string_view chars);
  // The MCI step: a keyword (or width code) at the scan position. Returns
  // false when nothing is recognised.
  bool MciStep(const Text& text, ScanState& s);
  bool WidthCode(const Text& text, ScanState& s);
  bool HasScreenVersion(const Text& name);
  void WriteCaptured(const Text& text, bool line_end);
  void SendPieces(const Pieces& p);
  void SendPieces(std::span<const std::string_view, 3> p);
  void AnsiShowEvent(const common::AnsiEvent& e);
  void AnsiCommand(const common::AnsiEvent& e);
  void ShowPlain(std::string_view bytes);
  // The display's colours into the text attribute, as for every character
  // shown.
  void UseAnsiColours();
  void ResetAnsiColours();
  bool HotKey(uint8_t scan, uint8_t& result);
  void NoteLocalKey(const Text& now);
  void StartScreenMessage();
  [[noreturn]] void StartupError(std::string_view message);
  void AllocateSession();
  void FreeSession();
  void OpenCapture(int node);
  void CloseCapture();
  void FreeSavedScreen();
  void SetCursorShape(uint16_t shape);
  Text StatusRow1();
  Text StatusRow2();
  uint8_t* VideoMemory();
  size_t ScreenModeBytes() const;
  Text LocalReadLine();
  Text ChatColour(bool sysop);
  void WriteTyped(const Text& colour, const Text& typed);
  Text ChatDirectory();
  // Adds (or takes) sysop time within the signed 32-bit range, then checks it.
  void AddTime(int32_t seconds);
  // The chats' common end: the chat time from `start` (HH:MM:SS) to now.
  void EndChat(const Text& start);
  Text TextDirectory();
  ComSettings LineSettings();
  void TimeOfDay(int& hour, int& minute, int& second);

  template <typename Record>
  void LoadRecord(const Text& path, Record& record);
  // A text file of the conference look-ups, opened for reading with their
  // shared read buffer.
  int OpenLookup(pc::TextFile& file, std::string_view path);

  pc::Machine& m_;
  Text korven_;
  NodeConfig node_config_;
  DoorInfo door_info_;
  SessionBlock* block_ = nullptr;
  uint8_t* saved_screen_ = nullptr;  // the status bar's saved-screen slot
  size_t saved_bytes_ = 0;           // of video memory in the slot
  Comm comm_;
  pc::TextFile capture_;
  AnsiState ansi_;
  Directions directions_;
  std::vector<Text> user_texts_;
  uint8_t node_number_ = 0;
  bool quick_start_ = false;
  bool closing_ = false;
  // Set while the pause prompt or the more prompt is being written: a
  // control-A or a full page inside a prompt's own text starts no second one.
  bool writing_pause_prompt_ = false;
  bool writing_more_prompt_ = false;
};

}  // namespace kit_a
