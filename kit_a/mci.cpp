// The MCI step of the code scanner: keywords between two "@" that insert the
// caller's and the BBS's data, and the ":A"/":B" width codes after them.
#include <algorithm>
#include <vector>

#include "common/ascii.h"
#include "kit_a/kit.h"
#include "pc/crt.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

using common::ascii::kEsc;
using common::ascii::ToUpper;

constexpr int kDelayMs = 100;
constexpr int kWidthDigits = 5;

// What one keyword works with: the kit, the text being scanned and the scan
// position just past the keyword, which a keyword with arguments moves on.
struct Code {
  Kit& kit;
  const Text& text;
  Pass pass;
  size_t next;
  // Set by a keyword whose value leaves the last value length as it was.
  bool keep_length = false;
  // Set by a keyword that is none in this pass.
  bool not_a_keyword = false;
  // Set by a keyword whose empty value leaves a ":" after it to a width code.
  bool leaves_colon = false;

  DoorInfo& door() { return kit.door_info(); }
  NodeConfig& config() { return kit.node_config(); }
  bool live() const { return pass == Pass::kLive; }
};

// How a keyword sets the last value length.
constexpr int kOfValue = -1;    // the length of its value
constexpr int kUnchanged = -2;  // as it was

struct Keyword {
  std::string_view name;
  Text (*value)(Code&);
  int length = kOfValue;
};

Text Esc(std::string_view rest) { return Text(1, kEsc) + Text(rest); }

Text BytesAvail(Code& c) {
  DoorInfo& d = c.door();
  if (d.RATIOTYPE() == 4) return Text(std::to_string(int64_t(d.DLLIMIT()) - d.DLTODAY()));
  const double r = d.RATIO() * d.UPBYTES() - d.DLBYTES();
  if (r > d.DLLIMIT()) return LongText(d.DLLIMIT());
  if (r > 0) return r >= 2147483647.0 ? Text("2147483647") : RealText(r);
  return "0";
}

Text RatioType(Code& c) {
  static constexpr std::string_view kNames[] = {"NONE", "FILES&BYTES", "FILES", "BYTES", "DISABLED"};
  const uint8_t type = c.door().RATIOTYPE();
  return type < std::size(kNames) ? Text(kNames[type]) : Text();
}

// GOTOXY:x,y — up to two characters of column up to the ",", the ",", up to
// two characters of row up to the "@". The jump is sent at once, so it lands
// ahead of the text that holds it.
Text GotoXy(Code& c) {
  const size_t end = c.text.size();
  auto at = [&](size_t p) { return p <= end ? c.text[p - 1] : '\0'; };
  size_t p = c.next;
  Text column, row;
  while (column.size() < 2 && p <= end && at(p) != ',') column += at(p++);
  ++p;
  while (row.size() < 2 && p <= end && at(p) != '@') row += at(p++);
  c.next = p;
  if (c.live()) c.kit.CursorTo(TextToInt(column), TextToInt(row));
  return {};
}

// The node record's protocol names, String[30] entries 31 bytes apart.
constexpr common::Field ProtocolNames() {
  for (const common::Field& f : common::kNodeConfigFields)
    if (f.name == "PROTOCOLNAMES") return f;
  return {};
}

// Protocol name k for any protocol number: the names past those the field
// list counts lie over the node record's later fields and are read there.
// Only an entry that would reach past the end of the record is empty.
Text ProtocolName(const NodeConfig& config, int k) {
  constexpr common::Field kNames = ProtocolNames();
  const size_t at = kNames.OffsetOf(k);
  if (at + kNames.Width() > NodeConfig::kSize) return {};
  return common::ReadStringField(config.bytes(), at, kNames.capacity);
}

// MCI and a digit: that entry of the user text list.
Text UserText(Code& c) {
  const int n = c.next <= c.text.size() ? TextToInt(Text(1, c.text[c.next - 1])) : 0;
  ++c.next;
  const std::vector<Text>& list = c.kit.user_texts();
  const bool found = n >= 1 && size_t(n) <= list.size();
  const Text value = found ? list[size_t(n) - 1] : Text();
  c.keep_length = !found;
  c.leaves_colon = value.empty();
  return value;
}

