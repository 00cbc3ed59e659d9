/* Test infrastructure only, never shipped: lets Wine drive a pseudo-terminal as "com1" and keeps
 * it away from real serial ports. Preloaded (LD_PRELOAD) into wineserver and the Wine program by
 * scripts/wine_lane.sh.
 *
 * - Wine's WaitCommEvent polls the modem lines with TIOCMGET; a pseudo-terminal has none and
 *   answers ENOTTY, which aborts every wait within milliseconds (ERROR_OPERATION_ABORTED). On a
 *   pseudo-terminal only, the lines are reported as steady instead (DSR, CTS and DCD up), so the
 *   wait lasts until characters arrive, as on a real port.
 * - Opening a real serial device or a console (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*,
 *   /dev/console, /dev/ttyN ...), directly or through a link such as dosdevices/com1, fails with
 *   EACCES: on the machines here /dev/ttyS0 is the system console. KORVAND_SHIM_FORBID names one
 *   more path to refuse, so that the guard can be checked on a harmless device.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

/* Unix98 pseudo-terminal slaves (136..143) and /dev/ptmx (5, 2). */
static int is_pseudo_terminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return 0;
    }
    const unsigned int major_number = major(st.st_rdev);
    return (major_number >= 136 && major_number <= 143) ||
           (major_number == 5 && minor(st.st_rdev) == 2);
}

typedef int (*ioctl_function)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...) {
    static ioctl_function real_ioctl;
    if (real_ioctl == NULL) {
        *(void**)&real_ioctl = dlsym(RTLD_NEXT, "ioctl");
    }
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    const int result = real_ioctl(fd, request, argument);
    if (result != 0 && request == TIOCMGET && (errno == ENOTTY || errno == EINVAL) &&
        argument != NULL && is_pseudo_terminal(fd)) {
        *(int*)argument = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
        return 0;
    }
    return result;
}

static int starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* Names worth resolving: devices, and Wine's DOS device links. Anything else opens as usual,
 * so that the many files Wine opens cost nothing extra. */
static int worth_checking(const char* path) {
    return strstr(path, "/dev/") != NULL || strstr(path, "dosdevices/") != NULL;
}

static int is_forbidden_device(const char* path) {
    static const char* const forbidden[] = {
        "/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyAMA", "/dev/ttyprintk",
        "/dev/console", "/dev/hvc", "/dev/tty0", "/dev/tty1", "/dev/tty2", "/dev/tty3",
        "/dev/tty4", "/dev/tty5", "/dev/tty6", "/dev/tty7", "/dev/tty8", "/dev/tty9",
    };
    char resolved[PATH_MAX];
    if (path == NULL || !worth_checking(path) || realpath(path, resolved) == NULL) {
        return 0;
    }
    /* For checking the guard itself, without going near a real port. */
    const char* extra = getenv("KORVAND_SHIM_FORBID");
    if (extra != NULL && *extra != '\0' && strcmp(resolved, extra) == 0) {
        return 1;
    }
    for (size_t i = 0; i < sizeof forbidden / sizeof forbidden[0]; ++i) {
        if (starts_with(resolved, forbidden[i])) {
            return 1;
        }
    }
    return 0;
}

typedef int (*open_function)(const char*, int, ...);
typedef int (*openat_function)(int, const char*, int, ...);

#define KORVAND_OPEN(name)                                                \
    int name(const char* path, int flags, ...) {                          \
        static open_function real;                                        \
        if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, #name);      \
        mode_t mode = 0;                                                  \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) { \
            va_list arguments;                                            \
            va_start(arguments, flags);                                   \
            mode = va_arg(arguments, mode_t);                             \
            va_end(arguments);                                            \
        }                                                                 \
        if (is_forbidden_device(path)) {                                  \
            errno = EACCES;                                               \
            return -1;                                                    \
        }                                                                 \
        return real(path, flags, mode);                                   \
    }

#define KORVAND_OPENAT(name)                                                  \
    int name(int directory, const char* path, int flags, ...) {               \
        static openat_function real;                                          \
        if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, #name);          \
        mode_t mode = 0;                                                      \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {     \
            va_list arguments;                                                \
            va_start(arguments, flags);                                       \
            mode = va_arg(arguments, mode_t);                                 \
            va_end(arguments);                                                \
        }                                                                     \
        /* A name relative to another directory would resolve wrongly here. */ \
        if ((path[0] == '/' || directory == AT_FDCWD) &&                      \
            is_forbidden_device(path)) {                                      \
            errno = EACCES;                                                   \
            return -1;                                                        \
        }                                                                     \
        return real(directory, path, flags, mode);                            \
    }

KORVAND_OPEN(open)
KORVAND_OPEN(open64)
KORVAND_OPENAT(openat)
KORVAND_OPENAT(openat64)
