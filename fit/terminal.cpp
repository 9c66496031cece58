// The session's terminal: non-canonical modes and the alternate screen in, the saved modes
// and the old screen out, with control strings looked up in terminfo for the terminal's type.
#include "fit/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>

#include "fit/run.h"

namespace fit {
namespace {

// tputs hands its bytes to a function of one character: they are gathered here, only while
// OpenTerminal expands a control string.
std::string* gExpanded = nullptr;

int AddByte(int c) {
  gExpanded->push_back(static_cast<char>(c));
  return c;
}

// A string capability of the terminal's type with its padding expanded; empty if none.
std::string Capability(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return "";
  std::string out;
  gExpanded = &out;
  tputs(s, 1, AddByte);
  gExpanded = nullptr;
  return out;
}

// pictyr-fit may be stopped and continued in the background, or started there: the
// terminal is then the shell's, with the shell's own modes, and is left alone. SIGTTOU is
// held back meanwhile, so that a change of owner between the test and the change of modes
// cannot stop pictyr-fit in the middle of it.
struct HeldTtou {
  sigset_t was;
};

HeldTtou HoldTtou() {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  HeldTtou h{};
  sigprocmask(SIG_BLOCK, &ttou, &h.was);
  return h;
}

void Release(const HeldTtou& h) { sigprocmask(SIG_SETMASK, &h.was, nullptr); }

}  // namespace

void OpenTerminal(TerminalState& t, int keys, int screen) {
  t.keys = keys;
  t.screen = screen;
  t.caps = TermCaps{};
  int error = 0;
  if (setupterm(nullptr, screen, &error) == 0) {
    t.caps.home = Capability("home");
    if (t.caps.home.empty()) {
      const char* cup = tigetstr("cup");
      if (cup != nullptr && cup != reinterpret_cast<char*>(-1)) {
        const char* at = tiparm(cup, 0, 0);
        if (at != nullptr) t.caps.home = at;
      }
    }
    t.caps.clearLine = Capability("el");
    t.caps.clearDown = Capability("ed");
    t.caps.enter = Capability("smcup");
    t.caps.leave = Capability("rmcup");
    del_curterm(cur_term);
  }
  t.caps.plain = t.caps.home.empty() || t.caps.clearLine.empty() || t.caps.clearDown.empty();
  ReadSize(t, t.cols, t.rows);
}

bool OwnsTerminal(const TerminalState& t) {
  const pid_t owner = tcgetpgrp(t.keys);
  return owner < 0 || owner == getpgrp();
}

void EnterTerminal(TerminalState& t) {
  const HeldTtou hold = HoldTtou();
  t.away = !OwnsTerminal(t);
  // Taken at the start only: after a stop and a continue the terminal may still be raw.
  if (!t.away && (t.haveSaved || tcgetattr(t.keys, &t.saved) == 0)) {
    t.haveSaved = true;
    termios raw = t.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Held first: a signal between the change and its record still gives the modes back.
    HoldTerminal(t.keys, t.saved, "");
    while (tcsetattr(t.keys, TCSANOW, &raw) != 0 && errno == EINTR) {
    }
    t.entered = true;
  }
  Release(hold);
}

void ShowScreen(TerminalState& t) {
  if (!t.entered || t.alternate || t.caps.enter.empty()) return;
  HoldTerminal(t.keys, t.saved, t.caps.leave);
  WriteAll(t.screen, t.caps.enter);
  t.alternate = true;
}

void LeaveTerminal(TerminalState& t) {
  const HeldTtou hold = HoldTtou();
  if (t.entered && OwnsTerminal(t)) {
    if (t.alternate) WriteAll(t.screen, t.caps.leave);
    while (tcsetattr(t.keys, TCSANOW, &t.saved) != 0 && errno == EINTR) {
    }
  }
  ReleaseTerminal();
  t.entered = false;
  t.alternate = false;
  Release(hold);
}

void ReadSize(const TerminalState& t, int& cols, int& rows) {
  winsize w{};
  if ((ioctl(t.screen, TIOCGWINSZ, &w) == 0 || ioctl(t.keys, TIOCGWINSZ, &w) == 0) &&
      w.ws_col > 0 && w.ws_row > 0) {
    cols = w.ws_col;
    rows = w.ws_row;
    return;
  }
  cols = 80;
  rows = 24;
}

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // the screen has gone: nothing more can be shown
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void WriteAll(int fd, const std::string& s) { WriteAll(fd, s.data(), s.size()); }

void WriteAfter(const TerminalState& t, const std::string& s) {
  const HeldTtou hold = HoldTtou();
  WriteAll(t.screen, s);
  Release(hold);
}

}  // namespace fit
