/* The least a restore run must do, as a static C program: test that the
 * temporary file is there by opening it, rename it back to the logon file's
 * name (failing when that name exists, as DOS's rename does), say so on
 * stderr and exit.
 *   floor_restore LOGONFILE TEMPFILE        (host paths) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void Say(const char* text) {
  if (write(2, text, strlen(text)) < 0) {
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    Say("usage: floor_restore LOGONFILE TEMPFILE\n");
    return 64;
  }
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Say("Hopgate, Nothing 2 do...\n");
    return 0;
  }
  close(fd);
  if (renameat2(AT_FDCWD, argv[2], AT_FDCWD, argv[1], RENAME_NOREPLACE) != 0) return 5;
  Say("Hopgate, Renaming file(s).\n");
  return 0;
}
