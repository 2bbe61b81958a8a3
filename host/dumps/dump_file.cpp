/*
 * Turns a snapshot into a file: the extension picks the form, whose bytes are built whole in
 * memory before the file is opened. An empty string means success and other text is the error. The
 * name checks use the same lower-cased extension, so they accept what the writer accepts.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/dumps/dump.h"
#include "host/dumps/font.h"

namespace host {

namespace {
std::string LowerExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "out.d/screen" has no extension,
  // "out.d/screen.PNG" gives ".png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}
}  // namespace

std::string KeysOut(const std::vector<uint16_t>& keys) {
  std::string out;
  for (uint16_t k : keys) out += char(k & 0xFF);
  return out;
}

std::string WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk shows in the stream state tested next; the
  // destructor would lose that error.
  if (f) f.close();
  if (!f) return "cannot write " + path + ": " + std::strerror(errno);
  return "";
}

std::string WriteScreenDump(const ScreenSnapshot& s, const std::string& path) {
  std::string ext = LowerExtension(path);
  if (ext == ".txt") return WriteFileBytes(path, DumpText(s));
  if (ext == ".ans") return WriteFileBytes(path, DumpAnsi(s));
  if (ext == ".png") {
    std::string font_error;
    // Loaded here for its message, since DumpPng returns only an empty vector when the font fails.
    if (!LoadPcFont(font_error)) return font_error;
    std::vector<uint8_t> png = DumpPng(s);
    if (png.empty()) return "cannot encode the screen as PNG for " + path;
    return WriteFileBytes(path, std::string(png.begin(), png.end()));
  }
  return "screen dump " + ScreenDumpNameError(path);
}

std::string ScreenDumpNameError(const std::string& path) {
  std::string ext = LowerExtension(path);
  if (ext == ".txt" || ext == ".ans" || ext == ".png") return "";
  return path + ": the name must end in .txt, .ans or .png";
}

std::string CastNameError(const std::string& path) {
  if (LowerExtension(path) == ".cast") return "";
  return path + ": the name must end in .cast (an asciicast recording)";
}

}  // namespace host
