/*
 * Makes a uniquely named directory, reads and writes whole files in it as raw bytes, and deletes
 * it on destruction.
 */
#include "tests/rig/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rig {

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string tmpl = ((parent.empty() ? std::filesystem::temp_directory_path() : parent) / "hopgate-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error_code, a failed removal is not thrown out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view rel, std::string_view bytes) const {
  std::filesystem::path p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::Read(std::string_view rel) const {
  std::ifstream in(path_ / rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::Exists(std::string_view rel) const { return std::filesystem::exists(path_ / rel); }

}  // namespace rig
