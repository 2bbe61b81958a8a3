/*
 * Runs host::Drives against real temporary directories and checks both sides of each DOS call: the
 * DOS error it returns and what is left in the host directory. The base fixture maps drive C: to a
 * fresh directory; tests put files there directly through the TempDir, act through the Drives
 * object, then look again from outside. Derived fixtures add symbolic links, files to search, or a
 * table of cases. Host failures are forced by swapping single entries of HostOps, and messages are
 * caught through SetNotice. Where a test needs another user or a killed process, it forks a child
 * with its own Drives and judges it by its wait status.
 */
#include "host/drives.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/rig/temp_dir.h"

namespace {

using pc::Access;
using pc::Share;
namespace err = pc::dos_error;

// The host names in a directory, for checking what DOS created.
std::set<std::string> HostNames(const std::filesystem::path& dir) {
  // The iterator stays on one level and yields directories and links as entries without following
  // them; a set makes the comparison independent of the order the host lists them in. Comparing
  // the whole set also catches a leftover temporary file.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A new fixture is built for each test, so current directories, open handles and replaced host
// operations do not carry over from one test to the next.
class DrivesTest : public ::testing::Test {
 protected:
  DrivesTest() { drives.Map('C', c.path().string()); }

  // Gives just the DOS error of an open for reading. A handle that was obtained is closed at once,
  // so the probe leaves nothing open that could make a later create, rename or delete fail.
  int OpenRead(std::string_view path) {
    int h = -1;
    int e = drives.Open(path, Access::kRead, Share::kCompat, h);
    if (e == 0) drives.Close(h);
    return e;
  }
  // Reads at most 4096 bytes in a single call, which is ample for the short texts used here. A
  // failed open gives a marker text that no test writes to a file, so it cannot pass for contents;
  // an empty file gives an empty string.
  std::string ReadAll(std::string_view path) {
    int h = -1;
    if (drives.Open(path, Access::kRead, Share::kDenyNone, h) != 0) return "<cannot open>";
    std::string out(4096, '\0');
    // Starts at 0 and sets the final length of the result, so the zero bytes that padded the
    // buffer are cut off.
    uint32_t got = 0;
    drives.Read(h, reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size()), got);
    drives.Close(h);
    out.resize(got);
    return out;
  }

  // Declared before drives, so it is built first and destroyed last: the directory is there as
  // long as the Drives object that maps it.
  rig::TempDir c;
  host::Drives drives;
};

// The host files have mixed case while the DOS paths use other spellings, either slash, and
// sometimes no drive letter, which here means C:. The error tells which part failed: a missing
// last name is file not found, a missing or non-directory part before it is path not found.
TEST_F(DrivesTest, LookupIsCaseInsensitiveAndSeparatorsMix) {
  c.Write("bbs/config.1", "cfg");
  c.Write("Logon.Bbs", "logon");
  EXPECT_EQ(ReadAll("C:\\BBS\\CONFIG.1"), "cfg");
  EXPECT_EQ(ReadAll("c:/Bbs\\Config.1"), "cfg");
  EXPECT_EQ(ReadAll("\\bbs/config.1"), "cfg");
  EXPECT_EQ(ReadAll("LOGON.BBS"), "logon");
  EXPECT_EQ(OpenRead("C:\\BBS\\CONFIG.2"), err::kFileNotFound);
  EXPECT_EQ(OpenRead("C:\\NODIR\\CONFIG.1"), err::kPathNotFound);
  EXPECT_EQ(OpenRead("C:\\LOGON.BBS\\X"), err::kPathNotFound);  // a file is no directory
  EXPECT_EQ(OpenRead("Q:\\CONFIG.1"), err::kInvalidDrive);
  EXPECT_EQ(OpenRead("C:\\BBS"), err::kAccessDenied);  // a directory is no file
}

// Surplus ".." parts stop at the root instead of failing. In A\B\..\..\..\TOP.TXT two of them use
// up A and B and the third has no effect, so the file in the root is read.
TEST_F(DrivesTest, DotDotNeverClimbsAboveTheDriveRoot) {
  c.Write("top.txt", "top");
  c.Write("a/b/deep.txt", "deep");
  EXPECT_EQ(ReadAll("C:\\..\\..\\TOP.TXT"), "top");
  EXPECT_EQ(ReadAll("C:\\A\\B\\..\\..\\..\\TOP.TXT"), "top");
  EXPECT_EQ(ReadAll("C:\\A\\.\\B\\.\\DEEP.TXT"), "deep");
  EXPECT_EQ(drives.HostPath("C:\\..\\TOP.TXT"), (c / "top.txt").string());
  // The root itself comes out as the mapped directory joined with ".", not as its parent.
  EXPECT_EQ(drives.HostPath("C:\\.."), (c / ".").string());
  pc::FindData s;
  // The root has no entry of its own in any directory, so a search for it finds nothing, and for
  // the same reason it cannot be renamed.
  EXPECT_EQ(drives.FindFirst("C:\\..", pc::attr::kDirectory, s), err::kNoMoreFiles);
  EXPECT_EQ(drives.Rename("C:\\..", "C:\\UP"), err::kAccessDenied);
}

TEST_F(DrivesTest, NewFilesAreUpperCaseAndLongNamesAreCut) {
  c.Write("sub/keep.txt", "");
  int h = -1;
  ASSERT_EQ(drives.Create("c:\\sub\\newfile.txt", h), 0);
  drives.Close(h);
  ASSERT_EQ(drives.Create("C:\\SUB\\LONGFILENAME.TEXT", h), 0);
  drives.Close(h);
  // An existing file keeps its host name when it is created again.
  ASSERT_EQ(drives.Create("C:\\SUB\\KEEP.TXT", h), 0);
  drives.Close(h);
  EXPECT_EQ(HostNames(c / "sub"), (std::set<std::string>{"NEWFILE.TXT", "LONGFILE.TEX", "keep.txt"}));
  EXPECT_EQ(drives.Create("C:\\NODIR\\X.TXT", h), err::kPathNotFound);
  EXPECT_EQ(drives.Create("C:\\SUB\\A.B.C", h), err::kPathNotFound);
}

// A path without a leading separator starts from the current directory, also when it has a drive
// letter: C:DOOR.CFG means C:\DOORS\DOOR.CFG here. A leading separator starts from the root.
TEST_F(DrivesTest, CurrentDirectoryPerDrive) {
  c.Write("doors/door.cfg", "door");
  c.Write("top.txt", "top");
  ASSERT_EQ(drives.SetCurrentDir("C:\\DOORS"), 0);
  EXPECT_EQ(ReadAll("DOOR.CFG"), "door");
  EXPECT_EQ(ReadAll("C:DOOR.CFG"), "door");
  EXPECT_EQ(ReadAll("..\\TOP.TXT"), "top");
  EXPECT_EQ(ReadAll("\\TOP.TXT"), "top");
  EXPECT_EQ(drives.SetCurrentDir("C:\\MISSING"), err::kPathNotFound);
  // The failed change just before must leave the old current directory in force.
  EXPECT_EQ(ReadAll("DOOR.CFG"), "door");
}

// One row of the rename table: the two DOS paths and the DOS error, with 0 for success. The label
// also becomes the test's name.
struct RenameCase {
  const char* label;
  const char* from;
  const char* to;
  int expected;
};

// GoogleTest accepts only letters, digits and underscores in these names, so "other drive, source
// missing" becomes "other_drive__source_missing". Labels must still differ after this replacement,
// because duplicate names are rejected.
std::string RenameCaseName(const ::testing::TestParamInfo<RenameCase>& param_info) {
  std::string s = param_info.param.label;
  for (char& ch : s)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s;
}

class DrivesRenameTest : public DrivesTest, public ::testing::WithParamInterface<RenameCase> {};

// A file system without no-replace renames (NFS, FUSE) answers EINVAL.
int NoNoReplace(int, const char*, int, const char*, unsigned) {
  // Follows the system call convention, -1 with the reason in errno, so the caller cannot tell it
  // from a real kernel answer.
  errno = EINVAL;
  return -1;
}

// Every case on a file system with no-replace renames and on one without.
TEST_P(DrivesRenameTest, ExitPaths) {
  const RenameCase& t = GetParam();
  for (bool no_replace : {true, false}) {
    SCOPED_TRACE(no_replace ? "renameat2 with RENAME_NOREPLACE" : "renameat2 answering EINVAL");
    host::HostOps ops;
    if (!no_replace) ops.renameat2 = NoNoReplace;
    drives.SetHostOps(ops);
    // Fresh directories for each pass: a rename that succeeds in the first pass would otherwise
    // leave no source for the second. Mapping C: again puts this directory in place of the
    // fixture's.
    rig::TempDir cc, d;
    drives.Map('C', cc.path().string());
    drives.Map('D', d.path().string());
    cc.Write("LOGON.BBS", "logon");
    cc.Write("temp.tmp", "temp");
    // Also creates the directory SUB that one of the successful cases moves the file into.
    cc.Write("sub/other.txt", "other");
    int e = drives.Rename(t.from, t.to);
    EXPECT_EQ(e, t.expected) << t.label;
    if (e != 0) {
      // A failed rename leaves both files as they were.
      EXPECT_EQ(cc.Read("LOGON.BBS"), "logon") << t.label;
      EXPECT_EQ(cc.Read("temp.tmp"), "temp") << t.label;
      EXPECT_EQ(cc.Read("sub/other.txt"), "other") << t.label;
      EXPECT_TRUE(std::filesystem::is_empty(d.path())) << t.label;
    } else {
      // Both successful cases move LOGON.BBS, so checking that one name is enough; a new case with
      // another source would need this line changed.
      EXPECT_FALSE(cc.Exists("LOGON.BBS")) << t.label;
    }
  }
}

// Without no-replace renames a failed step is the rename's failure, and the
// file keeps one name: the old one.
TEST_F(DrivesTest, RenameWithoutNoReplaceReportsAFailedStep) {
  struct Case {
    int host_errno;
    int dos;
  };
  for (Case t : {Case{EIO, err::kGeneralFailure}, Case{EACCES, err::kAccessDenied}, Case{ENOSPC, err::kAccessDenied}}) {
    // Static, so the lambda below can read it without capturing anything. It is set again on every
    // pass, since an initializer would run only once.
    static int fail_with;
    fail_with = t.host_errno;
    host::HostOps ops;
    // Makes the no-replace rename unavailable, so the rename has to take its other route, whose
    // renameat step then fails.
    ops.renameat2 = NoNoReplace;
    ops.renameat = [](int, const char*, int, const char*) {
      errno = fail_with;
      return -1;
    };
    drives.SetHostOps(ops);
    c.Write("LOGON.BBS", "logon");
    EXPECT_EQ(drives.Rename("C:\\LOGON.BBS", "C:\\LOGON.TMP"), t.dos) << strerror(t.host_errno);
    // The exact set shows that the new name is not left behind by a step taken before the failing
    // one.
    EXPECT_EQ(HostNames(c.path()), std::set<std::string>{"LOGON.BBS"});
    EXPECT_EQ(c.Read("LOGON.BBS"), "logon");
  }
}

// The table also fixes which check comes first: a rename to another drive is refused as such even
// when the source does not exist. Wild cards are not expanded, so *.BBS counts as a missing file
// although LOGON.BBS is there. A target that differs from the source only in case is the same file
// and therefore already exists.
INSTANTIATE_TEST_SUITE_P(
    Table, DrivesRenameTest,
    ::testing::Values(RenameCase{"source missing", "C:\\NOFILE.BBS", "C:\\X.TMP", err::kFileNotFound},
                      RenameCase{"source path missing", "C:\\NODIR\\LOGON.BBS", "C:\\X.TMP", err::kPathNotFound},
                      RenameCase{"target path missing", "C:\\LOGON.BBS", "C:\\NODIR\\X.TMP", err::kPathNotFound},
                      RenameCase{"target exists", "C:\\LOGON.BBS", "C:\\TEMP.TMP", err::kAccessDenied},
                      RenameCase{"target exists in other case", "C:\\temp.tmp", "c:\\logon.bbs", err::kAccessDenied},
                      RenameCase{"onto itself", "C:\\LOGON.BBS", "C:\\logon.bbs", err::kAccessDenied},
                      RenameCase{"other drive", "C:\\LOGON.BBS", "D:\\LOGON.BBS", err::kNotSameDevice},
                      RenameCase{"other drive, source missing", "C:\\NOFILE", "D:\\X", err::kNotSameDevice},
                      RenameCase{"wild cards", "C:\\*.BBS", "C:\\X.TMP", err::kFileNotFound},
                      RenameCase{"success", "C:\\LOGON.BBS", "C:\\hidden.tmp", 0},
                      RenameCase{"success into a directory", "\\LOGON.BBS", "C:\\SUB\\LOGON.BBS", 0}),
    RenameCaseName);

// A renamed file takes the case of its old host name part by part, so a
// logon file hidden and put back keeps its name.
TEST_F(DrivesTest, RenameKeepsTheCaseOfTheOldName) {
  // The DOS paths are all upper case, so the lower case of the results can only come from the old
  // host name. The second rename starts from the name the first one made, which shows that the
  // case survives both steps.
  c.Write("bbs/welcome.bbs", "logon");
  ASSERT_EQ(drives.Rename("C:\\BBS\\WELCOME.BBS", "C:\\BBS\\WELCOME.TMP"), 0);
  EXPECT_EQ(HostNames(c / "bbs"), std::set<std::string>{"welcome.tmp"});
  ASSERT_EQ(drives.Rename("C:\\BBS\\WELCOME.TMP", "C:\\BBS\\WELCOME.BBS"), 0);
  EXPECT_EQ(HostNames(c / "bbs"), std::set<std::string>{"welcome.bbs"});
  EXPECT_EQ(c.Read("bbs/welcome.bbs"), "logon");

  // The old host name, the DOS target as a program would write it, and the host name expected.
  // Name and extension are judged apart: News.BBS to NEWS.TMP gives News.TMP. With no letters in
  // either part, as in 12.34, the new name is upper case; an extension the old name lacked follows
  // the name part, so readme gives read.me.
  struct Case {
    const char* old_host;
    const char* to;
    const char* new_host;
  };
  const Case cases[] = {
      {"LOGON.BBS", "c:\\hidden.tmp", "HIDDEN.TMP"},
      {"Welcome.Bbs", "C:\\WELCOME.TMP", "Welcome.Tmp"},
      {"News.BBS", "C:\\NEWS.TMP", "News.TMP"},
      {"config.1", "C:\\CONFIG.BAK", "config.bak"},  // a part without letters goes by the other
      {"12.34", "C:\\ab.cd", "AB.CD"},
      {"WeLcOmE.bbs", "C:\\HiDden.TMP", "HiDden.tmp"},  // no rule to follow: as the program wrote it
      {"readme", "C:\\READ.ME", "read.me"},
  };
  for (const Case& t : cases) {
    // One directory per case keeps the listing down to the one renamed file; E: is mapped anew
    // each time.
    rig::TempDir dir;
    drives.Map('E', dir.path().string());
    dir.Write(t.old_host, "x");
    // Adding 2 skips the drive letter and colon of the target, so "c:\hidden.tmp" becomes
    // "E:\hidden.tmp" while the case of the name stays as the table has it.
    EXPECT_EQ(drives.Rename(std::string("E:\\") + t.old_host, std::string("E:") + (t.to + 2)), 0) << t.old_host;
    EXPECT_EQ(HostNames(dir.path()), std::set<std::string>{t.new_host}) << t.old_host;
  }
}

// Symbolic links in a drive are followed only while they stay in it; one
// that leads out reads as a missing path for every call, and a search does
// not show it.
class DrivesLinkTest : public DrivesTest {
 protected:
  // Builds links of each kind on both sides of the border: absolute and relative, to a file and to
  // a directory, leaving the drive and staying in it. The names are lower case on the host, so the
  // tests also go through the lookup that ignores case.
  DrivesLinkTest() {
    outside.Write("secret.txt", "secret");
    c.Write("top.txt", "top");
    c.Write("bbs/logon.bbs", "logon");
    namespace fs = std::filesystem;
    fs::create_directory_symlink(outside.path(), c / "out");
    fs::create_symlink(outside / "secret.txt", c / "outfile.txt");
    // Climbs out by a relative path. It reaches the other directory only because both temporary
    // directories have the same parent.
    fs::create_symlink("../" + outside.path().filename().string() + "/secret.txt", c / "up.txt");
    fs::create_symlink(c / "bbs/logon.bbs", c / "absin.txt");
    fs::create_directory_symlink("bbs", c / "in");
    // Uses ".." as well, but from a subdirectory, so it ends in the drive's root and must still be
    // followed. Refusing every ".." in a link would break this case.
    fs::create_symlink("../top.txt", c / "bbs/rel.txt");
  }
  // Looks past Drives at the host, so a call that returned the right error but still changed
  // something is caught.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(HostNames(outside.path()), std::set<std::string>{"secret.txt"});
    EXPECT_EQ(outside.Read("secret.txt"), "secret");
    EXPECT_EQ(c.Read("bbs/logon.bbs"), "logon");
  }
  rig::TempDir outside;
};

