/* The least a prompt run must do, as a static C program: on the connected
 * socket it inherited, write the prompt's bytes, sleep in poll() until the
 * caller's answer is in (one key, or with ENDKEY "cr" a line ended by
 * carriage return), rename the logon file to the temporary name when the
 * answer is "y" or "Y", write the closing bytes and exit.
 *   floor_prompt FD PROMPTFILE CLOSEFILE key|cr LOGONFILE TEMPFILE
 * PROMPTFILE and CLOSEFILE hold what the door itself sends before and after
 * the answer, so the two write the same bytes. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char prompt[1 << 16], closing[1 << 16];

static long ReadFile(const char* path, char* buf, long cap) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long n = 0;
  for (;;) {
    const ssize_t got = read(fd, buf + n, (size_t)(cap - n));
    if (got <= 0) break;
    n += got;
  }
  close(fd);
  return n;
}

static int WriteAll(int fd, const char* buf, long n) {
  while (n > 0) {
    const ssize_t put = write(fd, buf, (size_t)n);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, -1);
        continue;
      }
      return -1;
    }
    buf += put;
    n -= put;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    static const char usage[] = "usage: floor_prompt FD PROMPTFILE CLOSEFILE key|cr LOGONFILE TEMPFILE\n";
    return write(2, usage, sizeof usage - 1) < 0 ? 64 : 64;
  }
  const int fd = atoi(argv[1]);
  const int line = strcmp(argv[4], "cr") == 0;
  const long prompt_len = ReadFile(argv[2], prompt, sizeof prompt);
  const long closing_len = ReadFile(argv[3], closing, sizeof closing);
  if (prompt_len < 0 || closing_len < 0) return 1;
  if (WriteAll(fd, prompt, prompt_len) != 0) return 0;

  char answer = 0;
  int have_answer = 0;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    char buf[64];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got == 0) return 0; /* the caller hung up */
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return 0;
    }
    int done = 0;
    for (ssize_t i = 0; i < got && !done; ++i) {
      if (!line) {
        answer = buf[i];
        done = 1;
      } else if (buf[i] == '\r') {
        done = 1;
      } else if (!have_answer) {
        answer = buf[i];
        have_answer = 1;
      }
    }
    if (done) break;
  }
  if (answer == 'y' || answer == 'Y') {
    if (renameat2(AT_FDCWD, argv[5], AT_FDCWD, argv[6], RENAME_NOREPLACE) != 0) return 2;
  }
  WriteAll(fd, closing, closing_len);
  return 0;
}
