/*
 * Checks a DOS disk layer that lays in-memory files over drives mapped to host folders, and the
 * set-up step that builds such a disk from a DOOR32.SYS drop file. The first fixture maps C: to a
 * temporary folder, so a test can look at one file from both sides: by its DOS path through the
 * overlay and by its host path through the folder. The second fixture writes a drop file, runs the
 * set-up with options the test has filled in, and reads the resulting records through the disk in
 * the run it got back, not through the first fixture's overlay.
 */
#include "host/drop_overlay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/rig/temp_dir.h"

namespace {

using pc::Access;
using pc::Share;
namespace err = pc::dos_error;

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() { drives.Map('C', c.path().string()); }

  // An open that fails comes back as text such as "<error 5>", so a comparison that goes wrong
  // prints the DOS error instead of an empty string. One Read of at most 4096 bytes fetches the
  // contents, which limits the helper to small files.
  std::string ReadAll(std::string_view path) {
    int h = -1;
    if (int e = overlay.Open(path, Access::kRead, Share::kDenyNone, h)) return "<error " + std::to_string(e) + ">";
    std::string out(4096, '\0');
    uint32_t got = 0;
    overlay.Read(h, reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size()), got);
    overlay.Close(h);
    // The buffer starts at its full 4096 bytes; cutting it to the count read keeps the padding
    // NULs out of the comparison.
    out.resize(got);
    return out;
  }
  // With `create` the file is made anew; without it an existing file is opened and written from
  // its start, and the bytes after the new ones stay. The result is the error of the open or
  // create, or else that of the close.
  int Write(std::string_view path, std::string_view bytes, bool create) {
    int h = -1;
    if (int e = create ? overlay.Create(path, h) : overlay.Open(path, Access::kReadWrite, Share::kCompat, h)) return e;
    uint32_t written = 0;
    overlay.Write(h, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), written);
    return overlay.Close(h);
  }

  // The order of these members matters: the overlay is initialised from the drives, so they must
  // be constructed before it. The constructor body maps C: once all of them exist.
  rig::TempDir c;
  host::Drives drives;
  host::OverlayDisk overlay{drives};
};

