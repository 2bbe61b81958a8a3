// The 8.3 name rules of the drive mapping: DOS names -> host entries and host
// entries -> DOS names.
//
// Input: lines, each an operation letter and its argument:
//   h NAME   a host file NAME in the drive's root (any bytes the host allows)
//   d NAME   a host directory
//   o PATH   open a DOS path for reading
//   c PATH   create a DOS path
//   r A|B    rename A to B
//   x PATH   change the current directory
// After each operation: a path resolves to a host path inside the drive,
// whatever "..", "." and separators it holds; a created file shows in upper
// case under its 8.3 name; and, at the end, a search of the root lists only
// valid 8.3 names in order, each opening the host entry it names.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/drives.h"

namespace {

namespace fs = std::filesystem;
namespace err = pc::dos_error;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "drives fuzz: %s: \"%.*s\"\n", what, int(detail.size()), detail.data());
  std::abort();
}

const fs::path& Root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "hopgate-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Root(), ec);
    });
    return fs::path(tmpl);
  }();
  return root;
}

bool IsValidDosName(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (std::string_view part : {base, ext})
    for (char c : part) {
      const auto u = uint8_t(c);
      if (u <= 0x20 || (c >= 'a' && c <= 'z')) return false;
      if (std::string_view("\"*+,./:;<=>?[\\]|").find(c) != std::string_view::npos) return false;
    }
  return true;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

// A host path from the drive is the root or below it, with no ".." but a last one.
void ExpectInside(const std::string& host, std::string_view dos) {
  if (host.empty()) return;
  const fs::path p = fs::path(host).lexically_normal();
  const std::string root = Root().string();
  const std::string s = p.string();
  if (s != root && s.rfind(root + "/", 0) != 0) Fail("a path leaves the drive", dos);
  // Only a path naming a directory's own ".." entry ends in one.
  const fs::path parent = fs::path(host).parent_path();
  for (const auto& part : parent) {
    if (part == "..") Fail("a host path holds ..", dos);
  }
}

void Check(host::Drives& drives, std::string_view dos) { ExpectInside(drives.HostPath(dos), dos); }

// Every entry of the root as DOS lists it.
void ExpectListing(host::Drives& drives) {
  pc::FindData f;
  std::string last;
  int e = drives.FindFirst("C:\\*.*", pc::attr::kDirectory, f);
  for (int n = 0; e == err::kNone; ++n, e = drives.FindNext(f)) {
    if (n > 1000) Fail("the search does not end");
    if (!IsValidDosName(f.name)) Fail("a search shows a name that is no 8.3 name", f.name);
    if (!last.empty() && f.name <= last) Fail("a search is out of order or repeats", f.name);
    last = f.name;
    const std::string host = drives.HostPath("C:\\" + f.name);
    if (host.empty() || Upper(fs::path(host).filename().string()) != f.name)
      Fail("a listed name names another entry", f.name);
    // Names resolve whatever their case.
    std::string lower = f.name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (drives.HostPath("C:\\" + lower) != host) Fail("a name in lower case resolves elsewhere", f.name);
    if (f.attributes & pc::attr::kDirectory) continue;
    int handle = 0;
    if (drives.Open("C:\\" + f.name, pc::Access::kRead, pc::Share::kDenyNone, handle) != err::kNone)
      Fail("a listed file does not open", f.name);
    drives.Close(handle);
  }
  if (e != err::kNoMoreFiles) Fail("a search of the root fails");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = Root() / "C";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directory(dir);
  {
    host::Drives drives;
    drives.Map('C', dir.string());
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    int ops = 0;
    while (start < input.size() && ops++ < 64) {
      size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      const std::string_view line = input.substr(start, end - start);
      start = end + 1;
      if (line.size() < 2) continue;
      const std::string_view arg = line.substr(2);
      switch (line[0]) {
        case 'h':
        case 'd': {
          if (arg.empty() || arg.size() > 255 || arg == "." || arg == ".." ||
              arg.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
            break;
          const fs::path p = dir / std::string(arg);
          if (line[0] == 'd') {
            fs::create_directory(p, ec);
          } else if (FILE* f = std::fopen(p.c_str(), "wb")) {
            std::fclose(f);
          }
          break;
        }
        case 'o': {
          Check(drives, arg);
          int handle = 0;
          if (drives.Open(arg, pc::Access::kRead, pc::Share::kDenyNone, handle) == err::kNone) drives.Close(handle);
          break;
        }
        case 'c': {
          Check(drives, arg);
          const std::string before = drives.HostPath(arg);
          const bool existed = !before.empty() && fs::exists(before);
          int handle = 0;
          if (drives.Create(arg, handle) != err::kNone) break;
          drives.Close(handle);
          const std::string host = drives.HostPath(arg);
          const std::string name = fs::path(host).filename().string();
          // A new file gets its DOS name; an existing one keeps its host name.
          if (host.empty() || !IsValidDosName(Upper(name)) || (!existed && name != Upper(name)))
            Fail("a created file has no 8.3 host name", arg);
          pc::FindData f;
          if (drives.FindFirst(arg, 0, f) != err::kNone || f.name != Upper(name))
            Fail("a created file is not found", arg);
          break;
        }
        case 'r': {
          const size_t bar = arg.find('|');
          if (bar == std::string_view::npos) break;
          const std::string_view from = arg.substr(0, bar), to = arg.substr(bar + 1);
          Check(drives, from);
          Check(drives, to);
          if (drives.Rename(from, to) != err::kNone) break;
          Check(drives, to);
          if (drives.HostPath(to).empty()) Fail("a renamed file is not there", to);
          break;
        }
        case 'x':
          Check(drives, arg);
          drives.SetCurrentDir(arg);
          Check(drives, ".");
          Check(drives, "..");
          break;
        default: break;
      }
    }
    ExpectListing(drives);
  }
  return 0;
}
