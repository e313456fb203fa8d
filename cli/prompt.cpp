/*
 * Reads the admin password from a terminal with echo off. It puts back the terminal's settings and
 * the previous SIGINT and SIGTERM handlers on every path, including an interrupt during the read.
 * The globals hold what the signal handler must restore, and they are filled before echo is
 * switched off.
 */
#include "cli/prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/options.h"
#include "core/passwords.h"

namespace {

// What an interrupted prompt must put back before the process ends.
int g_fd = -1;
struct termios g_saved;
struct sigaction g_old_int, g_old_term;

// Restores the terminal and both earlier handlers, then raises the signal again so that the
// earlier handler or the default action receives it.
void restore_and_reraise(int sig) {
    if (g_fd >= 0) tcsetattr(g_fd, TCSANOW, &g_saved);
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    raise(sig);
}

}  // namespace

int prompt_password(int fd_in, int fd_out, const char* prompt, int32_t* password) {
    struct termios t;
    if (tcgetattr(fd_in, &t) != 0) return -1;
    g_saved = t;
    g_fd = fd_in;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = restore_and_reraise;
    sigaction(SIGINT, &sa, &g_old_int);
    sigaction(SIGTERM, &sa, &g_old_term);
    t.c_lflag &= tcflag_t(~(ECHO | ECHONL));
    t.c_lflag |= ICANON;
    tcsetattr(fd_in, TCSANOW, &t);
    if (write(fd_out, prompt, strlen(prompt)) < 0) {
        // Nothing to do: the prompt is a courtesy, the read decides.
    }

    char buf[64];
    size_t n = 0;
    bool got_line = false;
    for (;;) {
        char c;
        // Reads one byte at a time so reading stops at the end of the line. Past 63 bytes, the
        // rest of the line is still read but dropped.
        const ssize_t k = read(fd_in, &c, 1);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        if (c == '\n' || c == '\r') {
            got_line = true;
            break;
        }
        if (n + 1 < sizeof buf) buf[n++] = c;
    }
    buf[n] = 0;
    tcsetattr(fd_in, TCSANOW, &g_saved);
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    g_fd = -1;
    if (write(fd_out, "\n", 1) < 0) {
        // As above.
    }
    memset(&t, 0, sizeof t);
    // Returns -1 only when input ended with nothing typed. A partial line at end of input is still
    // parsed.
    if (!got_line && n == 0) return -1;
    long v = 0;
    const bool ok = parse_int_option(buf, 0, PASSWORD_MAX, &v);
    memset(buf, 0, sizeof buf);  // the typed password leaves no copy behind
    if (!ok) return 0;
    *password = int32_t(v);
    return 1;
}

int prompt_password_on_tty(const char* prompt, int32_t* password) {
    // /dev/tty reaches the terminal even when standard input and output are redirected. The open
    // fails when the process has no controlling terminal.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int r = prompt_password(fd, fd, prompt, password);
    ::close(fd);
    return r;
}