// In matching order: the first keyword whose letters stand at the scan
// position wins, comparing only the keyword's own length.
constexpr Keyword kKeywords[] = {
    {"BAUDSTR", [](Code& c) { return c.door().BAUDSTR(); }},
    {"BOARDNAME", [](Code& c) { return c.config().BOARDNAME(); }},
    {"BYTESAVAIL", BytesAvail},
    {"CALLS", [](Code& c) { return LongText(c.door().CALLS()); }},
    {"COMPUTER", [](Code& c) { return c.door().COMPUTER(); }},
    {"CONFNUM",
     [](Code& c) {
       const int16_t conf = c.door().CONFNUM();
       return IntText(c.config().CONFNUMPOS() ? c.kit.ConferencePosition(uint8_t(conf)) : conf);
     }},
    {"CONFNAME", [](Code& c) { return c.kit.ConferenceName(uint8_t(c.door().CONFNUM())); }},
    {"CPSDOWN", [](Code& c) { return LongText(c.door().CPSDOWN()); }},
    {"CPSUP", [](Code& c) { return LongText(c.door().CPSUP()); }},
    {"LEFT", [](Code&) { return Esc("[1D"); }},
    {"RIGHT", [](Code&) { return Esc("[1C"); }},
    {"REALNAME", [](Code& c) { return c.door().REALNAME(); }},
    {"LOCATION", [](Code& c) { return c.door().LOCATION(); }},
    {"PHONE", [](Code& c) { return c.door().PHONE(); }},
    {"WHO1", [](Code& c) { return Text(c.door().WHO1() ? "YES" : "NO "); }},
    {"LASTDIR", [](Code& c) { return IntText(c.kit.LastFileArea(uint8_t(c.door().CONFNUM()))); }},
    {"SYSOP", [](Code& c) { return c.config().SYSOP(); }},
    {"HANGUP",
     [](Code& c) {
       if (!c.live()) {
         c.not_a_keyword = true;  // the capture file keeps the code as written
       } else if (c.config().BAUD() != 0) {
         c.kit.comm().ComHangup();
       }
       return Text();
     },
     0},
    {"LOCATED", [](Code& c) { return c.config().LOCATED(); }},
    {"USERNAME", [](Code& c) { return c.door().USERNAME(); }},
    {"SENTBY", [](Code& c) { return c.door().SENTBY(); }},
    {"NAME", [](Code& c) { return c.door().USERNAME(); }},
    {"ONLINEBAUD", [](Code& c) { return c.door().ONLINEBAUD(); }},
    {"NODE", [](Code& c) { return IntText(c.door().NODE()); }},
    {"NETNAME", [](Code& c) { return c.door().NETNAME(); }},
    {"ENTER", [](Code&) { return Text("\r\n"); }, 5},
    {"TIMELEFT", [](Code& c) { return LongText(c.door().TIMELEFT() / 60); }},
    {"TIME", [](Code& c) { return c.kit.TimeText(); }, 8},
    {"DATE", [](Code& c) { return c.kit.DateText(); }, 8},
    {"DELAY",
     [](Code& c) {
       if (c.live()) c.kit.machine().crt().Delay(kDelayMs);
       return Text();
     },
     5},
    {"PROTOCOL",
     [](Code& c) {
       const uint8_t p = c.door().PROTOCOL();
       return p == 0 ? Text("None") : ProtocolName(c.config(), p);
     }},
    {"PAUSEOFF",
     [](Code& c) {
       c.kit.session().PAUSEON = 0;
       c.kit.session().LINECOUNT = 0;
       return Text();
     },
     kUnchanged},
    {"PAUSEON",
     [](Code& c) {
       c.kit.session().PAUSEON = 1;
       c.kit.session().LINECOUNT = 0;
       return Text();
     },
     kUnchanged},
    {"PAUSE",
     [](Code& c) {
       if (!c.live()) return Text("@PAUSE@");
       c.kit.DoorPause();
       return Text();
     },
     5},
    {"DLBYTES", [](Code& c) { return RealText(c.door().DLBYTES()); }},
    {"RATIOTYPE", RatioType},
    {"RATIO", [](Code& c) { return c.door().RATIOTYPE() >= 4 ? Text("DISABLED") : IntText(c.door().RATIO()); }},
    {"MSGLEFT", [](Code& c) { return LongText(c.door().MSGLEFT()); }},
    {"MSGREAD", [](Code& c) { return LongText(c.door().MSGREAD()); }},
    {"LASTDATEON", [](Code& c) { return c.door().LASTDATEON(); }},
    {"SECURITY", [](Code& c) { return IntText(c.door().SECURITY()); }},
    {"UPBYTES", [](Code& c) { return RealText(c.door().UPBYTES()); }},
    {"DLFILES", [](Code& c) { return LongText(c.door().DLFILES()); }},
    {"UPFILES", [](Code& c) { return LongText(c.door().UPFILES()); }},
    {"UP", [](Code&) { return Esc("[1A"); }},
    {"DOWN", [](Code&) { return Esc("[1B"); }},
    {"GOTOXY:", GotoXy, 0},
    {"MCI", UserText},
};

