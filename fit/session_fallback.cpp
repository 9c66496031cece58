// The terminal session where the interactive one is not built: pictyr fitted to the
// terminal's window, its commands read from the terminal as lines (as in pipe mode).
#include <sys/ioctl.h>
#include <unistd.h>

#include "fit/fit.h"
#include "fit/run.h"
#include "fit/session.h"

namespace fit {

int RunSession(const SessionSetup& s) {
  winsize w{};
  Terminal t{80, 24, false};
  if (ioctl(s.screen, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) {
    t = Terminal{w.ws_col > kMaxSize ? kMaxSize : w.ws_col,
                 w.ws_row > kMaxSize ? kMaxSize : w.ws_row, false};
  }
  const Box box = BoxFor(t, false);
  FittedGif gif;
  if (!s.fit(box.cols, box.rows, gif)) return 1;
  const pid_t pid =
      StartPictyr(s.pictyr, {gif.name, std::to_string(gif.cols), std::to_string(gif.rows)}, s.keys,
                  s.screen, true);
  if (pid < 0) return 1;
  return WaitPictyr(pid);
}

}  // namespace fit
