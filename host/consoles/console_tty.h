// The sysop's console in the host terminal, through ncurses: the model's
// text video memory drawn with its colours and CP437 glyphs, the keys the
// terminal sends decoded to BIOS keystrokes. The caller's bytes reach the
// terminal only as cells of video memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/consoles/keys.h"
#include "host/dumps/dump.h"
#include "pc/console_device.h"

struct screen;

namespace host {

enum class BorderStyle {
  kFrame,  // a frame line in the border colour around the screen, where there is room
  kNone,
};
enum class SpeakerStyle {
  kBell,  // a tone rings the terminal's bell once
  kSilent,
};

struct TtyConsoleOptions {
  // The terminal's input and output; -1 for both opens /dev/tty.
  int in_fd = -1;
  int out_fd = -1;
  // Lock states set in the BIOS status byte at start (pc::shift::kCapsLock,
  // kNumLock, kScrollLock). The terminal does not report these keys.
  uint8_t locks = 0;
  BorderStyle border = BorderStyle::kFrame;
  SpeakerStyle speaker = SpeakerStyle::kBell;
};

class TtyConsole : public pc::ConsoleDevice, public Pollable {
 public:
  // Keys decoded but not yet taken by the BIOS buffer; past this the
  // terminal keeps them.
  static constexpr size_t kMaxQueued = 64;
  // How long the rest of an escape sequence may take after its ESC.
  static constexpr int kEscapeWaitMs = 25;

  explicit TtyConsole(TtyConsoleOptions options = {});
  ~TtyConsole() override;
  TtyConsole(const TtyConsole&) = delete;
  TtyConsole& operator=(const TtyConsole&) = delete;

  // Takes over the terminal; "" or a one-line reason why there is none.
  std::string Open();
  // Gives the terminal back as it was (nothing is printed).
  void Close();
  bool IsOpen() const { return screen_ != nullptr; }

  void Pump(pc::Keyboard& kb) override;
  void Present(pc::Video& video) override;
  void Tone(int hz) override;
  // Gives the terminal back and leaves the last screen readable in it.
  void ProgramEnded(pc::Video& video) override;

  int PollFd() override { return in_fd_; }
  short PollEvents() override;
  void Polled(short revents) override { look_ = revents != 0; }

  // Draws a snapshot (Present uses it; tests and tools may call it directly).
  void Draw(const ScreenSnapshot& s);
  // Moves the keys the terminal has sent, decoded, to `out` (Pump's source,
  // for a tool that sends them elsewhere).
  void ReadKeys(std::vector<uint16_t>& out);
  // Draws the last screen, gives the terminal back and leaves the screen
  // readable in it (ProgramEnded on a snapshot).
  void End(const ScreenSnapshot& s);

 private:
  enum class ColourMode { k256, k16, k8, kNone };
  struct Layout {
    int term_lines = 0, term_cols = 0;
    int top = 0;  // first screen row shown
    int shown_rows = 0, shown_cols = 0;
    int origin_y = 0, origin_x = 0;
    bool frame = false;    // room for the border frame
    bool partial = false;  // the screen does not fit
    bool operator==(const Layout&) const = default;
  };

  void SetUpColours();
  Layout LayoutFor(const ScreenSnapshot& s, int term_lines, int term_cols) const;
  void DrawCell(int y, int x, uint8_t ch, uint8_t attr, const ScreenSnapshot& s);
  void DrawFrame(uint8_t border);
  void DrawNotice(const ScreenSnapshot& s);
  void ReadInput();
  void EndCurses();

  TtyConsoleOptions options_;
  // Pump looks at the terminal after a wait that found it readable, and
  // otherwise at most once a millisecond of host time, so neither a busy
  // door nor one whose paced line runs ahead pays a poll per service point.
  bool look_ = true;
  int64_t last_look_us_ = 0;
  int in_fd_ = -1, out_fd_ = -1;
  bool own_fds_ = false;
  FILE* in_file_ = nullptr;
  FILE* out_file_ = nullptr;
  struct screen* screen_ = nullptr;
  ColourMode colours_ = ColourMode::kNone;

  KeyDecoder decoder_;
  std::deque<uint16_t> queue_;
  std::vector<uint16_t> decoded_;
  bool locks_applied_ = false;
  bool input_closed_ = false;

  // What the terminal shows now.
  bool drawn_ = false;
  Layout layout_;
  std::vector<uint8_t> shadow_;  // (character, attribute) pairs as drawn
  int shadow_rows_ = 0;
  bool shadow_blink_ = true, shadow_mono_ = false;
  int frame_colour_ = -1;
  std::string notice_;
  int cursor_mode_ = -1;  // curs_set value in force
  int tone_hz_ = 0;
  int crash_slot_ = -1;  // the terminal's settings, put back on a fatal signal
};

}  // namespace host
