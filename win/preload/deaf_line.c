/* Test infrastructure only, never shipped: a serial line whose device never reads, for the Wine
 * lane's case of a write that cannot complete. It opens a pseudo-terminal, links its slave at the
 * path given (dosdevices/com1), prints the slave's path and then holds the master without ever
 * reading it, so the line's buffer fills and stays full. Runs until SIGTERM or SIGINT.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: deaf_line LINK\n", stderr);
        return 2;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave, sizeof slave) != 0) {
        perror("deaf_line: pseudo-terminal");
        return 1;
    }
    /* A slave held open keeps the line from hanging up between the program's own opens. */
    const int keeper = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keeper < 0) {
        perror("deaf_line: open slave");
        return 1;
    }
    (void)unlink(argv[1]);
    if (symlink(slave, argv[1]) != 0) {
        perror("deaf_line: link");
        return 1;
    }
    printf("%s\n", slave);
    fflush(stdout);
    for (;;) {
        pause();
    }
}
