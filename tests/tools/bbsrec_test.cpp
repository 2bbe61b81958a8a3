// bbsrec as a user runs it: the built tool on files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/dropfile.h"
#include "common/records.h"
#include "tests/rig/temp_dir.h"

#ifndef HOPGATE_BBSREC
#error "HOPGATE_BBSREC (the path of the built bbsrec) is set by tools/bbsrec/CMakeLists.txt"
#endif

namespace {

struct Result {
  int exit_code;
  std::string out;
  std::string err;
};

// Each test gets its own directory, removed with the fixture. Run keeps its stdin, stdout and
// stderr files in that same directory, so a test must not use those names for its own files, and
// each Run replaces the output of the one before.
class Bbsrec : public ::testing::Test {
 protected:
  // Runs bbsrec with `args` (file names relative to the directory) and `input`
  // on its standard input.
  Result Run(const std::string& args, const std::string& input = "") {
    // Written even when `input` is empty, so that a command reading standard input meets the end
    // of a file and does not wait on the terminal.
    dir_.Write("stdin", input);
    // The cd lets tests and expected messages use bare file names. `args` goes to the shell
    // unquoted, so that it splits into words; a name with a space or a shell character would need
    // its own quotes.
    const std::string command =
        "cd '" + dir_.path().string() + "' && '" HOPGATE_BBSREC "' " + args + " <stdin >stdout 2>stderr";
    // This is a wait status, not an exit code: an exit with 64 has to be unpacked with WEXITSTATUS
    // below.
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    return {WEXITSTATUS(status), dir_.Read("stdout"), dir_.Read("stderr")};
  }

  template <typename Record>
  void WriteRecord(const std::string& name, const Record& r) {
    dir_.Write(name, std::string(r.bytes().begin(), r.bytes().end()));
  }

  std::string Read(const std::string& name) { return dir_.Read(name); }
  void Write(const std::string& name, const std::string& bytes) { dir_.Write(name, bytes); }
  bool Exists(const std::string& name) { return dir_.Exists(name); }

 private:
  rig::TempDir dir_;
};

// The same size and seed give the same bytes on every run, so a failure can be repeated. Each byte
// is the low eight bits of one generator value, and so can be anything from 0 to 255.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(gen());
  return bytes;
}

// Every byte of a record, with what plain field values cannot show: text
// past the stored length, length bytes above the capacity, a NaN with a
// payload, bytes no field names.
TEST_F(Bbsrec, DumpAndBuildGiveBackEveryByte) {
  struct Case {
    const char* file;
    const char* kind;
    size_t size;
  };
  // No --kind is given to dump below, so these names must be enough to tell the kind: in lower
  // case as well as upper, and with node numbers of one, two and three digits.
  for (const Case& c : std::vector<Case>{{"CONFIG.1", "config", common::NodeConfig::kSize},
                                         {"qzdoor.12", "door", common::DoorInfo::kSize},
                                         {"NODE.255", "node", common::NodeStatus::kSize}}) {
    SCOPED_TRACE(c.file);
    std::string original = Noise(c.size, unsigned(c.size));
    original[0] = char(250);  // every record starts with a String[30]
    if (c.size == common::DoorInfo::kSize) {
      // Read as a little-endian double this is 0x7FF8000000030201, a quiet NaN whose low bits are
      // not zero. JSON has no number for it, so the bytes have to survive by way of "raw" or the
      // base record.
      const char nan_payload[8] = {1, 2, 3, 0, 0, 0, char(0xF8), char(0x7F)};
      original.replace(235, 8, nan_payload, 8);  // UPBYTES
    }
    Write(c.file, original);

    // First way round: the JSON with "raw" must be enough by itself, as build starts from zeros
    // here.
    const Result raw = Run(std::string("dump --raw ") + c.file);
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    Write("raw.json", raw.out);
    ASSERT_EQ(Run(std::string("build ") + c.kind + " raw.json out").exit_code, 0);
    // Compared inside EXPECT_TRUE so that a failure prints the short text and not two whole binary
    // records.
    EXPECT_TRUE(Read("out") == original) << "dump --raw, then build";

    const Result plain = Run(std::string("dump ") + c.file);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(nlohmann::json::parse(plain.out).count("raw"), 0u);
    Write("plain.json", plain.out);
    // Second way round: the plain JSON lacks the odd bytes, so they come from the base. Writing
    // the shown fields over that base must not disturb them, for instance by clearing the text
    // past a stored length.
    ASSERT_EQ(Run(std::string("build ") + c.kind + " plain.json out2 --base " + c.file).exit_code, 0);
    EXPECT_TRUE(Read("out2") == original) << "dump, then build --base";
  }
}

