#include "dos/keyboard.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "dos/console.h"

namespace dos::keyboard {
namespace {

bool g_checked = false, g_tty = false, g_raw = false, g_eof = false;
struct termios g_saved;
int g_pending = -1;  // a byte read ahead of its turn: the next key's

void Check() {
    if (!g_checked) {
        g_checked = true;
        g_tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0;
    }
}

// A job in the background may not use its terminal: the kernel stops it at
// the first try (tuck ... &). It has no keyboard, as at the end of input.
bool Background() {
    Check();
    return g_tty && tcgetpgrp(STDIN_FILENO) != getpgrp();
}

// Puts the terminal back as it was; also from the background, where the
// stop signal would otherwise hold the program at its end.
void SetSaved() {
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &old);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    sigaction(SIGTTOU, &old, nullptr);
}

void EnterRaw() {
    Check();
    if (!g_tty || g_raw || Background()) return;
    struct termios t = g_saved;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) g_raw = true;
}

bool Readable(int waitMs) {
    if (g_pending >= 0) return true;
    if (g_eof) return false;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int n = poll(&p, 1, waitMs);
    return n > 0 && (p.revents & (POLLIN | POLLHUP));
}

// One byte, or -1 at end of input.
int ReadByte() {
    if (g_pending >= 0) {
        int c = g_pending;
        g_pending = -1;
        return c;
    }
    unsigned char c;
    ssize_t k = read(STDIN_FILENO, &c, 1);
    if (k != 1) {
        g_eof = true;
        return -1;
    }
    return c;
}

}  // namespace

int WaitingKey() {
    console::Flush();
    if (Background()) return kNoKey;
    EnterRaw();
    if (!Readable(0)) return kNoKey;
    int c = ReadByte();
    if (c < 0) return kNoKey;
    if (c != kEscape) return c;
    // A terminal sends the rest of a sequence at once; give it a moment.
    if (!Readable(g_tty ? 30 : 0)) return kEscape;
    // Swallow the sequence: ESC [ or ESC O, parameters, and a final byte.
    int d = ReadByte();
    if (d < 0) return kEscape;  // the end of input came after it, not a sequence
    // No sequence goes on with a control byte: ESC pressed again, or ENTER,
    // typed ahead while a program ran. The ESC counts; the other waits.
    if (d == kEscape || d < 0x20) {
        g_pending = d;
        return kEscape;
    }
    if (d == '[' || d == 'O') {
        while (Readable(g_tty ? 30 : 0)) {
            int e = ReadByte();
            if (e < 0 || (e >= 0x40 && e <= 0x7E)) break;
        }
    }
    return kExtended;
}

std::string ReadLine() {
    console::Flush();
    bool wasRaw = g_raw;
    if (g_raw) {
        SetSaved();
        g_raw = false;
    }
    if (Background()) {  // no one to press ENTER
        console::Write("\n");
        return "";
    }
    std::string line;
    for (;;) {
        int c = g_eof ? -1 : ReadByte();
        if (c < 0 || c == '\n') break;
        if (c == '\r' || c == kEscape) continue;  // an ESC typed ahead is no text
        line += char(c);
    }
    // A terminal echoed the line itself; elsewhere the echo is ours.
    if (g_tty) console::NoteLineEnd();
    else console::Write(line + "\n");
    if (wasRaw) EnterRaw();
    return line;
}

void Restore() {
    if (g_raw) {
        SetSaved();
        g_raw = false;
    }
}

}  // namespace dos::keyboard
