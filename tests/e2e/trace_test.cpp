// --trace io on the built HOPKOR: a short stdio run whose trace shows the
// prompt going out through the UART's THR and the caller's key coming in
// through IRQ 4.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/rig/fixtures.h"

namespace {

void TraceRun(bool fossil) {
  rig::TempDir dir;
  rig::KorvenBbs korven;
  korven.config = fossil ? rig::FieldList{{"COMMTYPE", int64_t(1)}, {"COMPORT", int64_t(1)}, {"BAUD", int64_t(19200)}}
                         : rig::UartCaller(1, 19200);
  korven.door = {{"LOGONTIME", e2e::ClockNow()}};
  korven.Install(dir);
  dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");

  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::string trace_path = (dir / "trace.txt").string();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("KORVEN", "C:\\KORVEN", 1);
    std::string trace = "io:" + trace_path;
    execl(HOPGATE_HOPKOR, HOPGATE_HOPKOR, "--com", "1=stdio", "--trace", trace.c_str(), fossil ? "--fossil" : "--", "1",
          "4", "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string seen;
  char buf[4096];
  pollfd p{out[0], POLLIN, 0};
  while (seen.find("fAST lOGIN") == std::string::npos && poll(&p, 1, 5000) > 0) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
  }
  ASSERT_NE(seen.find("fAST lOGIN"), std::string::npos) << seen;
  ASSERT_EQ(write(in[1], "n", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(in[1]);
  close(out[0]);

  // "  0.002406 out 03F8 41": the model's time, the event.
  std::ifstream trace(trace_path);
  std::string line, thr;
  std::vector<std::string> irq4;
  double last = 0;
  size_t lines = 0;
  while (std::getline(trace, line)) {
    ++lines;
    std::istringstream fields(line);
    double time = -1;
    std::string what, a, b;
    fields >> time >> what >> a >> b;
    EXPECT_GE(time, last) << line;
    last = time;
    if (what == "out" && a == "03F8") thr += char(std::stoi(b, nullptr, 16));
    if (what == "irq" && a == "4") irq4.push_back(b);
  }
  ASSERT_GT(lines, 0u);
  // The design's text as the caller got it, byte by byte through THR.
  EXPECT_NE(thr.find("fAST lOGIN"), std::string::npos);
  EXPECT_NE(seen.find(thr.substr(thr.find("fAST lOGIN"), 20)), std::string::npos);
  if (fossil) return;  // the model's driver takes the key without the IRQ
  // The caller's key: the receive interrupt raised, taken and ended.
  std::string order;
  for (const std::string& e : irq4) order += e + " ";
  EXPECT_NE(order.find("raise ack eoi"), std::string::npos) << order;
}

// A node driving the UART itself, and one through the FOSSIL driver, whose
// own register accesses are traced as the port accesses they stand for.
TEST(HopkorTrace, ShowsThePromptThroughTheUartAndTheKeyThroughItsIrq) {
  for (bool fossil : {false, true}) {
    SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
    TraceRun(fossil);
  }
}

}  // namespace
