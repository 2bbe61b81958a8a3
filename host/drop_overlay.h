// --dropfile: the records a BBS's DOOR32.SYS or DOOR.SYS gives, built in
// memory and shown on the model's drives where the door kit looks for them,
// over any real file of their names; and the line the drop file names.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dropfile.h"
#include "host/drives.h"
#include "host/options.h"
#include "pc/clock.h"
#include "pc/disk.h"

namespace pc {
struct MachineConfig;
}  // namespace pc

namespace host {

// The drives with some files held in memory. Such a file opens for reading
// and writing (what is written stays in memory), is found by its name, and
// cannot be renamed or deleted; creating it anew drops it, so the program's
// own record goes to the real file below. One host file may be protected:
// nothing creates, writes, renames or deletes it. A search with wild cards
// lists the host directory as it is.
class OverlayDisk : public pc::Disk {
 public:
  explicit OverlayDisk(Drives& below) : below_(below) {}

  // Shows `bytes` as the file the DOS path names; false when its directory
  // does not resolve. `dos_time` is its packed date and time.
  bool Add(std::string_view dos_path, std::vector<uint8_t> bytes, uint32_t dos_time);
  // Returns false when the host file is not there.
  bool Protect(const std::string& host_path);

  int Open(std::string_view path, pc::Access access, pc::Share share, int& handle) override;
  int Create(std::string_view path, int& handle) override;
  int CreateWhole(std::string_view path, int& handle) override;
  int Read(int handle, uint8_t* buf, uint32_t n, uint32_t& got) override;
  int Write(int handle, const uint8_t* buf, uint32_t n, uint32_t& written) override;
  int Seek(int handle, uint32_t pos) override;
  int Tell(int handle, uint32_t& pos) override;
  int Size(int handle, uint32_t& size) override;
  int Truncate(int handle) override;
  int Close(int handle) override;
  int Abandon(int handle) override;
  int Rename(std::string_view from, std::string_view to) override;
  int Delete(std::string_view path) override;
  int FindFirst(std::string_view pattern, uint8_t attributes, pc::FindData& out) override;
  int FindNext(pc::FindData& out) override;

 private:
  struct File {
    std::string key;  // host directory and DOS name
    std::vector<uint8_t> bytes;
    uint32_t dos_time = 0;
  };
  struct Handle {
    std::shared_ptr<File> file;
    pc::Access access;
    uint32_t pos = 0;
  };
  // Handles of memory files start here, far above the drives' own (5..254).
  static constexpr int kFirstHandle = 1 << 16;

  std::string Key(std::string_view dos_path);
  // The memory file the path names, or the end of files_.
  std::vector<std::shared_ptr<File>>::iterator Find(std::string_view dos_path);
  bool Protected(std::string_view dos_path);
  // Before a create: refuses the protected file, and drops a file held here.
  int Replacing(std::string_view dos_path);
  Handle* Held(int handle);

  Drives& below_;
  std::vector<std::shared_ptr<File>> files_;
  std::map<int, Handle> handles_;
  int next_handle_ = kFirstHandle;
  bool protect_ = false;
  dev_t protected_dev_ = 0;
  ino_t protected_ino_ = 0;
};

// What --dropfile adds to a run.
struct DropFileRun {
  std::unique_ptr<OverlayDisk> disk;
  // Every line of the run: the sysop's --com and the one the drop file names.
  std::map<int, std::string> com;
  // For the line the drop file names: where it comes from, for messages.
  std::map<int, std::string> com_origin;
  // The kit's environment variable and the DOS directory it names.
  std::pair<std::string, std::string> env;

  // The machine reads its files through the overlay and finds the kit's
  // variable naming the records' directory.
  void Configure(pc::MachineConfig& cfg) const;

  // " (PATH line 2)" for the line the drop file names, else "".
  std::string Origin(int port) const {
    auto it = com_origin.find(port);
    return it == com_origin.end() ? std::string() : it->second;
  }
};

// Reads the drop file `o.dropfile` for the door's node `node` (its first
// parameter `node_param`, as typed), maps the --state directory and builds
// `run`. Returns "" or the error as one line; nothing is written either way.
std::string SetUpDropFile(const HostOptions& o, common::DropKit kit, int node, const std::string& node_param,
                          const pc::DateTime& now, Drives& drives, DropFileRun& run);

}  // namespace host