TEST_F(Bbsrec, DumpShowsTheFieldsByName) {
  common::DoorInfo info;
  // Code page 437 bytes: 0xFE is the square and 0xC4 the horizontal line expected below as UTF-8.
  // The space after \xFE also ends the escape; without it the A of Ann would be taken as another
  // hex digit.
  info.set_USERNAME("\xFE Ann \xC4");
  info.set_TIMELEFT(-5);
  // Too large for 32 bits but exact in a double, so the comparison below can be for equality.
  info.set_UPBYTES(1e10);
  info.set_GRAPHICS("ANS");
  WriteRecord("KORDOOR.7", info);
  const Result r = Run("dump KORDOOR.7");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["USERNAME"], "■ Ann ─");
  EXPECT_EQ(doc["TIMELEFT"], -5);
  EXPECT_EQ(doc["UPBYTES"], 1e10);
  EXPECT_EQ(doc["GRAPHICS"], "ANS");
  EXPECT_EQ(doc["NODECOPYBYTE"], 0);
  // As many keys as the record has fields: those never set, such as NODECOPYBYTE, are printed too,
  // and nothing else is, "raw" included.
  EXPECT_EQ(doc.size(), common::DoorInfo::Fields().size());

  // A record of fields only needs no base: the rest of it is zero.
  Write("fields.json", r.out);
  ASSERT_EQ(Run("build door fields.json out").exit_code, 0);
  EXPECT_TRUE(Read("out") == Read("KORDOOR.7"));

  // The name cfg.bin says nothing of the kind, so this dump depends on --kind. Array fields count
  // from 1 in the record and from 0 in JSON: MACROS(20) is looked up as element 19.
  common::NodeConfig cfg;
  cfg.set_MACROS(20, "bye");
  cfg.set_PARITY('E');
  WriteRecord("cfg.bin", cfg);
  const Result c = Run("dump --kind config cfg.bin");
  ASSERT_EQ(c.exit_code, 0) << c.err;
  const auto config = nlohmann::json::parse(c.out);
  ASSERT_EQ(config["MACROS"].size(), 20u);
  EXPECT_EQ(config["MACROS"][19], "bye");
  EXPECT_EQ(config["PARITY"], "E");
  EXPECT_EQ(config["STOPBITS"], 0);
}

TEST_F(Bbsrec, BuildTakesReadableFixtures) {
  // The "-" takes the JSON from standard input. The fixture mixes the forms a person may write: a
  // byte as a number (78 for 'N'), an array shorter than the field, null for an element to leave
  // empty, and single elements named by their index from 1.
  const Result r = Run("build config - CONFIG.3",
                       R"({"BOARDNAME": "Café ░▒▓", "BAUD": 38400, "PARITY": 78,
                           "MACROS": ["one", null, "three"], "MACROS[20]": "last",
                           "TEXTPATH[2]": "C:\\TEXT\\2"})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string bytes = Read("CONFIG.3");
  // Must hold before the copy below, which would run past the end of `cfg` if the file were longer
  // than the record.
  ASSERT_EQ(bytes.size(), common::NodeConfig::kSize);
  common::NodeConfig cfg;
  std::copy(bytes.begin(), bytes.end(), cfg.bytes().begin());
  EXPECT_EQ(cfg.BOARDNAME(), "Caf\x82 \xB0\xB1\xB2");
  EXPECT_EQ(cfg.BAUD(), 38400);
  EXPECT_EQ(cfg.PARITY(), 'N');
  EXPECT_EQ(cfg.MACROS(1), "one");
  EXPECT_EQ(cfg.MACROS(2), "");
  EXPECT_EQ(cfg.MACROS(3), "three");
  EXPECT_EQ(cfg.MACROS(20), "last");
  EXPECT_EQ(cfg.TEXTPATH(2), "C:\\TEXT\\2");
}

TEST_F(Bbsrec, FromDropFilePrintsTheRecordsTheDoorBuilds) {
  // A complete DOOR32.SYS of 11 lines. The first two, 2 and 5, come back as telnet and handle 5;
  // the last, 3, is the node and so the number in the record file names.
  const std::string text = "2\r\n5\r\n38400\r\nMystic\r\n1\r\nAnn Example\r\nannie\r\n50\r\n45\r\n1\r\n3\r\n";
  Write("door32.sys", text);
  const common::DropFile drop = *common::ParseDropFile("door32.sys", text).file;
  for (const auto& [program, kit] :
       {std::pair("hopkor", common::DropKit::kKorven), std::pair("hopqz", common::DropKit::kQuarry)}) {
    SCOPED_TRACE(program);
    const Result r = Run("from-dropfile door32.sys --program " + std::string(program));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(doc["line"], nlohmann::ordered_json::parse(R"({"type": "telnet", "com": 1, "handle": 5})"));
    common::DropSettings settings;
    // The tool takes the logon time from the wall clock, so the expected records borrow it from
    // the output; a time read here could be a second later. The door record's name depends on the
    // kit.
    settings.logon_time = doc.at(kit == common::DropKit::kKorven ? "KORDOOR.3" : "QZDOOR.3").at("LOGONTIME");
    const common::DropRecords want = common::BuildDropRecords(kit, drop, 3, settings);
    EXPECT_EQ(doc["environment"], nlohmann::ordered_json({{want.env_name, "C:"}}));
    // Each record is as dump prints it: build makes the record file of it.
    Write("config.json", doc.at("CONFIG.3").dump());
    Write("door.json", doc.at(want.door_name).dump());
    ASSERT_EQ(Run("build config config.json CONFIG.3").exit_code, 0);
    ASSERT_EQ(Run("build door door.json " + want.door_name).exit_code, 0);
    EXPECT_TRUE(Read("CONFIG.3") == std::string(want.config.bytes().begin(), want.config.bytes().end()));
    EXPECT_TRUE(Read(want.door_name) == std::string(want.door.bytes().begin(), want.door.bytes().end()));
  }
}