TEST_F(DrivesLinkTest, LinksLeavingTheDriveAreMissingPaths) {
  int h = -1;
  pc::FindData s;
  // The three paths leave the drive in different ways: through a linked directory in the middle,
  // through an absolute link as the last part, and through a relative one.
  for (const char* path : {"C:\\OUT\\SECRET.TXT", "C:\\OUTFILE.TXT", "C:\\UP.TXT"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OpenRead(path), err::kPathNotFound);
    EXPECT_EQ(drives.Create(path, h), err::kPathNotFound);
    EXPECT_EQ(drives.Delete(path), err::kPathNotFound);
    EXPECT_EQ(drives.Rename(path, "C:\\STOLEN.TXT"), err::kPathNotFound);
  }
  EXPECT_EQ(drives.FindFirst("C:\\OUT\\SECRET.TXT", pc::attr::kAnyFile, s), err::kPathNotFound);
  // Here the link is the name searched for, not a directory on the way, so the search simply has
  // no match; the line before has the link in the middle of the path and gets a path error.
  EXPECT_EQ(drives.FindFirst("C:\\OUTFILE.TXT", pc::attr::kAnyFile, s), err::kNoMoreFiles);
  EXPECT_EQ(drives.Create("C:\\OUT\\NEW.TXT", h), err::kPathNotFound);
  // The source is an ordinary file in the drive, so this refusal comes from the target path alone.
  EXPECT_EQ(drives.Rename("C:\\BBS\\LOGON.BBS", "C:\\OUT\\LOGON.BBS"), err::kPathNotFound);
  EXPECT_EQ(drives.FindFirst("C:\\OUT\\*.*", pc::attr::kAnyFile, s), err::kPathNotFound);
  EXPECT_EQ(drives.SetCurrentDir("C:\\OUT"), err::kPathNotFound);
  EXPECT_FALSE(c.Exists("STOLEN.TXT"));
  ExpectOutsideUntouched();

  std::vector<std::string> seen;
  for (int e = drives.FindFirst("C:\\*.*", pc::attr::kDirectory, s); e == 0; e = drives.FindNext(s))
    seen.push_back(s.name);
  // OUT, OUTFILE.TXT and UP.TXT are missing from the list, while the links that stay inside appear
  // under their own names.
  EXPECT_EQ(seen, (std::vector<std::string>{"ABSIN.TXT", "BBS", "IN", "TOP.TXT"}));
}

