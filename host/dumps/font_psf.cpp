/*
 * Loads 8x16 console fonts in the PSF format and builds from them the PC's 256-character screen
 * font. ReadPsf inflates a file, tells the two PSF versions apart by their magic bytes and lets
 * the matching parser fill a PsfFont with glyph bitmaps and a map from code point to glyph.
 * BuildPcFont then looks up each code page 437 character in the fonts, in the order of their
 * paths. LoadPcFont does this once per process and shares the result. Errors travel as strings,
 * with "" for success.
 */
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "host/dumps/font.h"

namespace host {

namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Has512 = 0x01, kPsf1HasTable = 0x02, kPsf1HasSequences = 0x04;
constexpr uint16_t kPsf1Separator = 0xFFFF, kPsf1StartSequence = 0xFFFE;
constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HasTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF, kPsf2StartSequence = 0xFE;
// Far more than any console font holds; a bigger file is no font.
constexpr size_t kMaxFontFile = 16u << 20;

// The whole file, inflated when it is gzipped; "" or the error.
std::string ReadAll(const std::string& path, std::vector<uint8_t>& out) {
  gzFile f = gzopen(path.c_str(), "rb");
  // strerror(0) would read like a success, so an errno of 0 is told as lack of memory.
  if (!f) return std::strerror(errno ? errno : ENOMEM);
  out.clear();
  uint8_t buf[16384];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) {
    out.insert(out.end(), buf, buf + n);
    // The limit counts inflated bytes, so a small gzip file that expands hugely stops here too, at
    // most one buffer over.
    if (out.size() > kMaxFontFile) {
      gzclose(f);
      return "too big for a font";
    }
  }
  std::string error;
  if (n < 0) {
    int code = 0;
    const char* msg = gzerror(f, &code);
    // The text belongs to the gzFile, so it is copied before gzclose frees it.
    error = code == Z_ERRNO ? std::strerror(errno) : msg;
  }
  gzclose(f);
  return error;
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One UTF-8 character of a PSF2 table at `p` (before `end`); 0 bytes when broken.
size_t DecodeUtf8(const uint8_t* p, const uint8_t* end, char32_t& cp) {
  uint8_t b = p[0];
  // The lead byte gives the length; a continuation byte or 0xF8 and above gives 0. E2 96 BA, for
  // example, has length 3 and builds 0x2, 0x96, then 0x25BA. The caller must make sure that `p` is
  // before `end`.
  size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || size_t(end - p) < len) return 0;
  cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  return len;
}

std::string ParsePsf1(const std::vector<uint8_t>& d, PsfFont& out) {
  if (d.size() < 4) return "truncated header";
  const uint8_t mode = d[2];
  out.width = 8;
  out.height = d[3];
  out.glyph_count = mode & kPsf1Has512 ? 512 : 256;
  out.glyph_bytes = size_t(out.height);
  // The glyphs follow the 4-byte header: 256 glyphs of height 16 end at 4 + 256 * 16 = 4100, where
  // the table starts.
  const size_t glyphs_end = 4 + size_t(out.glyph_count) * out.glyph_bytes;
  if (out.height == 0) return "glyphs of no height";
  if (d.size() < glyphs_end) return "truncated glyphs";
  out.glyphs.assign(d.begin() + 4, d.begin() + long(glyphs_end));
  out.has_table = mode & (kPsf1HasTable | kPsf1HasSequences);
  if (!out.has_table) return "";
  size_t pos = glyphs_end;
  for (int glyph = 0; glyph < out.glyph_count; ++glyph) {
    bool in_sequence = false;
    while (true) {
      if (pos + 2 > d.size()) return "truncated Unicode table";
      uint16_t u = uint16_t(d[pos] | d[pos + 1] << 8);
      pos += 2;
      if (u == kPsf1Separator) break;
      // Sequences of several code points (a letter and its accents) show no
      // single character of ours.
      if (u == kPsf1StartSequence) in_sequence = true;
      // emplace keeps the first glyph when a code point is listed twice.
      if (!in_sequence) out.unicode.emplace(char32_t(u), glyph);
    }
  }
  return "";
}

