// larkspire-exchange A B: atomically exchanges two paths on one file system
// (renameat2 with RENAME_EXCHANGE). Prints "swapped", or "failed" when the file
// system or the paths do not allow it. The privileged update swap runs it from the
// installed AppDir's usr/bin.
#include <cstdio>

#include <fcntl.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: larkspire-exchange PATH_A PATH_B\n", stderr);
    std::puts("failed");
    return 2;
  }
  if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
    std::perror("larkspire-exchange");
    std::puts("failed");
    return 1;
  }
  std::puts("swapped");
  return 0;
}