TEST_F(DrivesLinkTest, LinksInsideTheDriveWork) {
  EXPECT_EQ(ReadAll("C:\\ABSIN.TXT"), "logon");  // absolute, but into the drive
  EXPECT_EQ(ReadAll("C:\\IN\\LOGON.BBS"), "logon");
  EXPECT_EQ(ReadAll("C:\\BBS\\REL.TXT"), "top");
  // The current directory may itself be reached through a link, and relative names then resolve in
  // the directory it points to.
  ASSERT_EQ(drives.SetCurrentDir("C:\\IN"), 0);
  EXPECT_EQ(ReadAll("LOGON.BBS"), "logon");
  // Renamed in the drive, a link is moved as a link.
  ASSERT_EQ(drives.Rename("C:\\IN\\REL.TXT", "C:\\IN\\REL2.TXT"), 0);
  // IN is a link to bbs, so the new entry turns up in bbs. The link text "../top.txt" is relative
  // and still fits because the link stayed in the same directory, so the read below gets the same
  // contents as before.
  EXPECT_TRUE(std::filesystem::is_symlink(c / "bbs/rel2.txt"));
  EXPECT_EQ(ReadAll("C:\\BBS\\REL2.TXT"), "top");
  ASSERT_EQ(drives.Rename("C:\\IN\\LOGON.BBS", "C:\\IN\\LOGON.TMP"), 0);
  EXPECT_EQ(c.Read("bbs/logon.tmp"), "logon");
}

TEST_F(DrivesLinkTest, DriveMappedWithLinksFollowsThemOut) {
  // The ":links" ending on the host path lifts the limit for this mapping; mapping C: again
  // replaces the one made by the fixture.
  drives.Map('C', c.path().string() + ":links");
  EXPECT_EQ(ReadAll("C:\\OUT\\SECRET.TXT"), "secret");
  EXPECT_EQ(ReadAll("C:\\UP.TXT"), "secret");
  EXPECT_EQ(ReadAll("C:\\BBS\\LOGON.BBS"), "logon");
}

