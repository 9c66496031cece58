// The loop of pictyr-fit's session: joins the terminal, the keys, the screen, pictyr and the
// worker that fits the picture anew after a change of size, through one poll and a self-pipe
// for the signals that do not end it (size, stop, continue).
#include "fit/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fit/keys.h"
#include "fit/pictyr_child.h"
#include "fit/run.h"
#include "fit/screen.h"
#include "fit/terminal.h"
#include "viewer/words.h"
#include "writer/gifwriter.h"

namespace fit {
namespace {

constexpr char kEdge[] = "at the picture's edge, zoom in to make room";
// Keys typed ahead of pictyr beyond this are dropped, so that a held key stops soon.
constexpr size_t kMostPending = 16;
// Away, the terminal's owner is looked at now and then: a foreground job that was running
// in the background gets no signal.
constexpr int kAwayCheckMs = 250;

// The write end of the pipe that the handlers write their signal's number to. A handler
// reaches nothing but globals, so this one descriptor is one.
int gSignalPipe = -1;

extern "C" void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  ssize_t n = write(gSignalPipe, &b, 1);  // full pipe: the signal is already pending there
  (void)n;
  errno = saved;
}

constexpr int kFollowed[] = {SIGWINCH, SIGTSTP, SIGCONT};
constexpr int kFollowedCount = static_cast<int>(sizeof kFollowed / sizeof kFollowed[0]);

struct Handlers {
  struct sigaction old[kFollowedCount];
  struct sigaction oldPipe;
  int pipe[2] = {-1, -1};
};

// The picture fitted anew in a worker: what it says and what it made come on two pipes.
struct Refit {
  pid_t pid = -1;
  int result = -1;  // the FittedGif, its fields each ended by a NUL
  int errors = -1;  // the worker's standard error
  std::string resultBytes;
  std::string errorBytes;
};

// An animation's frames from a worker, one asked for ahead: each shown by a new pictyr on
// that frame's GIF, brought to the view of the last one.
struct Player {
  pid_t pid = -1;
  int ask = -1;     // a byte asks for the next frame
  int tell = -1;    // the frames, as SessionSetup::animate writes them
  int errors = -1;  // the worker's standard error
  std::string bytes;
  std::string errorBytes;
  bool asked = false;  // a frame is asked for and has not come
  bool ready = false;  // the next frame has come: its number, delay and GIF
  int index = 0;
  int delay = 0;
  std::string gif;
  int shown = 0;  // the frame on the screen, from 0
  int frames = 0;
  int shownDelay = 0;    // how long the frame on the screen stays
  timespec due{};        // when the next frame is shown
  bool timed = false;    // due is set: the frame on the screen has its delay
  bool paused = false;   // Space: no frame is shown but by '.'
  bool step = false;     // '.' while paused: the next frame, once it has come
  bool drawing = false;  // a new pictyr is brought to the view: its frame keeps the notice
  int boxCols = 0, boxRows = 0;
};

// A still picture with more pixels than its GIF: zooms and pans are made by fit, each a
// copy of the part in view with the GIF's pixels, shown whole by a new pictyr.
struct PhotoZoom {
  uint32_t width = 0, height = 0;  // the picture upright; 0: pictyr's own zoom
  Region view;                     // the part asked for last (width 0: the whole)
  Region shown;                    // the part on the screen
};

struct Session {
  const SessionSetup* setup = nullptr;
  PhotoZoom photo;
  TerminalState term;
  KeyReader keys;
  ScreenState screen;
  PictyrChild child;
  Refit refit;
  Player player;
  FittedGif gif;
  // The zooms and pans since the whole picture, without the ones that came back to an
  // earlier view: replayed on the pictyr of every new frame. views[i] follows path[i].
  std::string path;
  std::vector<ViewState> views;
  bool drawn = false;   // something of the session is on the screen
  std::string failure;  // why pictyr could not run, shown on the way out
  std::string kept;     // what the fits said while the session ran, shown on the way out
  std::string fitSaid;  // the last line of it, for the status line of the next frame
};

// Photo pixels a cell spans across, rounded (0: pictyr zooms its GIF).
int PhotoScale(const Session& ss) {
  const PhotoZoom& z = ss.photo;
  if (z.width == 0 || ss.gif.cols < 1) return 0;
  const uint32_t w = z.shown.w == 0 ? z.width : z.shown.w;
  const uint32_t cols = static_cast<uint32_t>(ss.gif.cols);
  return static_cast<int>(std::max<uint32_t>(1, (w + cols / 2) / cols));
}

StatusView StatusOf(const Session& ss) {
  const ViewState& v = ss.child.view;
  const Player& p = ss.player;
  return StatusView{v.f,
                    v.inverse,
                    v.cc,
                    ss.child.zoom,
                    p.frames > 1 ? p.shown + 1 : 0,
                    p.frames > 1 ? p.frames : 0,
                    p.paused,
                    PhotoScale(ss)};
}

void Draw(Session& ss) {
  if (!ss.term.away) ShowScreen(ss.term);
  Draw(ss.screen, ss.term, StatusOf(ss));
  if (!ss.term.away) ss.drawn = true;
}

// Where the terminal has no alternate screen, the status line is cleared on the way out
// (the shell's prompt comes on its line, below the frame).
void ClearStatusLine(Session& ss) {
  const TerminalState& t = ss.term;
  if (!ss.drawn || ss.screen.verbose || t.alternate || t.away) return;
  WriteAll(t.screen, t.caps.plain ? "\r\n" : "\r" + t.caps.clearLine);
}

void Leave(Session& ss) {
  ClearStatusLine(ss);
  LeaveTerminal(ss.term);
}

bool InstallHandlers(Handlers& h) {
  if (pipe2(h.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  gSignalPipe = h.pipe[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < kFollowedCount; ++i) {
    sigaction(kFollowed[i], nullptr, &h.old[i]);
    // A stop that pictyr-fit's caller ignores stays ignored; size and continue are followed.
    if (kFollowed[i] != SIGTSTP || h.old[i].sa_handler != SIG_IGN)
      sigaction(kFollowed[i], &sa, nullptr);
  }
  // A write to a pictyr that has ended fails with EPIPE instead of ending pictyr-fit.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &h.oldPipe);
  return true;
}

void RestoreHandlers(Handlers& h) {
  for (int i = 0; i < kFollowedCount; ++i) sigaction(kFollowed[i], &h.old[i], nullptr);
  sigaction(SIGPIPE, &h.oldPipe, nullptr);
  gSignalPipe = -1;
  close(h.pipe[0]);
  close(h.pipe[1]);
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// ---- The worker that fits the picture anew ----

void CloseRefit(Refit& r) {
  if (r.result >= 0) close(r.result);
  if (r.errors >= 0) close(r.errors);
  r = Refit{};
}

void CancelRefit(Refit& r) {
  if (r.pid > 0) EndWorker(r.pid);
  CloseRefit(r);
}

void CancelPlayer(Player& p);

bool StartRefit(Session& ss, int boxCols, int boxRows, Region region = {}) {
  CancelRefit(ss.refit);
  CancelPlayer(ss.player);  // one worker at a time; the new size makes its frames anew
  ss.player.boxCols = boxCols;
  ss.player.boxRows = boxRows;
  int result[2], errors[2];
  if (pipe2(result, O_CLOEXEC) != 0) return false;
  if (pipe2(errors, O_CLOEXEC) != 0) {
    close(result[0]);
    close(result[1]);
    return false;
  }
  const SessionSetup& s = *ss.setup;
  const int out = result[1];
  const pid_t pid = StartWorker(
      [&s, out, boxCols, boxRows, region] {
        FittedGif g;
        if (!s.fit(boxCols, boxRows, region, g)) return false;
        const std::string bytes = g.name + '\0' + std::to_string(g.cols) + '\0' +
                                  std::to_string(g.rows) + '\0' + std::to_string(g.frames) + '\0' +
                                  std::to_string(g.photoWidth) + '\0' +
                                  std::to_string(g.photoHeight) + '\0';
        WriteAll(out, bytes);
        return true;
      },
      errors[1]);
  close(result[1]);
  close(errors[1]);
  if (pid < 0) {
    close(result[0]);
    close(errors[0]);
    return false;
  }
  ss.refit.pid = pid;
  ss.refit.result = result[0];
  ss.refit.errors = errors[0];
  return true;
}

// The worker's result once both its pipes have ended: false (and its words kept) if the
// picture could not be fitted.
bool TakeRefit(Session& ss, FittedGif& next) {
  Refit& r = ss.refit;
  const bool ok = WaitWorker(r.pid);
  r.pid = -1;
  const std::string said = r.errorBytes;
  std::vector<std::string> fields;
  for (size_t from = 0; from < r.resultBytes.size();) {
    const size_t end = r.resultBytes.find('\0', from);
    if (end == std::string::npos) break;
    fields.push_back(r.resultBytes.substr(from, end - from));
    from = end + 1;
  }
  CloseRefit(r);
  ss.kept += said;
  if (!said.empty()) {
    std::string last = said.substr(0, said.size() - 1);
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    ss.fitSaid = last;
  }
  if (!ok || fields.size() != 6) {
    ss.screen.notice = said.empty() ? "cannot fit the picture to this size" : ss.fitSaid;
    ss.fitSaid.clear();
    return false;
  }
  next = FittedGif{fields[0],
                   std::atoi(fields[1].c_str()),
                   std::atoi(fields[2].c_str()),
                   std::atoi(fields[3].c_str()),
                   static_cast<uint32_t>(std::strtoul(fields[4].c_str(), nullptr, 10)),
                   static_cast<uint32_t>(std::strtoul(fields[5].c_str(), nullptr, 10))};
  return next.cols > 0 && next.rows > 0;
}

// Reads what the worker says or made from one of its pipes; true once that pipe has ended.
bool ReadRefit(int& fd, std::string& into) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return false;
  }
  close(fd);
  fd = -1;
  return true;
}

// ---- The animation's frames ----

void CancelPlayer(Player& p) {
  if (p.pid > 0) EndWorker(p.pid);
  for (const int fd : {p.ask, p.tell, p.errors}) {
    if (fd >= 0) close(fd);
  }
  const Player was = p;
  p = Player{};
  p.paused = was.paused;
  p.boxCols = was.boxCols;
  p.boxRows = was.boxRows;
}

void Ask(Player& p) {
  if (p.ask < 0 || p.asked || p.ready) return;
  const char b = 'n';
  // A worker that has played its last has ended: the write fails and nothing comes.
  while (write(p.ask, &b, 1) < 0 && errno == EINTR) {
  }
  p.asked = true;
}

// The time the frame on the screen ends: its delay after the last one's end while playing on
// time (so that a frame's drawing does not slow the animation), else after now.
void SetDue(Player& p, bool onTime) {
  if (!onTime || !p.timed) clock_gettime(CLOCK_MONOTONIC, &p.due);
  p.due.tv_sec += p.shownDelay / 1000;
  p.due.tv_nsec += (p.shownDelay % 1000) * 1000000L;
  if (p.due.tv_nsec >= 1000000000L) {
    p.due.tv_sec += 1;
    p.due.tv_nsec -= 1000000000L;
  }
  p.timed = true;
  if (onTime && MsUntil(p.due) == 0) SetDue(p, false);  // behind by a frame: no catching up
}

// The worker for an animation of `frames` fitted to the box of the last fit; its first frame
// is the one on the screen, which gives the delay before the second.
bool StartPlayer(Session& ss, int frames) {
  Player& p = ss.player;
  CancelPlayer(p);
  int ask[2], tell[2], errors[2];
  if (pipe2(ask, O_CLOEXEC) != 0) return false;
  if (pipe2(tell, O_CLOEXEC) != 0) {
    close(ask[0]);
    close(ask[1]);
    return false;
  }
  if (pipe2(errors, O_CLOEXEC) != 0) {
    for (const int fd : {ask[0], ask[1], tell[0], tell[1]}) close(fd);
    return false;
  }
  const SessionSetup& s = *ss.setup;
  const int in = ask[0], out = tell[1], cols = p.boxCols, rows = p.boxRows;
  const pid_t pid = StartWorker(
      [&s, in, out, cols, rows] { return s.animate(cols, rows, 0, in, out); }, errors[1]);
  close(ask[0]);
  close(tell[1]);
  close(errors[1]);
  if (pid < 0) {
    for (const int fd : {ask[1], tell[0], errors[0]}) close(fd);
    return false;
  }
  p.pid = pid;
  p.ask = ask[1];
  p.tell = tell[0];
  p.errors = errors[0];
  p.frames = frames;
  // A transcript would take every frame's pictyr whole: it waits for Space.
  if (ss.screen.verbose) p.paused = true;
  Ask(p);
  return true;
}

// Takes one whole frame from the bytes that have come; false if none is whole yet.
bool TakeFrameBytes(Player& p) {
  size_t at = 0;
  long fields[3] = {0, 0, 0};
  for (long& f : fields) {
    const size_t end = p.bytes.find('\0', at);
    if (end == std::string::npos) return false;
    f = std::atol(p.bytes.c_str() + at);
    at = end + 1;
  }
  const size_t size = fields[2] > 0 ? static_cast<size_t>(fields[2]) : 0;
  if (p.bytes.size() - at < size) return false;
  p.index = static_cast<int>(fields[0]);
  p.delay = static_cast<int>(fields[1]);
  p.gif = p.bytes.substr(at, size);
  p.bytes.erase(0, at + size);
  p.asked = false;
  if (p.timed) {
    p.ready = true;
  } else {  // the frame on the screen: its delay starts now
    p.shownDelay = p.delay;
    p.gif.clear();
    SetDue(p, false);
    Ask(p);
  }
  return true;
}

// pictyr is ready for another command and no command of the user's waits.
bool ChildIdle(const Session& ss) {
  const PictyrChild& c = ss.child;
  return c.pid > 0 && c.started && !c.inFlight && c.queue.empty() && !c.quitting &&
         ss.refit.pid < 0;
}

void Quit(Session& ss);

// The next frame, when it has come, its time has, and pictyr is free: a new pictyr on its
// GIF, brought to the view on the screen, which it draws once there.
void ShowNextFrame(Session& ss) {
  Player& p = ss.player;
  if (ss.term.away || !p.ready || !ChildIdle(ss) || (p.paused ? !p.step : MsUntil(p.due) > 0))
    return;
  const std::string path = ViewFolder() + "/" + ss.gif.name;
  const std::vector<uint8_t> bytes(p.gif.begin(), p.gif.end());
  const ViewState was = ss.child.view;
  EndChild(ss.child);
  if (!gifwriter::WriteFile(path, bytes)) {
    ss.failure =
        std::string("pictyr-fit: cannot write a temporary file: ") + std::strerror(errno) + "\n";
    Quit(ss);
    return;
  }
  if (!StartChild(ss.child, ss.setup->pictyr, ss.gif.name, ss.gif.cols, ss.gif.rows, ss.failure)) {
    Quit(ss);
    return;
  }
  QueueReplay(ss.child, was, ss.path);
  p.drawing = true;
  p.shown = p.index;
  p.shownDelay = p.delay;
  SetDue(p, !p.paused);
  p.ready = false;
  p.step = false;
  p.gif.clear();
  Ask(p);
}

// Milliseconds until the next frame is due, -1 for none.
int MsUntilFrame(const Player& p) {
  if (!p.ready || p.paused) return p.step && p.ready ? 0 : -1;
  return MsUntil(p.due);
}

// Keeps the zooms and pans that made the view, for the pictyr of the next frame.
void Record(Session& ss, const Reply& r) {
  const char c = r.command.command;
  if (c == 'Z') {
    ss.path.clear();
    ss.views.clear();
    return;
  }
  if (std::strchr("zlrud", c) == nullptr) return;
  const ViewState& now = ss.child.view;
  auto same = [](const ViewState& a, const ViewState& b) {
    return a.dx == b.dx && a.dy == b.dy && a.ix == b.ix && a.iy == b.iy;
  };
  if (same(now, r.before)) return;
  for (size_t i = 0; i < ss.views.size(); ++i) {
    if (same(now, ss.views[i])) {  // back to a view of the path: the way round is dropped
      ss.path.resize(i + 1);
      ss.views.resize(i + 1);
      return;
    }
  }
  ss.path += c;
  ss.views.push_back(now);
}

// ---- Keys, size, stop ----

void Quit(Session& ss) {
  CancelRefit(ss.refit);
  CancelPlayer(ss.player);
  CloseInput(ss.child);
}

// The part in view after a zoom or pan of fit's: a zoom halves the photo pixels a cell
// spans, centred, down to one photo pixel a cell; a pan moves a sixth of the view. The
// cells are twice as high as wide but at the deepest zoom, one photo pixel each.
bool NextPhotoView(const PhotoZoom& z, int cols, int rows, char command, Region& next) {
  const Region whole{0, 0, z.width, z.height};
  const Region now = z.view.w == 0 ? whole : z.view;
  next = now;
  const uint32_t gx = static_cast<uint32_t>(std::max(cols, 1));
  const uint32_t gy = static_cast<uint32_t>(std::max(rows, 1));
  if (command == 'Z') {
    next = Region{};
    return z.view.w != 0;
  }
  if (command == 'z') {
    if (now.w <= gx) return false;
    const uint32_t across = std::max<uint32_t>(1, now.w / gx / 2);  // truncates: 3 -> 1
    next.w = std::min(z.width, across * gx);
    next.h = std::min(z.height,
                      across == 1 ? gy : static_cast<uint32_t>(uint64_t{now.h} * next.w / now.w));
    next.h = std::max<uint32_t>(1, next.h);
    const uint64_t cx = uint64_t{now.x} + now.w / 2, cy = uint64_t{now.y} + now.h / 2;
    next.x = static_cast<uint32_t>(
        std::min<uint64_t>(z.width - next.w, cx > next.w / 2 ? cx - next.w / 2 : 0));
    next.y = static_cast<uint32_t>(
        std::min<uint64_t>(z.height - next.h, cy > next.h / 2 ? cy - next.h / 2 : 0));
    return true;
  }
  const uint32_t stepX = std::max<uint32_t>(1, now.w / 6);
  const uint32_t stepY = std::max<uint32_t>(1, now.h / 6);
  switch (command) {
    case 'l': next.x = now.x > stepX ? now.x - stepX : 0; break;
    case 'r': next.x = std::min(z.width - now.w, now.x + stepX); break;
    case 'u': next.y = now.y > stepY ? now.y - stepY : 0; break;
    case 'd': next.y = std::min(z.height - now.h, now.y + stepY); break;
    default: break;
  }
  return next.x != now.x || next.y != now.y;
}

void PhotoCommand(Session& ss, char command) {
  Region next;
  if (!NextPhotoView(ss.photo, ss.gif.cols, ss.gif.rows, command, next)) {
    if (command == 'z') ss.screen.notice = "zoomed in as far as it goes";
    if (command != 'z' && command != 'Z')
      ss.screen.notice = ss.photo.view.w == 0 ? kEdge : "at the picture's edge";
    Draw(ss);
    return;
  }
  ss.photo.view = next;
  if (!StartRefit(ss, ss.player.boxCols, ss.player.boxRows, next)) {
    ss.screen.notice = "cannot fit the picture to this size";
    Draw(ss);
  }
}

void OnKey(Session& ss, int key) {
  if (ss.child.quitting) return;
  if (ss.screen.help) {
    ss.screen.help = false;
    Draw(ss);
    return;
  }
  const KeyMeaning m = MeaningOf(key);
  switch (m.action) {
    case KeyAction::kQuit: Quit(ss); return;
    case KeyAction::kHelp:
      ss.screen.help = true;
      Draw(ss);
      return;
    case KeyAction::kCommand:
      if (ss.photo.width > 0 && std::strchr("zZlrud", m.command) != nullptr) {
        PhotoCommand(ss, m.command);
        return;
      }
      if (ss.child.queue.size() < kMostPending) ss.child.queue.push_back({m.command, true});
      return;
    case KeyAction::kPause:
      if (ss.player.frames < 2) return;
      ss.player.paused = !ss.player.paused;
      ss.player.step = false;
      Draw(ss);
      return;
    case KeyAction::kStep:
      if (ss.player.paused) ss.player.step = true;
      return;
    case KeyAction::kNone: return;  // any other key is ignored
  }
}

// A new size of the terminal: the picture is fitted to it anew (in the worker) and a new
// pictyr shows it whole in the same mode. Unchanged: drawn again (the screen may have been
// overwritten).
void Resize(Session& ss) {
  int cols = 0, rows = 0;
  ReadSize(ss.term, cols, rows);
  if (cols == ss.term.cols && rows == ss.term.rows) {
    Draw(ss);
    return;
  }
  ss.term.cols = cols;
  ss.term.rows = rows;
  if (ss.child.quitting) return;
  ss.photo.view = Region{};  // a new size starts from the whole picture
  Draw(ss);                  // the old frame cut to the new screen until the new one comes
  if (!StartRefit(ss, cols > 1 ? cols - 1 : 1, rows > 1 ? rows - 1 : 1)) {
    ss.screen.notice = "cannot fit the picture to this size";
    Draw(ss);
  }
}

// The fitted picture has come: a new pictyr for it, in the view of the old one (or the
// first). Without one, the session ends.
void Refitted(Session& ss) {
  FittedGif next;
  if (!TakeRefit(ss, next)) {
    ss.photo.view = ss.photo.shown;  // the next zoom or pan goes from the view on the screen
    Draw(ss);
    return;
  }
  ss.photo.shown = ss.photo.view;
  const ViewState was = ss.child.view;  // the start's view before the first pictyr
  EndChild(ss.child);
  ss.gif = next;
  ss.photo.width = next.photoWidth;
  ss.photo.height = next.photoHeight;
  ss.path.clear();  // a new size starts from the whole picture
  ss.views.clear();
  if (!StartChild(ss.child, ss.setup->pictyr, ss.gif.name, ss.gif.cols, ss.gif.rows, ss.failure)) {
    Quit(ss);
    return;
  }
  QueueReplay(ss.child, was);
  if (next.frames > 1 && ss.setup->animate && !StartPlayer(ss, next.frames))
    ss.screen.notice = "cannot start the animation";
}

// Ctrl-Z: the terminal as it was, then the stop. The continue comes as a SIGCONT of its
// own, which brings back the session's modes and the screen.
void Suspend(Session& ss) {
  Leave(ss);
  SetHandler(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  SetHandler(SIGTSTP, OnSignal);  // only a followed SIGTSTP comes here
}

// A frame pictyr drew for a command: the notice for a command that could do nothing, then
// the screen.
void TakeFrame(Session& ss, const Reply& r) {
  if (ss.player.drawing) {  // a new frame's pictyr brought to the view: the notice stays
    ss.screen.frame = r.rows;
    if (!r.command.shown) return;
    ss.player.drawing = false;
    if (ss.child.queue.empty()) Draw(ss);
    return;
  }
  if (r.command.shown) Record(ss, r);
  const char c = r.command.command;
  const PictyrChild& p = ss.child;
  const ViewState& now = p.view;
  // Where pictyr has not named the image's size, a view that moved nothing draws the same.
  const bool known = SizeKnown(p);
  ss.screen.notice.clear();
  if (r.command.shown) {  // what the fit of this picture said, once
    ss.screen.notice = ss.fitSaid;
    ss.fitSaid.clear();
  }
  if (std::strchr("lrud", c) != nullptr) {
    const bool moved =
        known ? now.ix != r.before.ix || now.iy != r.before.iy : r.rows != ss.screen.frame;
    if (!moved) {
      ViewState in = now;
      int zoom = 0;
      Follow(in, zoom, p.bounds, known, 'z');
      const bool room = known ? in.dx != now.dx || in.dy != now.dy : true;
      ss.screen.notice = room ? kEdge : "at the picture's edge";
    }
  } else if (c == 'z') {
    const bool moved = known ? p.zoom != r.zoomBefore : r.rows != ss.screen.frame;
    if (!moved) ss.screen.notice = "zoomed in as far as it goes";
  } else if (c == 'c') {
    ss.screen.notice = "copy appended to the file pictyrs";
  } else if (c >= '1' && c <= '4' && now.f == 1) {
    ss.screen.notice = "the colour mix is for fuzzy mode (F)";
  }
  ss.screen.frame = r.rows;
  // Frames of keys typed ahead, and of a replay but its last, are not shown.
  if (r.command.shown && p.queue.empty()) Draw(ss);
}

}  // namespace

int RunSession(const SessionSetup& s) {
  Session ss;
  ss.setup = &s;
  ss.screen.verbose = s.verbose;
  Handlers h;
  if (!InstallHandlers(h)) {
    std::fprintf(stderr, "pictyr-fit: cannot make a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  OpenTerminal(ss.term, s.keys, s.screen);
  // A transcript stays on the screen it was written on.
  if (s.verbose) ss.term.caps.enter = ss.term.caps.leave = "";
  // Named before a worker writes it, so that every way out removes it.
  if (!s.gifName.empty()) SetGifName(s.gifName);
  EnterTerminal(ss.term);
  ss.child.view = StartView();  // the first frame: the whole picture, pictyr's v
  const int cols = ss.term.cols, rows = ss.term.rows;
  int status = 1;
  if (StartRefit(ss, cols > 1 ? cols - 1 : 1, rows > 1 ? rows - 1 : 1)) {
    for (;;) {
      // Nothing runs once the first fit has failed, or a key has ended it.
      if (ss.child.pid < 0 && ss.refit.pid < 0) break;
      if (ss.term.away && OwnsTerminal(ss.term)) {  // back in the foreground without a continue
        EnterTerminal(ss.term);
        Resize(ss);
      }
      pollfd fds[7] = {
          {h.pipe[0], POLLIN, 0},       {ss.child.from, POLLIN, 0},   {-1, POLLIN, 0},
          {ss.refit.result, POLLIN, 0}, {ss.refit.errors, POLLIN, 0}, {ss.player.tell, POLLIN, 0},
          {ss.player.errors, POLLIN, 0}};
      if (!ss.child.quitting && !ss.term.away) fds[2].fd = s.keys;
      int timeout = ss.term.away ? kAwayCheckMs : -1;
      if (ss.keys.escapeWaits) timeout = MsUntil(ss.keys.escapeAt);
      const int frameIn = ss.term.away ? -1 : MsUntilFrame(ss.player);
      if (frameIn >= 0 && (timeout < 0 || frameIn < timeout)) timeout = frameIn;
      const int n = poll(fds, 7, timeout);
      if (n < 0 && errno != EINTR) break;
      if (ss.keys.escapeWaits && MsUntil(ss.keys.escapeAt) == 0) {
        for (const int key : TakeKeys(ss.keys, true)) OnKey(ss, key);
      }
      if (n > 0 && (fds[0].revents & POLLIN)) {
        unsigned char sigs[64];
        const ssize_t got = read(h.pipe[0], sigs, sizeof sigs);
        bool stop = false, cont = false, winch = false;
        for (ssize_t i = 0; i < got; ++i) {
          stop = stop || sigs[i] == SIGTSTP;
          cont = cont || sigs[i] == SIGCONT;
          winch = winch || sigs[i] == SIGWINCH;
        }
        if (stop) {
          Suspend(ss);
        } else {
          if (cont) EnterTerminal(ss.term);
          if (cont || winch) Resize(ss);
        }
      }
      if (n > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        std::vector<Reply> frames;
        std::string transcript;
        const bool more = ReadChild(ss.child, frames, transcript);
        if (s.verbose) WriteAll(s.screen, transcript);
        for (const Reply& r : frames) TakeFrame(ss, r);
        if (!more) break;
      }
      if (n > 0 && !ss.child.quitting && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[256];
        const ssize_t got = read(s.keys, buf, sizeof buf);
        if (got > 0) {
          ss.keys.bytes.append(buf, static_cast<size_t>(got));
          for (const int key : TakeKeys(ss.keys, false)) OnKey(ss, key);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          Quit(ss);  // the terminal has gone
        }
      }
      const short ended = POLLIN | POLLHUP | POLLERR;
      if (n > 0 && ss.refit.pid > 0) {
        if (fds[3].fd >= 0 && (fds[3].revents & ended))
          ReadRefit(ss.refit.result, ss.refit.resultBytes);
        if (fds[4].fd >= 0 && (fds[4].revents & ended))
          ReadRefit(ss.refit.errors, ss.refit.errorBytes);
        if (ss.refit.result < 0 && ss.refit.errors < 0) Refitted(ss);
      }
      if (n > 0 && ss.player.pid > 0) {
        Player& p = ss.player;
        if (fds[5].fd >= 0 && (fds[5].revents & ended) && ReadRefit(p.tell, p.bytes))
          p.asked = false;
        while (TakeFrameBytes(p)) {
        }
        if (fds[6].fd >= 0 && (fds[6].revents & ended)) ReadRefit(p.errors, p.errorBytes);
        // Played to its end (the GIF's loop count), or failed: the last frame stays.
        if (p.tell < 0 && p.errors < 0) {
          if (!WaitWorker(p.pid) && !p.errorBytes.empty()) {
            ss.kept += p.errorBytes;
            ss.screen.notice = p.errorBytes.substr(0, p.errorBytes.find('\n'));
            Draw(ss);
          }
          p.pid = -1;
        }
      }
      ShowNextFrame(ss);
      SendNext(ss.child);
    }
    // pictyr has ended: by the end of its input, or on its own (a failed capture).
    CancelRefit(ss.refit);
    CancelPlayer(ss.player);
    if (ss.child.pid > 0) {
      status = FinishChild(ss.child);
      if (status == 127 && !ss.child.started && ss.failure.empty())
        ss.failure = "pictyr-fit: cannot run " + s.pictyr + "\n";
    } else {
      status = ss.child.quitting ? 0 : 1;  // quit before the first frame, or no picture
    }
  } else {
    ss.failure = std::string("pictyr-fit: cannot start a process: ") + std::strerror(errno) + "\n";
  }
  Leave(ss);
  // What the fits said, then what pictyr said last (unless it is its usual closing line),
  // now that the screen is the one from before the session.
  std::string last = ss.failure + ss.child.out;
  const size_t endSize = sizeof kEndLine - 1;
  if (!s.verbose && last.size() >= endSize &&
      last.compare(last.size() - endSize, std::string::npos, kEndLine) == 0)
    last.resize(last.size() - endSize);
  if (!s.verbose) {
    while (!last.empty() && last[0] == '\n') last.erase(0, 1);
  }
  WriteAfter(ss.term, ss.kept + last);
  RestoreHandlers(h);
  return status;
}

}  // namespace fit
