/* The physical work a function of Pelmora cannot do without, done by one small process with no
 * run-time library beyond the C one, so that bench/run can compare each function with it:
 *
 *   physical read FILE...                   reads every file whole
 *   physical list ADF BYTES TARGET          reads ADF whole, then replaces TARGET durably with BYTES
 *                                           bytes (a new file, flushed, renamed, directory flushed)
 *   physical makept ADF BACKUP RECSIZE N    reads ADF whole, copies it durably to BACKUP as above,
 *                                           then writes N records of RECSIZE bytes back in place
 *                                           (spread over the file, one pwrite each) and flushes ADF
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buf[1 << 20];

static void die(const char* what) {
  perror(what);
  exit(1);
}

static long long read_whole(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) die(path);
  long long total = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) die(path);
    if (n == 0) break;
    total += n;
  }
  close(fd);
  return total;
}

static void sync_dir_of(const char* path) {
  char copy[4096];
  snprintf(copy, sizeof copy, "%s", path);
  int fd = open(dirname(copy), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || fsync(fd) != 0) die("directory");
  close(fd);
}

/* Writes BYTES bytes (from `from` when it is open, else whatever the buffer holds) to a new file
 * beside target, flushes it and renames it over target. */
static void replace_durably(const char* target, long long bytes, int from) {
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.physical", target);
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die(temp);
  while (bytes > 0) {
    size_t want = bytes < (long long)sizeof buf ? (size_t)bytes : sizeof buf;
    if (from >= 0 && read(from, buf, want) != (ssize_t)want) die("read");
    if (write(fd, buf, want) != (ssize_t)want) die(temp);
    bytes -= (long long)want;
  }
  if (fsync(fd) != 0 || close(fd) != 0) die(temp);
  if (rename(temp, target) != 0) die(target);
  sync_dir_of(target);
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "read") == 0) {
    for (int i = 2; i < argc; ++i) read_whole(argv[i]);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "list") == 0) {
    read_whole(argv[2]);
    memset(buf, 'x', sizeof buf);
    replace_durably(argv[4], atoll(argv[3]), -1);
    return 0;
  }
  if (argc == 6 && strcmp(argv[1], "makept") == 0) {
    long long size = read_whole(argv[2]);
    int fd = open(argv[2], O_RDWR);
    if (fd < 0) die(argv[2]);
    replace_durably(argv[3], size, fd);
    long long rec = atoll(argv[4]), n = atoll(argv[5]), count = size / rec;
    for (long long k = 0; k < n && count > 0; ++k) {
      long long at = (k * count / n) * rec;
      if (pread(fd, buf, (size_t)rec, at) != rec || pwrite(fd, buf, (size_t)rec, at) != rec)
        die(argv[2]);
    }
    if (fsync(fd) != 0 || close(fd) != 0) die(argv[2]);
    return 0;
  }
  fprintf(stderr, "usage: physical read FILE... | list ADF BYTES TARGET | makept ADF BACKUP RECSIZE N\n");
  return 2;
}