// Two opens of one file and the result of the second; an expected 5 is DOS's access denied.
struct ShareCase {
  Access first_access;
  Share first_share;
  Access second_access;
  Share second_share;
  int expected;
};

class DrivesShareTest : public DrivesTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(DrivesShareTest, SecondOpenAgainstTheFirst) {
  const ShareCase& t = GetParam();
  // The second open spells the name in lower case, so the sharing rules must recognise the file
  // itself and not the text of the path.
  c.Write("CAP.TXT", "x");
  int h1 = -1, h2 = -1;
  ASSERT_EQ(drives.Open("CAP.TXT", t.first_access, t.first_share, h1), 0);
  EXPECT_EQ(drives.Open("cap.txt", t.second_access, t.second_share, h2), t.expected);
  // h2 is still -1 if the open was refused, so only a handle that was really given is closed.
  if (h2 >= 0) drives.Close(h2);
  drives.Close(h1);
  // Once closed, the file opens in any mode again.
  ASSERT_EQ(drives.Open("CAP.TXT", t.second_access, t.second_share, h2), 0);
  drives.Close(h2);
}

// Each open's access is held against the other's sharing mode, in both directions. A writer that
// denies nothing blocks a later reader that asks for deny-write, because the writing it wants to
// forbid is already going on. A read-write open in compatibility mode goes together with another
// of its kind but not with a deny-none open, whichever comes first.
INSTANTIATE_TEST_SUITE_P(
    Table, DrivesShareTest,
    ::testing::Values(ShareCase{Access::kReadWrite, Share::kCompat, Access::kReadWrite, Share::kCompat, 0},
                      ShareCase{Access::kReadWrite, Share::kCompat, Access::kRead, Share::kDenyNone, 5},
                      ShareCase{Access::kRead, Share::kDenyNone, Access::kReadWrite, Share::kCompat, 5},
                      ShareCase{Access::kReadWrite, Share::kDenyNone, Access::kReadWrite, Share::kDenyNone, 0},
                      ShareCase{Access::kRead, Share::kDenyAll, Access::kRead, Share::kDenyNone, 5},
                      ShareCase{Access::kRead, Share::kDenyWrite, Access::kRead, Share::kDenyNone, 0},
                      ShareCase{Access::kRead, Share::kDenyWrite, Access::kReadWrite, Share::kDenyNone, 5},
                      ShareCase{Access::kWrite, Share::kDenyNone, Access::kRead, Share::kDenyWrite, 5},
                      ShareCase{Access::kReadWrite, Share::kDenyNone, Access::kRead, Share::kDenyRead, 5},
                      ShareCase{Access::kWrite, Share::kDenyRead, Access::kWrite, Share::kDenyNone, 0},
                      ShareCase{Access::kWrite, Share::kDenyRead, Access::kRead, Share::kDenyNone, 5}));

TEST_F(DrivesTest, OpenFilesCannotBeReplacedRenamedOrDeleted) {
  c.Write("CAP.TXT", "keep");
  int h = -1, h2 = -1;
  ASSERT_EQ(drives.Open("CAP.TXT", Access::kReadWrite, Share::kDenyNone, h), 0);
  // Creating over an open file would empty it, so it is refused even though the first open denies
  // nothing to others. The contents are checked below to show that the refusal came before any
  // truncation.
  EXPECT_EQ(drives.Create("CAP.TXT", h2), err::kAccessDenied);
  EXPECT_EQ(drives.Rename("CAP.TXT", "OTHER.TXT"), err::kAccessDenied);
  EXPECT_EQ(drives.Delete("CAP.TXT"), err::kAccessDenied);
  EXPECT_EQ(c.Read("CAP.TXT"), "keep");
  drives.Close(h);
  EXPECT_EQ(drives.Delete("CAP.TXT"), 0);
  EXPECT_FALSE(c.Exists("CAP.TXT"));
  EXPECT_EQ(drives.Delete("CAP.TXT"), err::kFileNotFound);
}

TEST_F(DrivesTest, ReadOnlyFilesOpenOnlyForReading) {
  c.Write("RO.DAT", "ro");
  // Leaves only the owner's read permission. On a POSIX host removing a file depends on its
  // directory, not on the file's own mode, so the refused delete below must come from a check made
  // by Drives.
  std::filesystem::permissions(c / "RO.DAT", std::filesystem::perms::owner_read);
  int h = -1;
  EXPECT_EQ(drives.Open("RO.DAT", Access::kReadWrite, Share::kCompat, h), err::kAccessDenied);
  EXPECT_EQ(drives.Create("RO.DAT", h), err::kAccessDenied);
  EXPECT_EQ(drives.Delete("RO.DAT"), err::kAccessDenied);
  // Read access in compatibility mode counts as deny-write, so readers share it.
  int h2 = -1;
  ASSERT_EQ(drives.Open("RO.DAT", Access::kRead, Share::kCompat, h), 0);
  EXPECT_EQ(drives.Open("RO.DAT", Access::kRead, Share::kDenyNone, h2), 0);
  drives.Close(h2);
  drives.Close(h);
}

// Access is checked per handle: a file opened for writing cannot be read through that handle, and
// one opened for reading can be neither written nor truncated. A closed handle, or a number that
// was not given out, is an invalid handle rather than a crash.
TEST_F(DrivesTest, HandleAccessAndLimits) {
  c.Write("A.DAT", "abc");
  int h = -1;
  uint8_t buf[4];
  uint32_t n = 0;
  ASSERT_EQ(drives.Open("A.DAT", Access::kWrite, Share::kCompat, h), 0);
  EXPECT_EQ(drives.Read(h, buf, 3, n), err::kAccessDenied);
  drives.Close(h);
  ASSERT_EQ(drives.Open("A.DAT", Access::kRead, Share::kCompat, h), 0);
  EXPECT_EQ(drives.Write(h, buf, 3, n), err::kAccessDenied);
  EXPECT_EQ(drives.Truncate(h), err::kAccessDenied);
  drives.Close(h);
  EXPECT_EQ(drives.Close(h), err::kInvalidHandle);
  EXPECT_EQ(drives.Read(999, buf, 1, n), err::kInvalidHandle);
  // 3 is none of the access modes the interface names, so the open is refused for the mode
  // although the file exists.
  EXPECT_EQ(drives.Open("A.DAT", Access(3), Share::kCompat, h), err::kInvalidAccessCode);

  std::vector<int> handles;
  int e = 0;
  // The bound of 400 ends the loop if the limit is not enforced; the checks below then fail
  // instead of the test running on.
  while (e == 0 && handles.size() < 400) {
    e = drives.Open("A.DAT", Access::kRead, Share::kCompat, h);
    if (e == 0) handles.push_back(h);
  }
  EXPECT_EQ(e, err::kTooManyOpenFiles);
  // Handles 0 to 4 are not given out, which leaves kMaxHandles - 5. The exact count and the first
  // handle being 5 also show that the handles opened earlier in this test were given back.
  EXPECT_EQ(handles.size(), size_t(host::Drives::kMaxHandles - 5));
  EXPECT_EQ(handles.front(), 5);
  for (int hh : handles) drives.Close(hh);
}

