// The built programs resolve a listen: line's address by name as well as by
// number (the resolver of a statically linked program included), and a name
// that does not resolve is one line on stderr.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/process.h"
#include "tests/rig/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
  int code = -1;
  std::string err;
};

Outcome Listen(const std::string& program, const std::string& where) {
  rig::TempDir dir;
  e2e::Spawn how;
  how.argv = {program, "--console", "none", "--answer-timeout", "1", "--com", "1=listen:" + where, "1", "4", "A", "B"};
  how.cwd = dir.path().string();
  how.output = (dir / "out.txt").string();
  e2e::Process p(how);
  Outcome o;
  o.code = p.Wait(30s).value_or(-1);
  o.err = dir.Read("out.txt");
  return o;
}

TEST(ListenAddress, NamesAndNumbersResolveAndAnUnknownNameIsOneLine) {
  for (const std::string program : {HOPGATE_HOPKOR, HOPGATE_HOPQZ}) {
    for (const std::string where : {"127.0.0.1:0", "localhost:0"}) {
      Outcome o = Listen(program, where);
      EXPECT_NE(o.err.find("waiting for a caller on "), std::string::npos) << program << " " << where << ": " << o.err;
      EXPECT_NE(o.err.find("no caller on "), std::string::npos) << program << " " << where << ": " << o.err;
      EXPECT_EQ(o.code, 1) << program << " " << where;
    }
    // A name in the reserved .invalid domain never resolves.
    Outcome o = Listen(program, "no-such-host.invalid:0");
    EXPECT_EQ(o.code, 1) << program;
    EXPECT_NE(o.err.find("COM1: listen:no-such-host.invalid:0: "), std::string::npos) << o.err;
    // One line, and the log's outcome line after it.
    const size_t end = o.err.find('\n');
    ASSERT_NE(end, std::string::npos) << o.err;
    EXPECT_NE(o.err.find("[1]: run: ", end), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n', end + 1), o.err.size() - 1) << o.err;
  }
}

}  // namespace
