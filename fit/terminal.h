// The terminal of pictyr-fit's session: its modes, its size, its control strings from the
// terminfo database and the alternate screen, given back on every way out.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace fit {

// The control strings of the terminal's type, ready to write (padding expanded); empty
// where the type has none.
struct TermCaps {
  std::string home;       // the cursor to the top left
  std::string clearLine;  // from the cursor to the line's end
  std::string clearDown;  // from the cursor to the screen's end
  std::string enter;      // to the alternate screen
  std::string leave;      // back from it: the screen as it was before
  bool plain = true;      // no way to draw in place: frames follow one another as lines
};

struct TerminalState {
  int keys = -1;    // read for keys, and its modes changed
  int screen = -1;  // drawn on
  TermCaps caps;
  termios saved{};  // the modes to restore on every way out, taken once
  bool haveSaved = false;
  bool entered = false;    // the session's modes are in force
  bool alternate = false;  // and its screen: the alternate one is on
  bool away = false;       // the terminal belongs to another process group (the shell's)
  int cols = 80;
  int rows = 24;
};

// The terminal's control strings (from TERM) and size.
void OpenTerminal(TerminalState& t, int keys, int screen);
// True unless another process group has the terminal.
bool OwnsTerminal(const TerminalState& t);
// The session's modes (keys one at a time, unechoed; Ctrl-C and Ctrl-Z keep their signals).
// Away from the terminal, nothing changes until it is back.
void EnterTerminal(TerminalState& t);
// The alternate screen, once there is something to draw on it (a picture that cannot be
// read leaves the screen as it was).
void ShowScreen(TerminalState& t);
// The screen and the modes as they were before the session.
void LeaveTerminal(TerminalState& t);
// The window's size, from the screen, else the keys, else 80 by 24.
void ReadSize(const TerminalState& t, int& cols, int& rows);

// Writes all of it; a terminal that has gone is left at that.
void WriteAll(int fd, const char* p, size_t n);
void WriteAll(int fd, const std::string& s);
// Writes to the terminal after the session, without being stopped if it is the shell's.
void WriteAfter(const TerminalState& t, const std::string& s);

}  // namespace fit
