/* The least a restore run must do, as a static C program: test that the
 * temporary file is there (open: by opening it, as HOPKOR does; search: by
 * looking the name up, as HOPQZ's directory search does), rename it back to
 * the logon file's name (failing when that name exists, as DOS's rename
 * does), say so on stderr and exit.
 *   floor_restore open|search LOGONFILE TEMPFILE        (host paths) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void Say(const char* text) {
  /* Nothing to do when stderr is gone. */
  if (write(2, text, strlen(text)) < 0) return;
}

static int Exists(const char* path, int search) {
  if (search) {
    struct stat st;
    return stat(path, &st) == 0;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "open") != 0 && strcmp(argv[1], "search") != 0)) {
    Say("usage: floor_restore open|search LOGONFILE TEMPFILE\n");
    return 64;
  }
  const int search = strcmp(argv[1], "search") == 0;
  const char* logon = argv[2];
  const char* temp = argv[3];
  if (!Exists(temp, search)) {
    Say("Hopgate, Nothing 2 do...\n");
    return 0;
  }
  if (renameat2(AT_FDCWD, temp, AT_FDCWD, logon, RENAME_NOREPLACE) != 0) return 5;
  Say("Hopgate, Renaming file(s).\n");
  return 0;
}