TEST_F(Bbsrec, ErrorsAreOneLineWithAnExitCode) {
  // One byte short of a node record, which is 106.
  Write("NODE.1", std::string(105, '\0'));
  Write("door32.sys", "2\r\n5\r\n");
  // A whole door record under a door's name: asking for it with --kind node must fail on the size,
  // which shows that --kind wins over the name.
  Write("QZDOOR.2", std::string(common::DoorInfo::kSize, '\0'));
  // The right size, but a name that gives no kind.
  Write("door.dat", std::string(common::DoorInfo::kSize, '\0'));
  struct Case {
    std::string args;
    std::string input;
    int exit_code;
    std::string message;
  };
  // Exit code 1 is for data that does not fit, 64 for a wrong command line. Several values sit
  // just past a limit: 256 for a byte, 4294967296 (2^32), 31 characters for String[30], index 21
  // of 20, and four raw bytes at 1450, which would end at 1454 in a record of 1453. The offset
  // 18446744073709551615 is the largest 64-bit value, where adding the length of one byte wraps
  // round to 0 and a plain sum would seem to fit.
  for (const Case& c : std::vector<Case>{
           {"build door - out", R"({"NOSUCH": 1})", 1, "DoorInfo has no field NOSUCH"},
           {"build door - out", R"({"SECURITY": 256})", 1, "SECURITY: the number 256 does not fit a byte (0..255)"},
           {"build door - out", R"({"TIMELEFT": 4294967296})", 1, "TIMELEFT: the number"},
           {"build door - out", R"({"USERNAME": "abcdefghijklmnopqrstuvwxyz01234"})", 1,
            "USERNAME: a text of 31 characters does not fit String[30]"},
           {"build door - out", R"({"USERNAME": "1 €"})", 1, "code page 437"},
           {"build door - out", R"({"SECURITY": "high"})", 1, "expects a number"},
           {"build door - out", R"({"CHATTED": true})", 1, "expects a number or a text"},
           {"build config - out", R"({"MACROS": "x"})", 1, "MACROS: expects an array"},
           {"build config - out", R"({"MACROS[21]": "x"})", 1, "MACROS[1]..MACROS[20]"},
           {"build door - out", R"({"raw": {"1450": "00000000"}})", 1, "past the end"},
           {"build door - out", R"({"raw": {"18446744073709551615": "00"}})", 1, "past the end"},
           {"build door - out", "[1, 2]", 1, "expects a JSON object"},
           {"build door - out", "{", 1, "stdin: "},
           {"build door - out --base NODE.1", "{}", 1, "NODE.1 is 105 bytes"},
           {"dump NODE.1", "", 1, "NODE.1 is 105 bytes; a NodeStatus record is 106"},
           {"dump --kind node QZDOOR.2", "", 1, "QZDOOR.2 is 1453 bytes"},
           {"dump MISSING.1", "", 64, "cannot tell the record kind"},
           {"dump CONFIG.9", "", 1, "cannot read CONFIG.9"},
           {"dump door.dat", "", 64, "give --kind config|door|node"},
           {"dump --kind user door.dat", "", 64, "unknown record kind \"user\""},
           {"build user - out", "{}", 64, "unknown record kind"},
           {"build door", "", 64, "bbsrec: "},
           {"from-dropfile door32.sys --program hopkor", "", 1, "door32.sys: 2 lines; a DOOR32.SYS has 11"},
           {"from-dropfile DOOR.SYS --program hopqz", "", 1, "cannot read DOOR.SYS"},
           {"from-dropfile door32.sys --program hopx", "", 64, "--program"},
           {"from-dropfile door32.sys", "", 64, "--program"},
           {"", "", 64, "bbsrec: "}}) {
    SCOPED_TRACE(c.args + " <<< " + c.input);
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first newline must be the last character. Empty output would pass here, since npos
    // equals 0 - 1, but the message check above has already failed it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    // The rows share one directory and none of them may succeed, so a file left by one row would
    // fail the later ones too.
    EXPECT_FALSE(Exists("out")) << "nothing is written on an error";
  }
}

}  // namespace