TEST_F(OverlayTest, AMemoryFileShowsOverTheRealOneAndWritesStayInMemory) {
  c.Write("bbs/config.1", "the BBS's own");
  c.Write("bbs/other.1", "other");
  ASSERT_TRUE(overlay.Add("C:\\BBS\\CONFIG.1", Bytes("built"), 0x5a215a21));
  ASSERT_TRUE(overlay.Add("C:\\BBS\\KORDOOR.1", Bytes("door"), 0));
  EXPECT_EQ(ReadAll("C:\\BBS\\CONFIG.1"), "built");
  // Lower case, forward slashes and a "." component lead to the same memory file.
  EXPECT_EQ(ReadAll("c:/bbs/./config.1"), "built");
  EXPECT_EQ(ReadAll("C:\\BBS\\KORDOOR.1"), "door");
  EXPECT_EQ(ReadAll("C:\\BBS\\OTHER.1"), "other");

  // Two bytes over the five of "built" give "BUilt": the open does not truncate, and the change
  // lasts after the handle is closed.
  EXPECT_EQ(Write("C:\\BBS\\CONFIG.1", "BU", false), 0);
  EXPECT_EQ(ReadAll("C:\\BBS\\CONFIG.1"), "BUilt");
  EXPECT_EQ(c.Read("bbs/config.1"), "the BBS's own");
  EXPECT_FALSE(c.Exists("bbs/KORDOOR.1"));

  // Seek, Size, Truncate and a read-only handle on a memory file.
  int h = -1;
  ASSERT_EQ(overlay.Open("C:\\BBS\\CONFIG.1", Access::kRead, Share::kCompat, h), 0);
  uint32_t size = 0, pos = 0, n = 0;
  EXPECT_EQ(overlay.Size(h, size), 0);
  EXPECT_EQ(size, 5u);
  uint8_t byte = 0;
  // Offset 4 is the last byte of "BUilt". The read after it starts at the end of the file, which
  // is a success with a count of 0, not an error, and leaves the position at 5.
  EXPECT_EQ(overlay.Seek(h, 4), 0);
  EXPECT_EQ(overlay.Read(h, &byte, 1, n), 0);
  EXPECT_EQ(byte, 't');
  EXPECT_EQ(overlay.Read(h, &byte, 1, n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(overlay.Tell(h, pos), 0);
  EXPECT_EQ(pos, 5u);
  // The refusal comes from this handle's read-only access; the same file took a write through a
  // read-write handle above.
  EXPECT_EQ(overlay.Write(h, &byte, 1, n), err::kAccessDenied);
  EXPECT_EQ(overlay.Truncate(h), err::kAccessDenied);
  EXPECT_EQ(overlay.Close(h), 0);
  EXPECT_EQ(overlay.Close(h), err::kInvalidHandle);

  pc::FindData found;
  ASSERT_EQ(overlay.FindFirst("C:\\BBS\\CONFIG.1", 0, found), 0);
  EXPECT_EQ(found.name, "CONFIG.1");
  EXPECT_EQ(found.size, 5u);
  EXPECT_EQ(found.dos_time, 0x5a215a21u);
  EXPECT_EQ(found.attributes, pc::attr::kArchive);
  // The folder holds a real config.1 too, yet the search reports the name once: the memory file
  // hides the real one instead of being listed beside it.
  EXPECT_EQ(overlay.FindNext(found), err::kNoMoreFiles);
  ASSERT_EQ(overlay.FindFirst("C:\\BBS\\KORDOOR.1", 0, found), 0);
  EXPECT_EQ(found.name, "KORDOOR.1");
  ASSERT_EQ(overlay.FindFirst("C:\\BBS\\OTHER.1", 0, found), 0);
  EXPECT_EQ(found.size, 5u);
}

TEST_F(OverlayTest, CreatingTheFileAnewWritesTheRealOne) {
  c.Write("doors/qzdoor.1", "old");
  ASSERT_TRUE(overlay.Add("C:\\DOORS\\QZDOOR.1", Bytes("built"), 0));
  // Create ends the memory file's hold on the name. The new bytes reach the host file, and later
  // reads through the overlay show them instead of "built".
  EXPECT_EQ(Write("C:\\DOORS\\QZDOOR.1", "written back", true), 0);
  EXPECT_EQ(c.Read("doors/qzdoor.1"), "written back");
  EXPECT_EQ(ReadAll("C:\\DOORS\\QZDOOR.1"), "written back");
}

TEST_F(OverlayTest, AMemoryFileIsNeitherRenamedNorDeletedNorReplaced) {
  c.Write("config.1", "real");
  c.Write("logon.bbs", "logon");
  ASSERT_TRUE(overlay.Add("C:\\CONFIG.1", Bytes("built"), 0));
  ASSERT_TRUE(overlay.Add("C:\\KORDOOR.1", Bytes("door"), 0));
  EXPECT_EQ(overlay.Rename("C:\\CONFIG.1", "C:\\CONFIG.X"), err::kAccessDenied);
  EXPECT_EQ(overlay.Rename("C:\\KORDOOR.1", "C:\\KORDOOR.X"), err::kAccessDenied);
  // A memory file is also refused as the target of a rename, although the host folder has no
  // KORDOOR.1 that could be overwritten.
  EXPECT_EQ(overlay.Rename("C:\\LOGON.BBS", "C:\\KORDOOR.1"), err::kAccessDenied);
  EXPECT_EQ(overlay.Delete("C:\\CONFIG.1"), err::kAccessDenied);
  EXPECT_EQ(c.Read("config.1"), "real");
  EXPECT_EQ(overlay.Rename("C:\\LOGON.BBS", "C:\\LOGON.TMP"), 0);
  EXPECT_EQ(c.Read("logon.tmp"), "logon");
  // A directory that is not there holds no memory file.
  EXPECT_FALSE(overlay.Add("C:\\NOWHERE\\CONFIG.1", Bytes("x"), 0));
}

TEST_F(OverlayTest, AProtectedFileIsReadButNeverChanged) {
  c.Write("node1/door32.sys", "2\r\n");
  // The target folder of the rename below must exist, so that the refusal can only be due to the
  // protection and not to a missing path.
  std::filesystem::create_directories(c / "other");
  // D: is the node1 folder itself, which gives the one host file two DOS names. Protect takes the
  // host path, and the loop shows that both names are refused.
  drives.Map('D', (c / "node1").string());
  ASSERT_TRUE(overlay.Protect((c / "node1/door32.sys").string()));
  for (std::string_view path : {"C:\\NODE1\\DOOR32.SYS", "D:\\DOOR32.SYS"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadAll(path), "2\r\n");
    EXPECT_EQ(Write(path, "x", false), err::kAccessDenied);
    EXPECT_EQ(Write(path, "x", true), err::kAccessDenied);
    EXPECT_EQ(overlay.Rename(path, "C:\\OTHER\\DOOR32.SYS"), err::kAccessDenied);
    EXPECT_EQ(overlay.Delete(path), err::kAccessDenied);
  }
  EXPECT_EQ(c.Read("node1/door32.sys"), "2\r\n");
  // The protection covers one file, not its folder: a neighbour can still be created.
  EXPECT_EQ(Write("C:\\NODE1\\NODE.1", "status", true), 0);
  EXPECT_EQ(c.Read("node1/NODE.1"), "status");
}

// SetUpDropFile: the drop file in `c`'s node1 folder, drive C: the BBS.
class DropSetUpTest : public OverlayTest {
 protected:
  // The text always goes to node1/door32.sys, but `o.dropfile` is filled in only when empty. A
  // test can therefore point it elsewhere first, and must clear it to come back to this file.
  std::string SetUpDrop(const std::string& text, common::DropKit kit = common::DropKit::kKorven, int node = 1,
                        const std::string& param = "1") {
    c.Write("node1/door32.sys", text);
    if (o.dropfile.empty()) o.dropfile = (c / "node1/door32.sys").string();
    // A test may call this several times; a fresh run keeps lines and variables of the previous
    // call out of the next checks.
    run = host::DropFileRun{};
    return host::SetUpDropFile(o, kit, node, param, pc::DateTime{2027, 1, 3, 0, 12, 34, 56, 0}, drives, run);
  }
  // The record type fixes how many bytes are read, so a file shorter than the record fails on the
  // count. The check does not look for bytes beyond it.
  template <typename Record>
  Record Shown(std::string_view path) {
    int h = -1;
    Record r;
    EXPECT_EQ(run.disk->Open(path, Access::kReadWrite, Share::kCompat, h), 0) << path;
    uint32_t got = 0;
    run.disk->Read(h, r.bytes().data(), uint32_t(r.bytes().size()), got);
    EXPECT_EQ(got, r.bytes().size());
    run.disk->Close(h);
    return r;
  }

  const std::string telnet = "2\r\n7\r\n38400\r\nMystic\r\n1\r\nAnn Example\r\nannie\r\n50\r\n45\r\n1\r\n3\r\n";
  host::HostOptions o;
  host::DropFileRun run;
};

TEST_F(DropSetUpTest, ATelnetCallerGivesTheSocketLineTheRecordsAndTheEnvironment) {
  ASSERT_EQ(SetUpDrop(telnet), "");
  EXPECT_EQ(run.com, (std::map<int, std::string>{{1, "fd:7"}}));
  EXPECT_EQ(run.Origin(1), " (" + o.dropfile + " line 2)");
  EXPECT_EQ(run.env, (std::pair<std::string, std::string>("KORVEN", "C:")));
  // The expected records are built from the same text, with the logon time taken from the 12:34:56
  // that SetUpDrop passes in.
  common::DropSettings settings;
  settings.logon_time = "12:34:56";
  const common::DropRecords want = common::BuildDropRecords(
      common::DropKit::kKorven, *common::ParseDropFile("door32.sys", telnet).file, 1, settings);
  EXPECT_EQ(Shown<common::NodeConfig>("C:\\CONFIG.1"), want.config);
  EXPECT_EQ(Shown<common::DoorInfo>("C:\\KORDOOR.1"), want.door);
  EXPECT_FALSE(c.Exists("CONFIG.1"));
  EXPECT_FALSE(c.Exists("KORDOOR.1"));
  int h = -1;
  EXPECT_EQ(run.disk->Create("C:\\NODE1\\DOOR32.SYS", h), err::kAccessDenied);

  // HOPQZ: its own record and variable; an explicit --com wins.
  o.com = {{1, "listen:2323"}};
  ASSERT_EQ(SetUpDrop(telnet, common::DropKit::kQuarry), "");
  EXPECT_EQ(run.com, o.com);
  EXPECT_EQ(run.Origin(1), "");
  EXPECT_EQ(run.env, (std::pair<std::string, std::string>("SYSTEM", "C:")));
  EXPECT_EQ(Shown<common::DoorInfo>("C:\\QZDOOR.1").USERNAME().view(), "Ann Example");
}

TEST_F(DropSetUpTest, TheStateDirectoryIsTheFirstFreeDriveFromD) {
  std::filesystem::create_directories(c / "state/node4");
  // D: is taken by the options, so the state folder lands on E:.
  o.drives = {{'D', c.path().string()}};
  // %N becomes the node number 4, not the parameter "04": node4 is the only folder made under
  // state.
  o.state = (c / "state/node%N").string();
  ASSERT_EQ(SetUpDrop(telnet, common::DropKit::kKorven, 4, "04"), "");
  EXPECT_EQ(run.env, (std::pair<std::string, std::string>("KORVEN", "E:")));
  EXPECT_EQ(Shown<common::NodeConfig>("E:\\CONFIG.4").DOORPATH().view(), "E:");
  EXPECT_EQ(Shown<common::DoorInfo>("E:\\KORDOOR.4").NODE(), 3);
  // Kit A looks for CONFIG.<its parameter as typed> first.
  EXPECT_EQ(Shown<common::NodeConfig>("E:\\CONFIG.04"), Shown<common::NodeConfig>("E:\\CONFIG.4"));
  EXPECT_TRUE(std::filesystem::is_empty(c / "state/node4"));

  o.state = (c / "state/missing").string();
  // rfind with position 0 matches at the start only, so this asks whether the error begins with
  // "--state: ".
  EXPECT_EQ(SetUpDrop(telnet).rfind("--state: ", 0), 0u);
}

TEST_F(DropSetUpTest, ErrorsNameTheFileAndTheLine) {
  o.dropfile = (c / "nowhere/door32.sys").string();
  EXPECT_EQ(SetUpDrop(telnet), o.dropfile + ": No such file or directory");
  o.dropfile.clear();
  EXPECT_EQ(SetUpDrop("2\r\n7\r\n"), (c / "node1/door32.sys").string() + ": 2 lines; a DOOR32.SYS has 11");
  const std::string serial = "1" + telnet.substr(1);
  EXPECT_EQ(SetUpDrop(serial), o.dropfile +
                                   " line 1: the caller is on the serial port COM1; name its device with --com "
                                   "1=tty:DEVICE");
  o.com = {{1, "tty:/dev/ttyS0"}};
  EXPECT_EQ(SetUpDrop(serial), "");
  EXPECT_EQ(run.com, o.com);
  // A local logon needs no line.
  o.com.clear();
  EXPECT_EQ(SetUpDrop("0" + telnet.substr(1)), "");
  EXPECT_TRUE(run.com.empty());
}

}  // namespace

namespace {

// A record the program writes whole goes to the real file as the drives
// write one: the old contents stay until the close, and a handle never
// closed leaves them.
TEST_F(OverlayTest, ARecordWrittenWholeReplacesTheRealOneAtItsClose) {
  c.Write("bbs/qzdoor.1", "old record");
  ASSERT_TRUE(overlay.Add("C:\\BBS\\QZDOOR.1", Bytes("built"), 0));
  // The abandoned handle has to come first: it leaves "old record" in place, which the second pass
  // expects to find before its close puts "new" there.
  for (bool close : {false, true}) {
    int h = -1;
    ASSERT_EQ(overlay.CreateWhole("C:\\BBS\\QZDOOR.1", h), 0);
    uint32_t written = 0;
    ASSERT_EQ(overlay.Write(h, reinterpret_cast<const uint8_t*>("new"), 3, written), 0);
    EXPECT_EQ(c.Read("bbs/qzdoor.1"), "old record");
    EXPECT_EQ(close ? overlay.Close(h) : overlay.Abandon(h), 0);
    EXPECT_EQ(c.Read("bbs/qzdoor.1"), close ? "new" : "old record");
  }
}

}  // namespace
