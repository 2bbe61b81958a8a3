/*
 * Runs pc::File and pc::TextFile on a simulated machine whose drive C: is a temporary host
 * directory. A test places bytes in that directory through c, makes file calls with a full or a
 * bare name, then checks the returned codes, the buffers and the bytes now on the host. A file
 * variable needs Assign first, then Reset, Rewrite or Append; after Close it can be opened again
 * without a new Assign. The file mode belongs to the machine's Dos and is shared by a test's
 * files: it governs later opens, not files already open.
 */
#include "pc/dos_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/rig/disk.h"
#include "tests/rig/sim_clock.h"

namespace {

namespace err = pc::dos_error;
namespace io = pc::io_error;

class DosFileTest : public ::testing::Test {
 protected:
  DosFileTest() {
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    cfg.disk = &drives;
    machine = std::make_unique<pc::Machine>(cfg);
  }
  pc::Dos& dos() { return machine->dos(); }

  // Drive C:, whose disk can be made to hold only so many more bytes.
  rig::TempDrive drive;
  // Refers into drive, so drive must stay declared above it; drives is built from drive's disk and
  // needs the same order.
  const rig::TempDir& c = drive.dir();
  rig::FaultDisk drives{drive.disk()};
  rig::SimClock clock;
  // Declared last and so destroyed first, while the clock and the disk its configuration points to
  // still exist.
  std::unique_ptr<pc::Machine> machine;
};

// The span points into the string's own storage, so the string must outlive it and must not be
// resized meanwhile.
std::span<uint8_t> Bytes(std::string& s) { return {reinterpret_cast<uint8_t*>(s.data()), s.size()}; }

TEST_F(DosFileTest, TypedReadOfAShortRecordIsError100AndKeepsTheRecord) {
  // One byte short of the 10000-byte record: the read must fail as a whole and leave the zeros in
  // the buffer.
  c.Write("CONFIG.1", std::string(9999, 'x'));
  pc::File f;
  f.Assign(dos(), "C:\\CONFIG.1");
  ASSERT_EQ(f.Reset(10000), 0);
  std::string record(10000, '\0');
  EXPECT_EQ(f.Read(Bytes(record)), io::kDiskRead);
  EXPECT_EQ(record, std::string(10000, '\0'));
  EXPECT_EQ(f.Close(), 0);

  // Two records of 1453 bytes and 4 more make 2910 bytes. FileSize counts the 2 whole records; the
  // tail shows only in Eof and in the failing third read.
  c.Write("KORDOOR.1", std::string(1453, 'a') + std::string(1453, 'b') + "tail");
  f.Assign(dos(), "KORDOOR.1");
  ASSERT_EQ(f.Reset(1453), 0);
  std::string rec(1453, '\0');
  uint32_t n = 0;
  bool eof = true;
  ASSERT_EQ(f.FileSize(n), 0);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(f.Read(Bytes(rec)), 0);
  EXPECT_EQ(rec, std::string(1453, 'a'));
  ASSERT_EQ(f.FilePos(n), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(f.Read(Bytes(rec)), 0);
  EXPECT_EQ(rec, std::string(1453, 'b'));
  ASSERT_EQ(f.Eof(eof), 0);
  EXPECT_FALSE(eof);  // four bytes of a third record are left
  EXPECT_EQ(f.Read(Bytes(rec)), io::kDiskRead);
  // Record 7 would start at byte 10171, past the end at 2910. Seek accepts this, and the error
  // comes from the read that follows.
  ASSERT_EQ(f.Seek(7), 0);
  EXPECT_EQ(f.Read(Bytes(rec)), io::kDiskRead);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(DosFileTest, TypedReadPutsEveryByteOverWhatTheRecordHeld) {
  // Zeros over text and over zeros, text over zeros, a stretch shorter than
  // the copy's step at the end: the record is the file's bytes each time.
  std::string file = std::string(100, '\0') + "text" + std::string(200, '\0') + "end" + std::string(5, '\0');
  // Two copies, so each pass of the loop below reads one whole 312-byte record without seeking
  // back.
  c.Write("STRS1.1", file + file);
  pc::File f;
  f.Assign(dos(), "C:\\STRS1.1");
  ASSERT_EQ(f.Reset(uint32_t(file.size())), 0);
  // A read that skipped the file's zero bytes would still look right over a zeroed record; the
  // 0xAA filling exposes it.
  for (char held : {'\xAA', '\0'}) {
    std::string record(file.size(), held);
    ASSERT_EQ(f.Read(Bytes(record)), 0);
    EXPECT_EQ(record, file) << "over " << int(uint8_t(held));
  }
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(DosFileTest, TypedWriteAndUntypedBlocks) {
  pc::File f;
  f.Assign(dos(), "NODE.1");
  ASSERT_EQ(f.Rewrite(106), 0);
  std::string rec(106, 'n');
  ASSERT_EQ(f.Write(std::span<const uint8_t>(Bytes(rec))), 0);
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(c.Read("NODE.1"), rec);

  // 778 bytes: three whole blocks of 256 and 10 bytes that do not count as a block.
  c.Write("STRS1.1", std::string(256 * 3 + 10, 's'));
  f.Assign(dos(), "STRS1.1");
  ASSERT_EQ(f.Reset(256), 0);
  std::vector<uint8_t> buf(256 * 5);
  uint32_t got = 99;
  // With a count argument a short read succeeds and got holds the whole blocks read. Without one,
  // the same request for 5 blocks is an error, while asking for exactly 3 succeeds.
  EXPECT_EQ(f.BlockRead(buf, 5, &got), 0);
  EXPECT_EQ(got, 3u);
  ASSERT_EQ(f.Seek(0), 0);
  EXPECT_EQ(f.BlockRead(buf, 5), io::kDiskRead);
  ASSERT_EQ(f.Seek(0), 0);
  EXPECT_EQ(f.BlockRead(buf, 3), 0);
  // Truncate cuts at the current position, so one block of 256 bytes remains.
  ASSERT_EQ(f.Seek(1), 0);
  ASSERT_EQ(f.Truncate(), 0);
  uint32_t size = 0;
  ASSERT_EQ(f.FileSize(size), 0);
  EXPECT_EQ(size, 1u);
  ASSERT_EQ(f.Close(), 0);
}

TEST_F(DosFileTest, FullDiskIsError101) {
  // Less room than one 106-byte record needs, so the file can be created but not written.
  drives.SetRoom(100);
  pc::File f;
  f.Assign(dos(), "NODE.1");
  ASSERT_EQ(f.Rewrite(106), 0);
  std::string rec(106, 'n');
  EXPECT_EQ(f.Write(std::span<const uint8_t>(Bytes(rec))), io::kDiskWrite);
  uint32_t written = 9;
  // Room for 156 bytes takes one block of 106 and leaves 50, too few for the second block.
  drives.SetRoom(106 + 50);
  EXPECT_EQ(f.BlockWrite(std::span<const uint8_t>(Bytes(rec)), 1, &written), 0);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(f.BlockWrite(std::span<const uint8_t>(Bytes(rec)), 1), io::kDiskWrite);
  f.Close();

  drives.SetRoom(5);
  pc::TextFile t;
  t.Assign(dos(), "LOG1.TXT");
  ASSERT_EQ(t.Rewrite(), 0);
  // The line is longer than the 5 bytes of room. The error must come from WriteLn itself, not wait
  // for Close.
  EXPECT_EQ(t.WriteLn("12:00:00  Sysop ended linechat."), io::kDiskWrite);
}

// FileExists of the fast-logon flow: an untyped open in the default mode.
TEST_F(DosFileTest, ResetUsesFileModeForAccessAndSharing) {
  c.Write("LOGON.BBS", "x");
  c.Write("RO.BBS", "x");
  std::filesystem::permissions(c / "RO.BBS", std::filesystem::perms::owner_read);
  pc::File f, g;
  f.Assign(dos(), "C:\\RO.BBS");
  EXPECT_EQ(f.Reset(128), err::kAccessDenied);  // read/write by default
  // The refused open leaves the variable closed but still assigned, so Reset can be tried again
  // below.
  EXPECT_EQ(f.mode(), pc::FileState::kClosed);

  dos().SetFileMode(pc::OpenMode(pc::Access::kRead, pc::Share::kCompat));
  ASSERT_EQ(f.Reset(1), 0);
  uint8_t b = 'y';
  // Writing through a read-only open gives the DOS access error, not kDiskWrite.
  EXPECT_EQ(f.Write({&b, 1}), err::kAccessDenied);
  f.Close();

  // Deny none shares with deny none, not with compatibility mode.
  dos().SetFileMode(pc::OpenMode(pc::Access::kReadWrite, pc::Share::kDenyNone));
  f.Assign(dos(), "LOGON.BBS");
  // The other case of letters still names the same file, so the two opens must agree on sharing.
  g.Assign(dos(), "logon.bbs");
  ASSERT_EQ(f.Reset(128), 0);
  EXPECT_EQ(g.Reset(128), 0);
  g.Close();
  // Mode 2 is read/write with sharing bits of zero, which is compatibility mode. It is refused
  // while f holds the file with deny none, and works once f is closed.
  dos().SetFileMode(2);
  EXPECT_EQ(g.Reset(128), err::kAccessDenied);
  f.Close();
  EXPECT_EQ(g.Reset(128), 0);
  g.Close();

  // The low bits hold the access code, and 3 is not one of read, write or read/write.
  dos().SetFileMode(0x03);
  EXPECT_EQ(g.Reset(128), err::kInvalidAccessCode);
}

// Door kit A sets read/write, deny none before it opens the capture file,
// so the capture shares with its other deny-none opens (FileExists).
TEST_F(DosFileTest, TextFilesTakeTheSharingModeOfFileMode) {
  c.Write("KORCAP.1", "old\r\n");
  c.Write("CONFCFG.1", "CONFERENCE\r\n");
  pc::TextFile capture, lookup;
  pc::File probe;
  capture.Assign(dos(), "KORCAP.1");
  lookup.Assign(dos(), "CONFCFG.1");
  probe.Assign(dos(), "KORCAP.1");

  // Default mode: compatibility, which deny-none opens do not share.
  ASSERT_EQ(capture.Append(), 0);
  dos().SetFileMode(pc::OpenMode(pc::Access::kReadWrite, pc::Share::kDenyNone));
  EXPECT_EQ(probe.Reset(128), err::kAccessDenied);
  capture.Close();

  // Opened again because the sharing mode is taken at open time; the earlier Append still had
  // compatibility mode.
  ASSERT_EQ(capture.Append(), 0);
  ASSERT_EQ(lookup.Reset(), 0);
  EXPECT_EQ(probe.Reset(128), 0) << "deny none shares with deny none";
  probe.Close();
  probe.Assign(dos(), "CONFCFG.1");
  EXPECT_EQ(probe.Reset(128), 0);
  probe.Close();
  dos().SetFileMode(2);
  EXPECT_EQ(probe.Reset(128), err::kAccessDenied);
  // The capture file keeps the mode it was opened with, so changing the file mode does not disturb
  // its writing.
  ASSERT_EQ(capture.WriteLn("new"), 0);
  capture.Close();
  lookup.Close();
  EXPECT_EQ(c.Read("KORCAP.1"), "old\r\nnew\r\n");

  dos().SetFileMode(0x03);  // an access code text files do not use
  ASSERT_EQ(lookup.Reset(), 0);
  lookup.Close();
  dos().SetFileMode(0x52);  // sharing code 5 does not exist
  EXPECT_EQ(capture.Append(), err::kInvalidAccessCode);
  EXPECT_EQ(lookup.Reset(), err::kInvalidAccessCode);
}

TEST_F(DosFileTest, StateErrors) {
  c.Write("A.TXT", "a\r\n");
  pc::File f;
  pc::TextFile t;
  std::string rec(128, '\0');
  common::Text line;
  // Without Assign there is no name to open, which is reported apart from a file that is assigned
  // but not open.
  EXPECT_EQ(f.Reset(128), io::kNotAssigned);
  EXPECT_EQ(t.Rewrite(), io::kNotAssigned);
  f.Assign(dos(), "A.TXT");
  EXPECT_EQ(f.Read(Bytes(rec)), io::kNotOpen);
  EXPECT_EQ(f.Close(), io::kNotOpen);
  t.Assign(dos(), "A.TXT");
  EXPECT_EQ(t.ReadLn(line), io::kNotOpen);
  EXPECT_EQ(t.Close(), io::kNotOpen);
  ASSERT_EQ(t.Reset(), 0);
  EXPECT_EQ(t.WriteLn("x"), io::kNotOpenForOutput);
  EXPECT_EQ(t.Rename("B.TXT"), io::kNotAssigned);  // open files are not renamed
  EXPECT_EQ(t.Erase(), io::kNotAssigned);
  t.Close();
  t.Assign(dos(), "NEW.TXT");
  ASSERT_EQ(t.Rewrite(), 0);
  EXPECT_EQ(t.ReadLn(line), io::kNotOpenForInput);
  t.Close();
  t.Assign(dos(), "MISSING.TXT");
  EXPECT_EQ(t.Reset(), err::kFileNotFound);
  // Append does not create a missing file; only Rewrite does.
  EXPECT_EQ(t.Append(), err::kFileNotFound);
  EXPECT_EQ(t.mode(), pc::FileState::kClosed);
}

TEST_F(DosFileTest, RenameAndEraseThroughTheRecord) {
  c.Write("LOGON.BBS", "logon");
  c.Write("TEMP.TMP", "temp");
  pc::File f;
  f.Assign(dos(), "C:\\LOGON.BBS");
  // Renaming onto an existing file is refused, and both files and the variable's name stay as they
  // were.
  EXPECT_EQ(f.Rename("C:\\TEMP.TMP"), err::kAccessDenied);
  EXPECT_EQ(f.name(), "C:\\LOGON.BBS");
  EXPECT_EQ(c.Read("LOGON.BBS"), "logon");
  EXPECT_EQ(c.Read("TEMP.TMP"), "temp");
  // A successful rename also updates the name in the variable, so the Erase below removes
  // HIDDEN.TMP.
  ASSERT_EQ(f.Rename("C:\\HIDDEN.TMP"), 0);
  EXPECT_EQ(f.name(), "C:\\HIDDEN.TMP");
  EXPECT_EQ(f.Erase(), 0);
  EXPECT_FALSE(c.Exists("HIDDEN.TMP"));
  EXPECT_EQ(f.Erase(), err::kFileNotFound);
}

TEST_F(DosFileTest, DestroyingAnOpenFileReleasesItsHandle) {
  c.Write("CAP.TXT", "x");
  {
    pc::File f;
    f.Assign(dos(), "CAP.TXT");
    dos().SetFileMode(pc::OpenMode(pc::Access::kReadWrite, pc::Share::kDenyAll));
    ASSERT_EQ(f.Reset(1), 0);
  }
  pc::File g;
  g.Assign(dos(), "CAP.TXT");
  // The deny-all mode is still set, so this open would be refused if f's handle had outlived its
  // scope.
  EXPECT_EQ(g.Reset(1), 0);
}

// Every text below read back with read buffers of several sizes, so line
// ends split across buffer fills are covered.
struct ReadCase {
  const char* label;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(DosFileTest, ReadLnSplitsAtCrLfLfAndCrAndStopsAtCtrlZ) {
  // 258 characters: ReadLn keeps 255 and drops "cut" up to the line end, so the following call
  // returns "next".
  const std::string long_line = std::string(255, 'L') + "cut";
  // One case splits its literal after \x1A because the following "e" would otherwise be read as
  // another hex digit.
  const std::vector<ReadCase> cases = {
      {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
      {"lf", "one\ntwo\n", {"one", "two"}},
      {"cr", "one\rtwo\r", {"one", "two"}},
      {"mixed and empty lines", "a\r\n\nb\r\rc", {"a", "", "b", "", "c"}},
      {"no final line end", "one\r\ntwo", {"one", "two"}},
      {"ctrl-z ends the text", "one\r\n\x1Atwo\r\n", {"one"}},
      {"ctrl-z inside a line",
       "on\x1A"
       "e\r\n",
       {"on"}},
      {"empty", "", {}},
      {"long line cut at 255", long_line + "\r\nnext\r\n", {std::string(255, 'L'), "next"}},
  };
  // A one-byte buffer puts every CR and its LF in different fills; 4000 holds each whole text in
  // one.
  for (uint32_t buf_size : {1u, 2u, 3u, 128u, 4000u}) {
    for (const ReadCase& t : cases) {
      SCOPED_TRACE(std::string(t.label) + ", buffer " + std::to_string(buf_size));
      c.Write("T.TXT", t.bytes);
      pc::TextFile f;
      f.Assign(dos(), "T.TXT");
      f.SetTextBuf(buf_size);
      ASSERT_EQ(f.Reset(), 0);
      std::vector<std::string> got;
      bool eof = false;
      // Bounds the loop, so an Eof that never turns true fails the comparison instead of hanging
      // the test.
      for (int guard = 0; guard < 20; ++guard) {
        ASSERT_EQ(f.Eof(eof), 0);
        if (eof) break;
        common::Text line;
        ASSERT_EQ(f.ReadLn(line), 0);
        got.push_back(std::string(line));
      }
      EXPECT_EQ(got, t.lines);
      common::Text after;
      EXPECT_EQ(f.ReadLn(after), 0);  // reading at the end gives an empty line
      EXPECT_EQ(std::string(after), "");
      EXPECT_EQ(f.Close(), 0);
    }
  }
}

TEST_F(DosFileTest, ReadCharacterByCharacter) {
  c.Write("T.TXT", "ab\r\nc");
  pc::TextFile f;
  f.Assign(dos(), "T.TXT");
  ASSERT_EQ(f.Reset(), 0);
  std::string seen;
  bool eoln = false;
  // Six reads for five bytes: the last one is past the end.
  for (int i = 0; i < 6; ++i) {
    char ch = 0;
    ASSERT_EQ(f.Eoln(eoln), 0);
    seen += eoln ? '|' : '.';
    ASSERT_EQ(f.Read(ch), 0);
    seen += ch;
  }
  // Eoln is true at the CR, at the LF and at the end of the file, where Read gives Ctrl-Z.
  EXPECT_EQ(seen, ".a.b|\r|\n.c|\x1A");
}

TEST_F(DosFileTest, AppendRoundTripCutsTheCtrlZAndLosesNothingUnclosed) {
  c.Write("KORCAP.1", "old line\r\n\x1A");
  pc::TextFile f;
  f.Assign(dos(), "C:\\KORCAP.1");
  // Append drops the closing Ctrl-Z, so new text follows the old line directly.
  ASSERT_EQ(f.Append(), 0);
  ASSERT_EQ(f.Write("new "), 0);
  ASSERT_EQ(f.WriteLn("line"), 0);
  // Already on the disk while the file is open.
  EXPECT_EQ(c.Read("KORCAP.1"), "old line\r\nnew line\r\n");
  ASSERT_EQ(f.Close(), 0);

  ASSERT_EQ(f.Append(), 0);
  ASSERT_EQ(f.WriteLn(), 0);
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.Reset(), 0);
  std::vector<std::string> lines;
  bool eof = false;
  while (f.Eof(eof) == 0 && !eof) {
    common::Text line;
    ASSERT_EQ(f.ReadLn(line), 0);
    lines.push_back(std::string(line));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"old line", "new line", ""}));
  f.Close();

  // Only the last 128 bytes are searched for the Ctrl-Z.
  std::string early = "a\x1A" + std::string(200, 'b');
  // 202 bytes: the last 128 start at offset 74, so the Ctrl-Z at offset 1 is not found and nothing
  // is cut.
  c.Write("EARLY.TXT", early);
  f.Assign(dos(), "EARLY.TXT");
  ASSERT_EQ(f.Append(), 0);
  ASSERT_EQ(f.Write("c"), 0);
  f.Close();
  EXPECT_EQ(c.Read("EARLY.TXT"), early + "c");
}

// The configuration names no disk. Assign only records the name, so the error appears at Rewrite.
TEST(DosFileNoDrives, EveryCallAnswersInvalidDrive) {
  rig::SimClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  pc::Machine m(cfg);
  pc::SearchRec s;
  EXPECT_EQ(m.dos().FindFirst("C:\\*.*", 0, s), pc::dos_error::kInvalidDrive);
  pc::TextFile f;
  f.Assign(m.dos(), "C:\\LOG1.TXT");
  EXPECT_EQ(f.Rewrite(), pc::dos_error::kInvalidDrive);
}

}  // namespace
