/* Starts one program for the probes from a process of its own size, so that
 * the child's peak resident set (ru_maxrss, which counts the pages a child
 * has between fork and exec) is the program's own and not the probe's.
 *   proc_launch REPORT_FD PROGRAM [ARG...]
 * The program inherits everything else (directory, environment, fds). On
 * REPORT_FD go two records of native 64-bit integers: right after the fork
 * {pid, monotonic ns of the fork}, after wait4 {wait status, monotonic ns
 * of the reap, ru_maxrss in KiB, user + system CPU in ns}. This process and the program die with the
 * probe. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int64_t Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void Report(int fd, const int64_t* values, size_t n) {
  if (write(fd, values, n * sizeof *values) < 0) _exit(126);
}

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const int report = atoi(argv[1]);
  if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0) return 126;
  const pid_t self = getpid();
  const int64_t forked = Now();
  const pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != self) _exit(127);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  const int64_t started[2] = {pid, forked};
  Report(report, started, 2);
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return 126;
  const int64_t cpu_us = ((int64_t)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
                         usage.ru_stime.tv_usec;
  const int64_t ended[4] = {status, Now(), usage.ru_maxrss, cpu_us * 1000};
  Report(report, ended, 4);
  return 0;
}