// Record-sized reads come out of a chunk read ahead; the DOS position, a
// write through the same or another handle and a seek all see the file as if
// every read had gone to the host.
TEST_F(DrivesTest, ReadAheadKeepsPositionsAndWritesCoherent) {
  // 868 bytes: three full records of 256 and a short one of 100. The repeating alphabet makes a
  // shifted position show up as wrong letters.
  std::string data(3 * 256 + 100, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  c.Write("S.DAT", data);
  int a = -1, b = -1;
  ASSERT_EQ(drives.Open("S.DAT", Access::kReadWrite, Share::kDenyNone, a), 0);
  ASSERT_EQ(drives.Open("S.DAT", Access::kReadWrite, Share::kDenyNone, b), 0);
  uint8_t rec[256];
  uint32_t n = 0, pos = 0;
  auto text = [&](uint32_t len) { return std::string(reinterpret_cast<char*>(rec), len); };

  ASSERT_EQ(drives.Read(a, rec, 256, n), 0);
  EXPECT_EQ(text(n), data.substr(0, 256));
  ASSERT_EQ(drives.Tell(a, pos), 0);
  EXPECT_EQ(pos, 256u);
  // Another handle changes the next record: the first handle reads the new bytes.
  ASSERT_EQ(drives.Seek(b, 256), 0);
  ASSERT_EQ(drives.Write(b, reinterpret_cast<const uint8_t*>("XYZ"), 3, n), 0);
  ASSERT_EQ(drives.Read(a, rec, 4, n), 0);
  EXPECT_EQ(text(n), "XYZ" + data.substr(259, 1));
  // A write through the reading handle lands at its DOS position.
  ASSERT_EQ(drives.Write(a, reinterpret_cast<const uint8_t*>("!"), 1, n), 0);
  // The four-byte read took a from 256 to 260, so "!" replaces the byte at 260. Offsets 258 to 261
  // then hold "Zz!b"; a write at the end of the chunk read ahead would land elsewhere.
  EXPECT_EQ(c.Read("S.DAT").substr(258, 4), "Z" + data.substr(259, 1) + "!" + data.substr(261, 1));
  // Back and forth, and a short last record at the end of the file.
  ASSERT_EQ(drives.Seek(a, 0), 0);
  ASSERT_EQ(drives.Read(a, rec, 2, n), 0);
  EXPECT_EQ(text(n), "ab");
  // Offset 768 is the start of the last record, so 100 of the 256 bytes asked for arrive. The next
  // read, at the end of the file, succeeds with a count of 0 and is not an error.
  ASSERT_EQ(drives.Seek(a, 3 * 256), 0);
  ASSERT_EQ(drives.Read(a, rec, 256, n), 0);
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(text(n), data.substr(3 * 256));
  ASSERT_EQ(drives.Read(a, rec, 256, n), 0);
  EXPECT_EQ(n, 0u);
  // Truncating at the DOS position after a read ahead cuts there, not past
  // the chunk.
  ASSERT_EQ(drives.Seek(a, 0), 0);
  ASSERT_EQ(drives.Read(a, rec, 10, n), 0);
  ASSERT_EQ(drives.Truncate(a), 0);
  // Handle b stands at 259 after its earlier write, far beyond the new length of 10, so it must
  // get nothing, not bytes kept from before the truncation.
  ASSERT_EQ(drives.Read(b, rec, 1, n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(c.Read("S.DAT"), data.substr(0, 10));
  drives.Close(a);
  drives.Close(b);
}

TEST(DrivesErrno, HostErrorsReadAsTheDosErrors) {
  using host::HostCall;
  // The kind of call is part of the key, because one errno can mean different DOS errors. ENOENT
  // is file not found for an entry but path not found for a directory; EIO becomes a read fault, a
  // write fault or a general failure.
  struct Case {
    int host_errno;
    HostCall call;
    int dos;
  };
  const Case cases[] = {
      {ENOENT, HostCall::kEntry, err::kFileNotFound},
      {ENOENT, HostCall::kDirectory, err::kPathNotFound},
      {ENOENT, HostCall::kRename, err::kFileNotFound},
      {ENOTDIR, HostCall::kEntry, err::kPathNotFound},
      {ELOOP, HostCall::kEntry, err::kPathNotFound},
      {ENAMETOOLONG, HostCall::kDirectory, err::kPathNotFound},
      {EXDEV, HostCall::kEntry, err::kPathNotFound},  // a name that would leave the drive
      {EXDEV, HostCall::kRename, err::kNotSameDevice},
      {EMFILE, HostCall::kEntry, err::kTooManyOpenFiles},
      {EMFILE, HostCall::kDirectory, err::kTooManyOpenFiles},
      {ENFILE, HostCall::kEntry, err::kTooManyOpenFiles},
      {EACCES, HostCall::kEntry, err::kAccessDenied},
      {EACCES, HostCall::kDirectory, err::kAccessDenied},
      {EPERM, HostCall::kRename, err::kAccessDenied},
      {EROFS, HostCall::kEntry, err::kAccessDenied},
      {EEXIST, HostCall::kRename, err::kAccessDenied},
      {EISDIR, HostCall::kEntry, err::kAccessDenied},
      {ENOTEMPTY, HostCall::kRename, err::kAccessDenied},
      {EBUSY, HostCall::kRename, err::kAccessDenied},
      {ENOSPC, HostCall::kEntry, err::kAccessDenied},
      {EBADF, HostCall::kRead, err::kInvalidHandle},
      {ENOMEM, HostCall::kEntry, err::kInsufficientMemory},
      {EIO, HostCall::kRead, err::kReadFault},
      {EIO, HostCall::kWrite, err::kWriteFault},
      {EIO, HostCall::kEntry, err::kGeneralFailure},
      {EINVAL, HostCall::kRead, err::kReadFault},
      {EINVAL, HostCall::kWrite, err::kWriteFault},
      {EINVAL, HostCall::kEntry, err::kAccessDenied},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::DosErrorOf(c.host_errno, c.call), c.dos) << "errno " << c.host_errno << " call " << int(c.call);
}

// With the process out of file descriptors every call that needs one says
// so (4), whether it fails on the directory search or on the file itself.
TEST_F(DrivesTest, OutOfDescriptorsIsTooManyOpenFiles) {
  // One name is spelled on the host as DOS asks for it, one differs in case, and one lies in a
  // subdirectory, so the opens below run out of descriptors at different points of the lookup.
  c.Write("UPPER.TXT", "u");
  c.Write("lower.txt", "l");
  c.Write("sub/in.txt", "i");
  std::vector<std::string> told;
  drives.SetNotice([&told](const std::string& line) { told.push_back(line); });
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered. It keeps the loop that uses up descriptors short, and since
  // the hard limit is untouched, the old value can be restored without special rights.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  // Read directly after the open that ended the loop, before another call can change errno. It
  // proves that the limit was reached and that /dev/null did not fail for some other reason.
  ASSERT_EQ(errno, EMFILE);
  int h = -1;
  pc::FindData s;
  EXPECT_EQ(drives.Open("C:\\UPPER.TXT", Access::kRead, Share::kCompat, h), err::kTooManyOpenFiles);
  EXPECT_EQ(drives.Open("C:\\LOWER.TXT", Access::kRead, Share::kCompat, h), err::kTooManyOpenFiles);
  EXPECT_EQ(drives.Open("C:\\SUB\\IN.TXT", Access::kRead, Share::kCompat, h), err::kTooManyOpenFiles);
  EXPECT_EQ(drives.Create("C:\\NEW.TXT", h), err::kTooManyOpenFiles);
  EXPECT_EQ(drives.FindFirst("C:\\*.*", 0, s), err::kTooManyOpenFiles);
  // The descriptors must be released before the checks that follow, as those open files and
  // directories themselves.
  for (int fd : held) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // The same path that failed above now opens, so the earlier failure is not remembered. The
  // create that was refused has left no file.
  EXPECT_EQ(ReadAll("C:\\SUB\\IN.TXT"), "i");
  EXPECT_FALSE(c.Exists("NEW.TXT"));
  // Said once, for the first call that failed.
  EXPECT_EQ(told, std::vector<std::string>{"out of file descriptors (the limit is 64, ulimit -n): C:\\UPPER.TXT gets "
                                           "DOS error 4 (too many open files)"});
}

// A host error behind a failed DOS call is told once a run for each kind,
// naming the DOS file in printable ASCII: an I/O error, a full disk, the
// file-size limit.
TEST_F(DrivesTest, HostErrorsAreToldOnceEach) {
  // Static, so the replacement write can read it without a capture; each case sets it before its
  // calls.
  static int fail_errno;
  std::vector<std::string> told;
  drives.SetNotice([&told](const std::string& line) { told.push_back(line); });
  host::HostOps ops;
  ops.write = [](int, const void*, size_t) -> ssize_t {
    errno = fail_errno;
    return -1;
  };
  drives.SetHostOps(ops);
  struct Case {
    int host_errno;
    const char* line;
  };
  // The name holds the single byte E9, which the message must show as the four characters \xE9.
  // Only the I/O error is reported as a DOS error; the other two are told as writes cut short.
  const Case cases[] = {
      {EIO, "an I/O error on the host's disk: C:\\LOG\\xE9.TXT gets DOS error 29 (write fault)"},
      {ENOSPC, "the disk is full: a write to C:\\LOG\\xE9.TXT is cut short"},
      {EFBIG, "the file-size limit is reached (ulimit -f): a write to C:\\LOG\\xE9.TXT is cut short"},
  };
  for (const Case& t : cases) {
    fail_errno = t.host_errno;
    // Each failure happens twice, so six failed writes must give just three lines, in the order in
    // which the kinds first occurred.
    for (int i = 0; i < 2; ++i) {
      int h = -1;
      uint32_t n = 0;
      ASSERT_EQ(drives.Create("C:\\LOG\xE9.TXT", h), 0);
      // The result is left unchecked because it differs between the cases; this test is about the
      // messages.
      drives.Write(h, reinterpret_cast<const uint8_t*>("x"), 1, n);
      drives.Close(h);
    }
  }
  std::vector<std::string> expected;
  for (const Case& t : cases) expected.push_back(t.line);
  EXPECT_EQ(told, expected);
}

// A record written whole (CreateWhole, writes, close) replaces the old one
// only at the close; until then the host file holds the old record, and DOS
// sees the new one as DOS would (an open, a search) but never the temporary
// file that holds it.
TEST_F(DrivesTest, RecordWrittenWholeTakesItsPlaceAtTheClose) {
  c.Write("DOORS/NODE.1", "old record");
  int h = -1, h2 = -1;
  ASSERT_EQ(drives.CreateWhole("C:\\DOORS\\NODE.1", h), 0);
  uint32_t n = 0;
  ASSERT_EQ(drives.Write(h, reinterpret_cast<const uint8_t*>("new"), 3, n), 0);
  // Read from the host, past Drives: the new bytes are already written but not yet under this
  // name.
  EXPECT_EQ(c.Read("DOORS/NODE.1"), "old record");
  pc::FindData s;
  ASSERT_EQ(drives.FindFirst("C:\\DOORS\\*.*", 0, s), 0);
  EXPECT_EQ(s.name, "NODE.1");
  // The size is that of the three new bytes, not of the ten in the old record still on the host.
  // The failing FindNext below shows that the temporary file is not listed as a second entry.
  EXPECT_EQ(s.size, 3u);
  EXPECT_EQ(drives.FindNext(s), err::kNoMoreFiles);
  ASSERT_EQ(drives.FindFirst("C:\\DOORS\\NODE.1", 0, s), 0);
  EXPECT_EQ(s.size, 3u);
  // The same name opened again is the new file, under the sharing rules.
  EXPECT_EQ(drives.Open("C:\\DOORS\\NODE.1", Access::kRead, Share::kDenyNone, h2), err::kAccessDenied);
  ASSERT_EQ(drives.Open("C:\\DOORS\\NODE.1", Access::kRead, Share::kCompat, h2), 0);
  uint8_t buf[16];
  ASSERT_EQ(drives.Read(h2, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "new");
  drives.Close(h2);
  EXPECT_EQ(drives.Rename("C:\\DOORS\\NODE.1", "C:\\DOORS\\NODE.2"), err::kAccessDenied);
  EXPECT_EQ(drives.Delete("C:\\DOORS\\NODE.1"), err::kAccessDenied);
  // Read back through its own handle.
  ASSERT_EQ(drives.Seek(h, 0), 0);
  ASSERT_EQ(drives.Read(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(n, 3u);
  // The close is the step that puts the record in place, so its result has to be checked; a
  // successful write alone does not mean that the record is stored.
  ASSERT_EQ(drives.Close(h), 0);
  EXPECT_EQ(c.Read("DOORS/NODE.1"), "new");
  EXPECT_EQ(HostNames(c / "DOORS"), std::set<std::string>{"NODE.1"});

  // A new file appears at its close, in upper case, with its contents.
  ASSERT_EQ(drives.CreateWhole("C:\\DOORS\\qzdoor.1", h), 0);
  ASSERT_EQ(drives.Write(h, reinterpret_cast<const uint8_t*>("door"), 4, n), 0);
  EXPECT_FALSE(c.Exists("DOORS/QZDOOR.1"));
  ASSERT_EQ(drives.Close(h), 0);
  EXPECT_EQ(c.Read("DOORS/QZDOOR.1"), "door");
  // The old file's case and permissions stay.
  c.Write("DOORS/log.dat", "old");
  std::filesystem::permissions(c / "DOORS/log.dat", std::filesystem::perms(0640));
  ASSERT_EQ(drives.CreateWhole("C:\\DOORS\\LOG.DAT", h), 0);
  // Nothing was written, and the close still replaces the old contents, leaving an empty file. It
  // takes over the lower-case name and mode 0640 of the file it replaces.
  ASSERT_EQ(drives.Close(h), 0);
  EXPECT_EQ(c.Read("DOORS/log.dat"), "");
  EXPECT_EQ(std::filesystem::status(c / "DOORS/log.dat").permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(HostNames(c / "DOORS"), (std::set<std::string>{"NODE.1", "QZDOOR.1", "log.dat"}));
}

// Whatever fails between the create and the close, the old record stays
// (or the name stays absent) and no temporary file is left: a short or
// failed write, a failed flush or rename at the close (the close fails), a
// handle the program never closed.
TEST_F(DrivesTest, RecordWrittenWholeKeepsTheOldOneOnAnyFailure) {
  static int fail_errno;
  // The flags choose which host operation fails, or that the handle is abandoned instead of
  // closed. The last two fields are the DOS errors expected from the write and from the close or
  // abandon. A full disk gives 0 at the write, since DOS reports that as a short count, and the
  // error follows at the close.
  struct Case {
    const char* label;
    int host_errno;
    bool fail_write, fail_sync, fail_rename, abandon;
    int write_error, close_error;
  };
  const Case cases[] = {
      {"disk full", ENOSPC, true, false, false, false, 0, err::kWriteFault},
      {"file-size limit", EFBIG, true, false, false, false, 0, err::kWriteFault},
      {"write I/O error", EIO, true, false, false, false, err::kWriteFault, err::kWriteFault},
      {"flush I/O error", EIO, false, true, false, false, 0, err::kWriteFault},
      {"flush disk full", ENOSPC, false, true, false, false, 0, err::kAccessDenied},
      {"rename I/O error", EIO, false, false, true, false, 0, err::kWriteFault},
      {"never closed", 0, false, false, false, true, 0, 0},
  };
  for (const Case& t : cases) {
    for (bool exists : {true, false}) {
      SCOPED_TRACE(std::string(t.label) + (exists ? ", old record" : ", new file"));
      fail_errno = t.host_errno;
      host::HostOps ops;
      // Takes any arguments, so it fits the signature of renameat without spelling it out.
      auto fail = [](auto...) {
        errno = fail_errno;
        return -1;
      };
      if (t.fail_write)
        ops.write = [](int, const void*, size_t) -> ssize_t {
          errno = fail_errno;
          return -1;
        };
      if (t.fail_sync)
        ops.fdatasync = [](int) {
          errno = fail_errno;
          return -1;
        };
      if (t.fail_rename) ops.renameat = fail;
      // Set before the create, so the whole life of the record runs with the failing operation in
      // place.
      drives.SetHostOps(ops);
      if (exists) c.Write("NODE.1", "old record");
      int h = -1;
      ASSERT_EQ(drives.CreateWhole("C:\\NODE.1", h), 0);
      uint32_t n = 0;
      EXPECT_EQ(drives.Write(h, reinterpret_cast<const uint8_t*>("new record!"), 11, n), t.write_error);
      EXPECT_EQ(t.abandon ? drives.Abandon(h) : drives.Close(h), t.close_error);
      // Puts the real host operations back, so the next case starts with nothing replaced.
      drives.SetHostOps(host::HostOps{});
      if (exists) {
        EXPECT_EQ(c.Read("NODE.1"), "old record");
        EXPECT_EQ(HostNames(c.path()), std::set<std::string>{"NODE.1"});
      } else {
        EXPECT_TRUE(HostNames(c.path()).empty());
      }
      // The pass with an old record leaves NODE.1 behind, and the following pass needs the name to
      // be absent. Removing a file that does not exist is no error here.
      std::filesystem::remove(c / "NODE.1");
    }
  }
  // A file system that cannot flush at all (EINVAL) still gets the record.
  host::HostOps no_flush;
  // EINVAL from the flush means that it is not supported, so the close goes on to the rename; EIO
  // and ENOSPC in the table above make the close fail.
  no_flush.fdatasync = [](int) {
    errno = EINVAL;
    return -1;
  };
  drives.SetHostOps(no_flush);
  c.Write("NODE.1", "old record");
  int h = -1;
  uint32_t n = 0;
  ASSERT_EQ(drives.CreateWhole("C:\\NODE.1", h), 0);
  ASSERT_EQ(drives.Write(h, reinterpret_cast<const uint8_t*>("new"), 3, n), 0);
  EXPECT_EQ(drives.Close(h), 0);
  EXPECT_EQ(c.Read("NODE.1"), "new");
}

// A record the door may write in a directory it may not write in: rewritten
// in place as before (no temporary file can be made there), and said once.
TEST_F(DrivesTest, RecordInADirectoryTheDoorCannotWriteIsRewrittenInPlace) {
  c.Write("RO/NODE.1", "old record");
  std::filesystem::permissions(c / "RO/NODE.1", std::filesystem::perms(0666));
  std::filesystem::permissions(c / "RO", std::filesystem::perms(0555));
  // Lets other users pass through the top directory. Without that, the child could fail on the way
  // to RO and not on making a file in it.
  std::filesystem::permissions(c.path(), std::filesystem::perms(0755));
  // The child reports through its exit code, because a failed GoogleTest check there would not
  // reach the parent. It leaves by _exit, so the test program's own cleanup does not run a second
  // time.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root may write anywhere: the child runs as nobody.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    // A Drives of its own, made after the change of user, so what it does is done with the lower
    // rights.
    host::Drives child;
    child.Map('C', c.path().string());
    std::vector<std::string> told;
    child.SetNotice([&told](const std::string& line) { told.push_back(line); });
    int h = -1;
    uint32_t n = 0;
    // Two rewrites, so that a notice given on each one would make two lines and end in code 13.
    // Codes 10 to 12 name the step that failed: changing user, creating, or writing and closing.
    for (int i = 0; i < 2; ++i) {
      if (child.CreateWhole("C:\\RO\\NODE.1", h) != 0) _exit(11);
      if (child.Write(h, reinterpret_cast<const uint8_t*>("new"), 3, n) != 0 || child.Close(h) != 0) _exit(12);
    }
    _exit(told.size() == 1 && told[0].find("C:\\RO\\NODE.1 does not let the door make a file") != std::string::npos
              ? 0
              : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Removing entries from a directory needs write permission on it, so the mode is restored before
  // the checks, whatever their outcome.
  std::filesystem::permissions(c / "RO", std::filesystem::perms(0755));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // Three bytes over a record of ten: a rewrite in place that did not cut the file first would
  // leave "new record".
  EXPECT_EQ(c.Read("RO/NODE.1"), "new");
  EXPECT_EQ(HostNames(c / "RO"), std::set<std::string>{"NODE.1"});
}

// A writer killed between its truncation and its close leaves the old
// record, and the DOS names show nothing else.
TEST_F(DrivesTest, RecordWriterKilledBeforeItsCloseLeavesTheOldRecord) {
  // Killed before any write, partway through the record, and after its last byte. Even the
  // complete 11 bytes do not count without the close.
  for (int written : {0, 5, 11}) {
    SCOPED_TRACE(std::to_string(written) + " bytes written");
    c.Write("NODE.1", "old record");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      host::Drives child;
      child.Map('C', c.path().string());
      int h = -1;
      uint32_t n = 0;
      if (child.CreateWhole("C:\\NODE.1", h) != 0) _exit(1);
      if (written > 0) child.Write(h, reinterpret_cast<const uint8_t*>("new record!"), uint32_t(written), n);
      // SIGKILL cannot be caught, so neither Close nor a destructor runs in the child and nothing
      // gets the chance to tidy up. The exit below is reached only if the signal could not be
      // sent, and the parent's check for death by this signal then fails.
      raise(SIGKILL);
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(c.Read("NODE.1"), "old record");
    pc::FindData s;
    ASSERT_EQ(drives.FindFirst("C:\\*.*", 0, s), 0);
    EXPECT_EQ(s.name, "NODE.1");
    // Ten bytes is the length of "old record". The parent's search must skip whatever temporary
    // file the dead child left in this directory.
    EXPECT_EQ(s.size, 10u);
    EXPECT_EQ(drives.FindNext(s), err::kNoMoreFiles);
  }
  // The next writer of the record removes what the killed ones left.
  int h = -1;
  ASSERT_EQ(drives.CreateWhole("C:\\NODE.1", h), 0);
  ASSERT_EQ(drives.Close(h), 0);
  // Three children were killed in turn in this directory, and one ordinary create and close must
  // clear up after them, although they were other processes.
  EXPECT_EQ(HostNames(c.path()), std::set<std::string>{"NODE.1"});
}

class DrivesFindTest : public DrivesTest {
 protected:
  // Ten files of five bytes each. longname.text has a four-letter extension and so no 8.3 form,
  // which keeps it out of every listing, and lower.txt shows that names are given in upper case.
  DrivesFindTest() {
    for (const char* f : {"CONFIG.1", "CONFIG.12", "CONFIG", "KORDOOR.1", "README", "A.TXT", "AB.TXT", "lower.txt",
                          "longname.text", "sub/inner.txt"})
      c.Write(f, "12345");
  }
  // Every name FindFirst/FindNext give, in order, or the error of FindFirst.
  std::vector<std::string> All(std::string_view pattern, uint8_t attributes = 0) {
    std::vector<std::string> names;
    pc::FindData s;
    int e = drives.FindFirst(pattern, attributes, s);
    // The error becomes a list with one text in it, so a failed search can be compared in the same
    // way as a list of names.
    if (e != 0) return {"error " + std::to_string(e)};
    while (e == 0) {
      names.push_back(s.name);
      e = drives.FindNext(s);
    }
    EXPECT_EQ(e, err::kNoMoreFiles);
    return names;
  }
};

TEST_F(DrivesFindTest, PatternsMatchInEightDotThreeForm) {
  using V = std::vector<std::string>;
  // Names come sorted, and without the directory attribute SUB is left out.
  EXPECT_EQ(All("*.*"), (V{"A.TXT", "AB.TXT", "CONFIG", "CONFIG.1", "CONFIG.12", "KORDOOR.1", "LOWER.TXT", "README"}));
  // Without a dot the pattern asks for an empty extension, so unlike "*.*" it matches only CONFIG
  // and README.
  EXPECT_EQ(All("*"), (V{"CONFIG", "README"}));
  // A "?" also matches the absence of a character, so CONFIG without an extension fits, while the
  // two characters of .12 are too many.
  EXPECT_EQ(All("CONFIG.?"), (V{"CONFIG", "CONFIG.1"}));
  EXPECT_EQ(All("config.*"), (V{"CONFIG", "CONFIG.1", "CONFIG.12"}));
  EXPECT_EQ(All("A?.TXT"), (V{"A.TXT", "AB.TXT"}));
  EXPECT_EQ(All("C*X.*"), (V{"CONFIG", "CONFIG.1", "CONFIG.12"}));  // nothing counts after '*'
  EXPECT_EQ(All("C:\\kordoor.1"), V{"KORDOOR.1"});
  // The eight files listed above plus SUB. The root has no "." or ".." entries; a subdirectory
  // does, as the listing of SUB shows.
  EXPECT_EQ(All("*.*", pc::attr::kDirectory).size(), 9u);
  EXPECT_EQ(All("S*", pc::attr::kDirectory), V{"SUB"});
  EXPECT_EQ(All("\\SUB\\*.*", pc::attr::kDirectory), (V{".", "..", "INNER.TXT"}));
  // The file is on the host but cannot be named in 8.3 form, so it counts as no match, error 18. A
  // missing directory gives 3 and an unknown drive 15.
  EXPECT_EQ(All("LONGNAME.*"), V{"error 18"});
  EXPECT_EQ(All("NOFILE.1"), V{"error 18"});
  EXPECT_EQ(All("\\NODIR\\*.*"), V{"error 3"});
  EXPECT_EQ(All("Q:*.*"), V{"error 15"});
  EXPECT_EQ(All("*.*", pc::attr::kVolume), V{"error 18"});
}

TEST_F(DrivesFindTest, SearchRecordCarriesSizeAttributesAndTime) {
  pc::FindData s;
  ASSERT_EQ(drives.FindFirst("C:\\SUB", pc::attr::kDirectory, s), 0);
  EXPECT_EQ(s.attributes, pc::attr::kDirectory);
  ASSERT_EQ(drives.FindFirst("C:\\CONFIG.1", 0, s), 0);
  EXPECT_EQ(s.size, 5u);
  EXPECT_EQ(s.attributes, pc::attr::kArchive);
  // The date is the upper half of the packed time: the day in the low five bits, the month in the
  // four above. 15 March has 3 * 32 + 15 = 111 in those nine bits; 111 >> 5 gives 3 and 111 & 0x1F
  // gives 15. The checks test only for plausible values, as the files are made at run time.
  uint32_t date = s.dos_time >> 16;
  EXPECT_GE((date >> 5) & 0x0F, 1u);  // month
  EXPECT_LE((date >> 5) & 0x0F, 12u);
  EXPECT_GE(date & 0x1F, 1u);  // day
}

TEST_F(DrivesFindTest, SearchSeesHostChangesBetweenCalls) {
  pc::FindData s;
  ASSERT_EQ(drives.FindFirst("*.TXT", 0, s), 0);
  EXPECT_EQ(s.name, "A.TXT");
  c.Write("AA.TXT", "new");  // behind the drives' back, while the search is running
  // AA.TXT sorts between A.TXT, already returned, and AB.TXT. A list taken at FindFirst would lack
  // it, so the search has to look at the directory again and go on after the last name it gave.
  ASSERT_EQ(drives.FindNext(s), 0);
  EXPECT_EQ(s.name, "AA.TXT");
  std::filesystem::remove(c / "AB.TXT");
  // AB.TXT would be next in order but is gone from the host, so the search passes on to LOWER.TXT
  // without an error.
  ASSERT_EQ(drives.FindNext(s), 0);
  EXPECT_EQ(s.name, "LOWER.TXT");
  EXPECT_EQ(drives.FindNext(s), err::kNoMoreFiles);
}

TEST_F(DrivesTest, HostNamesDifferingOnlyInCaseAreOneDosFile) {
  // Relies on a host file system that tells case apart, so that these are four files. For the b
  // pair there is no fully upper-case entry, and B.txt wins because "B" comes before "b" in byte
  // order.
  c.Write("a.txt", "lower");
  c.Write("A.TXT", "upper");
  c.Write("b.txt", "small b");
  c.Write("B.txt", "capital B");
  EXPECT_EQ(ReadAll("a.txt"), "upper");      // the upper-case entry wins
  EXPECT_EQ(ReadAll("B.TXT"), "capital B");  // else the first in byte order
  std::vector<std::string> names;
  pc::FindData s;
  // The search must hide the entry that loses, so that each name it lists once is the one an open
  // would reach.
  for (int e = drives.FindFirst("?.TXT", 0, s); e == 0; e = drives.FindNext(s)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

}  // namespace