// The keyword's letters stand at 1-based `position`, in either case.
bool KeywordAt(const Text& text, size_t position, std::string_view keyword) {
  if (position + keyword.size() - 1 > text.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i)
    if (ToUpper(text[position - 1 + i]) != keyword[i]) return false;
  return true;
}

char At(const Text& text, size_t position) { return position >= 1 && position <= text.size() ? text[position - 1] : 0; }

// After a keyword, a width code or the text of an unreadable width code: a
// last value length of 0 skips the next character whatever it is, any other
// length skips it only when it is the closing "@".
void SkipClosing(const Text& text, ScanState& s) {
  if (s.position > text.size()) return;
  if (s.last_value_length == 0 || At(text, s.position) == '@') ++s.position;
}

}  // namespace

bool Kit::MciStep(const Text& text, ScanState& s) {
  if (At(text, s.position) == ':') return WidthCode(text, s);
  for (const Keyword& k : kKeywords) {
    if (!KeywordAt(text, s.position + 1, k.name)) continue;
    Code c{*this, text, s.pass, s.position + 1 + k.name.size()};
    const Text value = k.value(c);
    if (c.not_a_keyword) continue;
    Append(s, value);
    s.last_value = value;
    if (!c.keep_length && k.length != kUnchanged)
      s.last_value_length = k.length == kOfValue ? int(value.size()) : k.length;
    s.position = c.next;
    // An empty user text before a ":" leaves the ":" to a width code.
    if (c.leaves_colon && s.last_value_length == 0 && At(text, s.position) == ':') return true;
    SkipClosing(text, s);
    return true;
  }
  return false;
}

// ":An@" lays the value just inserted out left-aligned in n columns, ":Bn@"
// right-aligned; they count only directly behind an MCI value.
bool Kit::WidthCode(const Text& text, ScanState& s) {
  if (!s.after_code) return false;
  const size_t colon = s.position;
  const bool left = ToUpper(At(text, colon + 1)) == 'A';
  // A left-aligning code stops collecting one character before the end.
  const size_t last = left ? text.size() - 1 : text.size();
  Text digits;
  size_t p = colon + 2;
  while (p <= last && At(text, p) != '@' && digits.size() < kWidthDigits) digits += At(text, p++);
  if (At(text, p) != '@') {
    Text shown(1, ':');
    shown += left ? At(text, colon + 1) : 'B';
    Append(s, shown + digits);
    s.after_code = false;
    s.last_value_length = 0;
    s.position = p;
    return true;
  }
  const std::optional<int16_t> n = ParseInt(digits);
  if (!n) {
    const Text value = left ? ":A" : ":B";
    Append(s, value);
    s.last_value = value;
    s.position = colon + 2;
    SkipClosing(text, s);
    return true;
  }
  Text& piece = s.out.piece[size_t(s.current)];
  const int stored = int(s.last_value.size()), recorded = s.last_value_length;
  if (left) {
    const int width = *n;
    // The last `stored - width` characters go: with a negative width also
    // some before the value, as many as the piece holds.
    if (stored > width) {
      const int cut = std::min(stored - width, int(piece.size()));
      piece.Delete(int(piece.size()) - cut + 1, cut);
    }
    if (recorded < width) Append(s, Text(size_t(width - recorded), ' '));
  } else {
    const int width = *n;
    piece.Delete(int(piece.size()) - recorded + 1, recorded);
    Text value = recorded < width ? Text(size_t(width - recorded), ' ') : Text();
    value += FitText(s.last_value, width, Pad::kNo);
    Append(s, value);
  }
  s.after_code = false;
  s.last_value_length = 0;
  s.position = p;
  SkipClosing(text, s);  // the closing "@"
  return true;
}

}  // namespace kit_a