std::string ParsePsf2(const std::vector<uint8_t>& d, PsfFont& out) {
  if (d.size() < 32) return "truncated header";
  const uint32_t header_size = Le32(&d[8]), flags = Le32(&d[12]), count = Le32(&d[16]), glyph_bytes = Le32(&d[20]);
  const uint32_t height = Le32(&d[24]), width = Le32(&d[28]);
  if (width == 0 || height == 0 || width > 64 || height > 64 || count == 0 || count > 65536)
    return "implausible glyph size or count";
  // Each row is padded to whole bytes: a width of 9 takes 2 bytes, so 16 rows take 32.
  if (glyph_bytes != height * ((width + 7) / 8)) return "glyph size does not match its width and height";
  out.width = int(width);
  out.height = int(height);
  out.glyph_count = int(count);
  out.glyph_bytes = glyph_bytes;
  // Summed in 64 bits, as a large header_size could wrap 32 bits and pass the size check.
  const uint64_t glyphs_end = uint64_t(header_size) + uint64_t(count) * glyph_bytes;
  if (header_size < 32 || d.size() < glyphs_end) return "truncated glyphs";
  out.glyphs.assign(d.begin() + long(header_size), d.begin() + long(glyphs_end));
  out.has_table = flags & kPsf2HasTable;
  if (!out.has_table) return "";
  const uint8_t* p = d.data() + glyphs_end;
  const uint8_t* end = d.data() + d.size();
  for (int glyph = 0; glyph < out.glyph_count; ++glyph) {
    bool in_sequence = false;
    while (true) {
      if (p >= end) return "truncated Unicode table";
      // 0xFF and 0xFE never occur in UTF-8, so both markers can be tested before decoding.
      if (*p == kPsf2Separator) {
        ++p;
        break;
      }
      if (*p == kPsf2StartSequence) {
        in_sequence = true;
        ++p;
        continue;
      }
      char32_t cp = 0;
      size_t len = DecodeUtf8(p, end, cp);
      if (len == 0) return "broken UTF-8 in the Unicode table";
      p += len;
      if (!in_sequence) out.unicode.emplace(cp, glyph);
    }
  }
  return "";
}

// Characters some fonts hold only under a neighbouring code point.
char32_t StandIn(char32_t cp) {
  switch (cp) {
    case 0x25BA: return 0x25B6;  // ► as ▶
    case 0x25C4: return 0x25C0;  // ◄ as ◀
    case 0x00A0: return 0x0020;  // no-break space as space
    default: return 0;
  }
}

}  // namespace

std::string ReadPsf(const std::string& path, PsfFont& out) {
  // The parsers only add to the Unicode map, so entries of an earlier font would otherwise
  // survive.
  out = PsfFont{};
  std::vector<uint8_t> d;
  std::string error = ReadAll(path, d);
  if (error.empty()) {
    if (d.size() >= 2 && std::memcmp(d.data(), kPsf1Magic, 2) == 0) {
      error = ParsePsf1(d, out);
    } else if (d.size() >= 4 && std::memcmp(d.data(), kPsf2Magic, 4) == 0) {
      error = ParsePsf2(d, out);
    } else {
      error = "not a PSF font";
    }
  }
  if (error.empty()) return "";
  return "cannot read the screen font " + path + ": " + error;
}

std::string BuildPcFont(const std::vector<std::string>& paths, PcFont& out) {
  if (paths.empty()) return "no screen font named";
  std::vector<PsfFont> fonts(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (std::string e = ReadPsf(paths[i], fonts[i]); !e.empty()) return e;
    // This also fixes glyph_bytes at 16, which the copy of kFontHeight bytes below relies on.
    if (fonts[i].width != kFontWidth || fonts[i].height != kFontHeight)
      return "screen font " + paths[i] + " has " + std::to_string(fonts[i].width) + "x" +
             std::to_string(fonts[i].height) + " glyphs; the pictures need 8x16";
  }
  // Characters found in no font stay blank.
  out.fill(0);
  for (int code = 0; code < 256; ++code) {
    const char32_t cp = common::kCp437Glyphs[size_t(code)];
    const uint8_t* glyph = nullptr;
    for (const PsfFont& f : fonts) {
      if (!f.has_table) {
        // Without a table the glyph's position is taken as the character code.
        if (code < f.glyph_count) glyph = &f.glyphs[size_t(code) * f.glyph_bytes];
      } else {
        auto it = f.unicode.find(cp);
        if (it == f.unicode.end() && StandIn(cp)) it = f.unicode.find(StandIn(cp));
        if (it != f.unicode.end()) glyph = &f.glyphs[size_t(it->second) * f.glyph_bytes];
      }
      if (glyph) break;
    }
    // Byte 0 is blank on the PC, whatever the fonts map to the space it stands for.
    if (glyph && code != 0) std::memcpy(&out[size_t(code) * kFontHeight], glyph, kFontHeight);
  }
  return "";
}

std::vector<std::string> PcFontPaths() {
  std::vector<std::string> paths;
  const char* env = std::getenv("HOPGATE_FONT");
  if (env && *env) {
    std::string list = env;
    size_t start = 0;
    // Empty entries are skipped: "a::b" gives a and b. A list of colons alone gives no paths,
    // which BuildPcFont reports as an error.
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      if (colon == std::string::npos) colon = list.size();
      if (colon > start) paths.push_back(list.substr(start, colon - start));
      start = colon + 1;
    }
    return paths;
  }
  return {"/usr/share/consolefonts/FullGreek-VGA16.psf.gz", "/usr/share/consolefonts/Lat15-VGA16.psf.gz"};
}

const PcFont* LoadPcFont(std::string& error) {
  static std::once_flag once;
  static PcFont font;
  static std::string load_error;
  // A failure is kept as well: later calls return the same error without reading the files again.
  std::call_once(once, [] { load_error = BuildPcFont(PcFontPaths(), font); });
  error = load_error;
  return load_error.empty() ? &font : nullptr;
}

}  // namespace host
