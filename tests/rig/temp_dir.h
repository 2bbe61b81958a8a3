// A temporary host directory, removed with everything in it at the end.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace rig {

class TempDir {
 public:
  // A new directory under `parent` (the system's temporary directory when empty).
  explicit TempDir(const std::filesystem::path& parent = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Host path of a file under the directory; `rel` uses '/'.
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }
  void Write(std::string_view rel, std::string_view bytes) const;
  std::string Read(std::string_view rel) const;
  bool Exists(std::string_view rel) const;

 private:
  std::filesystem::path path_;
};

}  // namespace rig
