// pictyr-fit's interactive session: pictyr runs as a child on pipes, each key is one of its
// commands at once, and every frame it draws replaces the last under one status line.
#include "fit/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace fit {
namespace {

// pictyr's prompt ends every reply: it flushes its output before each read of a command.
constexpr char kPrompt[] =
    "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";
constexpr char kEnd[] = "End of GIF session\n";
constexpr char kRamp[] = ".,:;=+itIYVXRBMW";
constexpr char kCommands[] = "vfFzZlrudi1234c";
constexpr char kKeyHelp[] = "h: keys, q: quit";
constexpr char kEdge[] = "at the picture's edge, zoom in to make room";

// The keys that arrive with no byte of their own.
constexpr int kEscape = 0x1b;
constexpr int kUp = 0x100, kDown = 0x101, kRight = 0x102, kLeft = 0x103;

// An Esc alone is told from the start of an arrow's sequence by the time after it.
constexpr int kEscapeWaitMs = 50;
// Keys typed ahead of pictyr beyond this are dropped, so that a held key stops soon.
constexpr size_t kMostPending = 16;
constexpr int kAwayCheckMs = 250;

const char* const kKeyTable[] = {
    "pictyr-fit keys",
    "",
    "  v              view again (fuzzy mode: the default mix)",
    "  f              focus: every pixel of a cell, brightness stretched",
    "  F              fuzzy but fast: one pixel a cell",
    "  + or z         zoom in on the centre",
    "  - or Z         zoom out to the whole picture",
    "  arrow keys     pan (also l r u d)",
    "  i              inverse ramp on or off",
    "  1 2 3 4        colour mix (fuzzy mode): default, red, green, blue blocked",
    "  c              append a copy of the screen to the file pictyrs",
    "  h or ?         this table",
    "  q, Esc, Ctrl-D quit",
    "  Ctrl-C         quit pictyr-fit",
    "  Ctrl-Z         suspend (fg resumes)",
};

// The write end of the pipe that signal handlers write their signal's number to. A handler
// reaches nothing but globals, so this one descriptor is one.
int gSignalPipe = -1;

extern "C" void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  ssize_t n = write(gSignalPipe, &b, 1);  // full pipe: the signal is already pending there
  (void)n;
  errno = saved;
}

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};
constexpr int kCaughtCount = static_cast<int>(sizeof kCaught / sizeof kCaught[0]);

// pictyr's view as it applies each command, followed here for the status line and to tell
// a pan or zoom that moved nothing. Sizes are far below the 16-bit range here (frames of
// at most a thousand cells, cells of at most 8 by 16 pixels), so pictyr's 16-bit sums and
// comparisons are the plain ones.
struct ViewMirror {
  int f = 0;        // 1: focus mode
  int inverse = 0;  // 1: inverse ramp
  int cc = 1;       // colour mix 1 to 4
  int dx = 8, dy = 16;
  int ix = 0, iy = 0;
  int zoom = 0;               // zoom steps that changed the cells since the whole view
  int width = 0, height = 0;  // the image's size; 0 until pictyr has named it
  int gx = 0, gy = 0;         // the frame's size in cells
};

bool SizeKnown(const ViewMirror& m) { return m.width > 0 && m.height > 0 && m.gx > 0 && m.gy > 0; }

void CellSizeLimit(ViewMirror& m) {
  if (!SizeKnown(m)) return;
  if (m.width / m.gx < m.dx) m.dx = m.width / m.gx < 1 ? 1 : m.width / m.gx;
  if (m.height / m.gy < m.dy) m.dy = m.height / m.gy < 1 ? 1 : m.height / m.gy;
}

void ApplyCommand(ViewMirror& m, char c) {
  const int W = m.dx * m.gx;
  const int H = m.dy * m.gy;
  const int dx = m.dx, dy = m.dy;
  switch (c) {
    case 'v': m.cc = 1; break;
    case 'f': m.f = 1; break;
    case 'F': m.f = 0; break;
    case 'i': m.inverse = m.inverse == 1 ? 0 : 1; break;
    case '1':
    case '2':
    case '3':
    case '4': m.cc = c - '0'; break;
    case 'u':
      if (m.iy >= H / 6) m.iy -= H / 6;
      break;
    case 'd':
      if (H + m.iy + 2 * m.dy < m.height) m.iy += H / 6;
      break;
    case 'r':
      if (W + m.ix + 2 * m.dx < m.width) m.ix += W / 6;
      break;
    case 'l':
      if (m.ix >= W / 6) m.ix -= W / 6;
      break;
    case 'z':
      m.dx -= 1;
      m.dy -= 2;
      if (m.dx < 1)
        m.dx = 1;
      else
        m.ix += m.dx * m.gx / 8;
      if (m.dy < 2)
        m.dy = 2;
      else
        m.iy += m.dy * m.gy / 8;
      break;
    case 'Z':
      m.dx = 8;
      m.dy = 16;
      m.ix = 0;
      m.iy = 0;
      m.zoom = 0;
      break;
    default: break;
  }
  CellSizeLimit(m);
  if (c == 'z' && (m.dx != dx || m.dy != dy)) ++m.zoom;
  // A command that resets focus mode's range is followed by pictyr's automatic view, a v.
  if (c == 'f' || (m.f == 1 && std::strchr("udzZrl", c) != nullptr)) m.cc = 1;
}

// The child pictyr and its two pipes, seen from pictyr-fit's side.
struct Child {
  pid_t pid = -1;
  int to = -1;    // pictyr's standard input
  int from = -1;  // pictyr's standard output
};

// A command waiting for pictyr; replayed commands after a change of size are not shown.
struct Pending {
  char command;
  bool shown;
};

struct Session {
  const SessionSetup* setup = nullptr;
  // The terminal.
  termios saved{};  // the settings to restore on every way out, taken once
  bool haveSaved = false;
  bool raw = false;   // the session's settings are in force
  bool away = false;  // the terminal belongs to another process group (the shell's)
  int cols = 80, rows = 24;
  std::string keys;     // bytes read from the keys not yet taken
  timespec escapeAt{};  // when a lone Esc waiting in keys counts as Esc
  bool escapeWaits = false;
  // pictyr.
  FittedGif gif;
  Child child;
  std::string out;        // pictyr's output not yet taken
  bool started = false;   // its start-up lines and first prompt have come
  bool inFlight = false;  // a command is sent and its reply has not come
  Pending sent{0, false};
  ViewMirror before;  // the view before the command in flight
  ViewMirror view;
  std::deque<Pending> queue;
  bool quitting = false;     // pictyr's input is closed; its end is awaited
  std::string failure;       // why pictyr could not run, shown on the way out
  bool pipeIgnored = false;  // SIGPIPE was ignored before the session
  // The screen.
  std::vector<std::string> frame;  // the rows of the last frame pictyr drew
  std::string notice;              // said in the status line until the next frame
  bool help = false;               // the key table is on the screen
  bool drawn = false;              // something of the session is on the screen
};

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

long MsUntil(const timespec& t) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long ms = (t.tv_sec - now.tv_sec) * 1000 + (t.tv_nsec - now.tv_nsec) / 1000000;
  return ms < 0 ? 0 : ms;
}

// ---- The terminal ----

// pictyr-fit may be stopped and continued in the background, or started there: the
// terminal is then the shell's, with the shell's own settings, and is left alone. SIGTTOU
// is held back meanwhile, so that a change of owner between the test and the change of
// settings cannot stop pictyr-fit in the middle of it.
struct HoldTtou {
  sigset_t was;
  HoldTtou() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &was);
  }
  ~HoldTtou() { sigprocmask(SIG_SETMASK, &was, nullptr); }
};

bool OwnsTerminal(const Session& ss) {
  const pid_t owner = tcgetpgrp(ss.setup->keys);
  return owner < 0 || owner == getpgrp();
}

// The session's settings: keys one at a time and unechoed; Ctrl-C and Ctrl-Z keep their
// signals. Away from the terminal, nothing happens until it is pictyr-fit's again.
void EnterRaw(Session& ss) {
  const HoldTtou hold;
  const int fd = ss.setup->keys;
  ss.away = !OwnsTerminal(ss);
  if (ss.away) return;
  // Taken at the start only: after a stop and a continue the terminal may still be raw.
  if (!ss.haveSaved && tcgetattr(fd, &ss.saved) != 0) return;
  ss.haveSaved = true;
  termios t = ss.saved;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  while (tcsetattr(fd, TCSANOW, &t) != 0) {
    if (errno != EINTR) return;
  }
  ss.raw = true;
}

void ClearStatusLine(Session& ss);

// On the way out and on a stop: the status line cleared (the shell's prompt comes on its
// line, below the frame), then the settings the terminal had.
void LeaveTerminal(Session& ss) {
  const HoldTtou hold;
  if (!OwnsTerminal(ss)) {
    ss.raw = false;
    return;
  }
  ClearStatusLine(ss);
  if (!ss.raw) return;
  while (tcsetattr(ss.setup->keys, TCSANOW, &ss.saved) != 0) {
    if (errno != EINTR) break;
  }
  ss.raw = false;
}

// The terminal's size, from the screen's descriptor, else the keys', else 80 by 24.
void TerminalSize(const Session& ss, int& cols, int& rows) {
  winsize w{};
  if ((ioctl(ss.setup->screen, TIOCGWINSZ, &w) == 0 ||
       ioctl(ss.setup->keys, TIOCGWINSZ, &w) == 0) &&
      w.ws_col > 0 && w.ws_row > 0) {
    cols = w.ws_col;
    rows = w.ws_row;
    return;
  }
  cols = 80;
  rows = 24;
}

// ---- The screen ----

std::string Joined(const std::vector<std::string>& parts, const char* sep) {
  std::string line;
  for (const std::string& p : parts) line += (line.empty() ? "" : sep) + p;
  return line;
}

// The mode, the ramp and the zoom step (or what a key could not do), then the keys for help
// and quit, in the width there is: spaced out, closer, else cut before the keys.
std::string StatusLine(const Session& ss, size_t width) {
  if (ss.help) return "any key: back to the picture";
  std::vector<std::string> parts;
  if (!ss.notice.empty()) {
    parts.push_back(ss.notice);
  } else {
    const ViewMirror& m = ss.view;
    static const char* const kMix[] = {"default mix", "red blocked", "green blocked",
                                       "blue blocked"};
    parts.push_back(m.f == 1 ? "focus" : std::string("fuzzy, ") + kMix[(m.cc - 1) & 3]);
    parts.push_back(m.inverse == 1 ? "inverse ramp" : "normal ramp");
    parts.push_back("zoom " + std::to_string(m.zoom));
  }
  for (const char* sep : {"  |  ", " | ", "|"}) {
    std::vector<std::string> all = parts;
    all.push_back(kKeyHelp);
    const std::string line = Joined(all, sep);
    if (line.size() <= width) return line;
  }
  const std::string keys = std::string(" | ") + kKeyHelp;
  if (width <= keys.size()) return kKeyHelp;
  return Joined(parts, " | ").substr(0, width - keys.size()) + keys;
}

// The frame (or the key table) from the top left, each line cleared to its end, then the
// status line; nothing is wider than the screen less one column, nothing scrolls.
void Draw(Session& ss) {
  if (ss.away) return;  // drawn when the terminal is back
  const size_t width = ss.cols > 1 ? static_cast<size_t>(ss.cols - 1) : 1;
  if (ss.setup->verbose) {  // a transcript: the status line on a line of its own
    WriteAll(ss.setup->screen, "\n" + StatusLine(ss, width) + "\n");
    return;
  }
  const size_t most = ss.rows > 1 ? static_cast<size_t>(ss.rows - 1) : 0;
  std::vector<std::string> table;
  if (ss.help) table.assign(std::begin(kKeyTable), std::end(kKeyTable));
  const std::vector<std::string>& lines = ss.help ? table : ss.frame;
  std::string b = "\033[H";
  for (size_t i = 0; i < lines.size() && i < most; ++i) {
    b.append(lines[i], 0, width);
    b += "\033[K\r\n";
  }
  b.append(StatusLine(ss, width), 0, width);
  b += "\033[K\033[J";
  WriteAll(ss.setup->screen, b);
  ss.drawn = true;
}

void ClearStatusLine(Session& ss) {
  if (ss.drawn && !ss.setup->verbose) WriteAll(ss.setup->screen, "\r\033[K");
}

// ---- pictyr ----

bool StartChild(Session& ss) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    ss.failure = std::string("pictyr-fit: cannot make a pipe: ") + std::strerror(errno) + "\n";
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    ss.failure = std::string("pictyr-fit: cannot make a pipe: ") + std::strerror(errno) + "\n";
    close(in[0]);
    close(in[1]);
    return false;
  }
  // Everything the child uses is made before the fork: after it only async-signal-safe calls.
  const std::string cols = std::to_string(ss.gif.cols), rows = std::to_string(ss.gif.rows);
  const char* argv[] = {ss.setup->pictyr.c_str(), ss.gif.name.c_str(), cols.c_str(), rows.c_str(),
                        nullptr};
  const std::string cannot =
      "pictyr-fit: cannot run " + ss.setup->pictyr + " in " + ss.gif.dir + "\n";
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // pictyr ends with pictyr-fit, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A group of its own: the terminal's Ctrl-C and Ctrl-Z reach pictyr-fit alone.
    setpgid(0, 0);
    signal(SIGPIPE, ss.pipeIgnored ? SIG_IGN : SIG_DFL);  // as pictyr-fit was given it
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (chdir(ss.gif.dir.c_str()) == 0) execv(argv[0], const_cast<char* const*>(argv));
    ssize_t n = write(1, cannot.data(), cannot.size());  // read as pictyr's last words
    (void)n;
    _exit(127);
  }
  const int forkError = errno;
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    ss.failure = std::string("pictyr-fit: cannot start pictyr: ") + std::strerror(forkError) + "\n";
    return false;
  }
  ss.child = Child{pid, in[1], out[0]};
  ss.out.clear();
  ss.started = false;
  ss.inFlight = false;
  ss.view = ViewMirror{};
  ss.view.gx = ss.gif.cols;
  ss.view.gy = ss.gif.rows;
  return true;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

void EndChild(Session& ss) {
  Child& c = ss.child;
  if (c.to >= 0) close(c.to);
  if (c.from >= 0) close(c.from);
  if (c.pid > 0) {
    kill(c.pid, SIGTERM);
    WaitChild(c.pid);
  }
  c = Child{};
}

// The commands that bring a new pictyr to the mode, ramp and colour mix of the view,
// the last of them shown: the whole picture, as after a start.
void QueueReplay(Session& ss, const ViewMirror& m) {
  ss.queue.clear();
  if (m.inverse == 1) ss.queue.push_back({'i', false});
  if (m.f == 1) {
    ss.queue.push_back({'f', false});
    if (m.cc != 1) ss.queue.push_back({static_cast<char>('0' + m.cc), false});
  } else {
    ss.queue.push_back({m.cc != 1 ? static_cast<char>('0' + m.cc) : 'v', false});
  }
  ss.queue.back().shown = true;
}

void SendNext(Session& ss) {
  if (ss.quitting || !ss.started || ss.inFlight || ss.queue.empty()) return;
  ss.sent = ss.queue.front();
  ss.queue.pop_front();
  ss.before = ss.view;
  ApplyCommand(ss.view, ss.sent.command);
  const char c = ss.sent.command;
  while (write(ss.child.to, &c, 1) < 0 && errno == EINTR) {
  }
  // A pictyr that has ended shows up as the end of its output.
  ss.inFlight = true;
}

bool IsFrameRow(const std::string& line) {
  return !line.empty() && std::strspn(line.c_str(), kRamp) == line.size();
}

// The image's size from pictyr's start-up lines: the last "Xpos from L to R, Ypos from T
// to B" names the image the view is on.
void TakeImageSize(ViewMirror& m, const std::string& text) {
  const size_t at = text.rfind("Xpos from ");
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "Xpos from %d to %d, Ypos from %d to %d", &x0, &x1, &y0,
                  &y1) != 4)
    return;
  if (x1 >= x0 && y1 >= y0) {
    m.width = x1 - x0 + 1;
    m.height = y1 - y0 + 1;
  }
  CellSizeLimit(m);  // the limit pictyr applies before its first frame
}

// The text that pictyr printed before a prompt: its start-up lines, or the messages and
// the frame of the command in flight.
void TakeReply(Session& ss, const std::string& reply) {
  if (ss.setup->verbose) WriteAll(ss.setup->screen, reply);
  if (!ss.started) {
    ss.started = true;
    TakeImageSize(ss.view, reply);
    return;
  }
  if (!ss.inFlight) return;
  ss.inFlight = false;
  // The frame is the last run of lines made of ramp characters alone; messages come first.
  std::vector<std::string> lines;
  for (size_t from = 0;;) {
    const size_t nl = reply.find('\n', from);
    lines.push_back(reply.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  size_t first = lines.size();
  while (first > 0 && IsFrameRow(lines[first - 1])) --first;
  std::vector<std::string> rows(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());

  const char c = ss.sent.command;
  const ViewMirror& was = ss.before;
  const ViewMirror& now = ss.view;
  // Where pictyr has not named the image's size, a view that moved nothing draws the same.
  const bool known = SizeKnown(now);
  ss.notice.clear();
  if (std::strchr("lrud", c) != nullptr) {
    const bool moved = known ? now.ix != was.ix || now.iy != was.iy : rows != ss.frame;
    if (!moved) {
      ViewMirror in = now;
      ApplyCommand(in, 'z');
      const bool room = known ? in.dx != now.dx || in.dy != now.dy : true;
      ss.notice = room ? kEdge : "at the picture's edge";
    }
  } else if (c == 'z') {
    const bool moved = known ? now.zoom != was.zoom : rows != ss.frame;
    if (!moved) ss.notice = "zoomed in as far as it goes";
  } else if (c == 'c') {
    ss.notice = "copy appended to the file pictyrs";
  } else if (c >= '1' && c <= '4' && now.f == 1) {
    ss.notice = "the colour mix is for fuzzy mode (F)";
  }
  ss.frame = rows;
  // Frames of keys typed ahead, and of a replay but its last, are not shown.
  if (ss.sent.shown && ss.queue.empty()) Draw(ss);
}

// Takes every reply that pictyr's output holds; false at the end of its output.
bool ReadChild(Session& ss) {
  char buf[1 << 16];
  const ssize_t n = read(ss.child.from, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const size_t searchFrom =
      ss.out.size() >= sizeof kPrompt ? ss.out.size() - (sizeof kPrompt - 1) : 0;
  ss.out.append(buf, static_cast<size_t>(n));
  size_t from = searchFrom;
  for (;;) {
    const size_t at = ss.out.find(kPrompt, from);
    if (at == std::string::npos) break;
    const std::string reply = ss.out.substr(0, at);
    ss.out.erase(0, at + sizeof kPrompt - 1);
    TakeReply(ss, reply);
    from = 0;
  }
  return true;
}

// ---- Keys ----

void Quit(Session& ss) {
  ss.quitting = true;
  ss.queue.clear();
  // The end of its input ends pictyr as q does, once the frame it may be drawing is done.
  if (ss.child.to >= 0) close(ss.child.to);
  ss.child.to = -1;
}

void OnKey(Session& ss, int key) {
  if (ss.quitting) return;
  if (ss.help) {
    ss.help = false;
    Draw(ss);
    return;
  }
  char command = 0;
  switch (key) {
    case 'q':
    case kEscape:
    case 0x04:  // Ctrl-D
    case 0x03:  // Ctrl-C, where the terminal sends it as a key and not as a signal
      Quit(ss);
      return;
    case 'h':
    case '?':
      ss.help = true;
      Draw(ss);
      return;
    case kUp: command = 'u'; break;
    case kDown: command = 'd'; break;
    case kRight: command = 'r'; break;
    case kLeft: command = 'l'; break;
    case '+': command = 'z'; break;
    case '-': command = 'Z'; break;
    default:
      if (key > 0 && key < 0x80 && std::strchr(kCommands, key) != nullptr)
        command = static_cast<char>(key);
      break;
  }
  if (command == 0) return;  // any other key is ignored
  if (ss.queue.size() < kMostPending) ss.queue.push_back({command, true});
}

// Takes the keys read so far. An Esc is a key of its own unless the bytes of an escape
// sequence follow it at once; a sequence cut short waits until escapeAt.
void TakeKeys(Session& ss, bool timedOut) {
  std::string& k = ss.keys;
  while (!k.empty()) {
    const unsigned char c = static_cast<unsigned char>(k[0]);
    if (c != 0x1b) {
      k.erase(0, 1);
      OnKey(ss, c);
      continue;
    }
    if (k.size() == 1) {
      if (!timedOut) break;
      k.erase(0, 1);
      OnKey(ss, kEscape);
      continue;
    }
    if (k[1] == 0x1b) {  // Esc twice: the first is a key
      k.erase(0, 1);
      OnKey(ss, kEscape);
      continue;
    }
    if (k[1] == '[' || k[1] == 'O') {
      // CSI or SS3: parameter and intermediate bytes, then one final byte.
      size_t i = 2;
      while (i < k.size() && k[i] >= 0x20 && k[i] <= 0x3f) ++i;
      if (i == k.size()) {
        if (!timedOut) break;
        k.clear();  // a sequence that never ended: dropped
        continue;
      }
      const char last = k[i];
      k.erase(0, i + 1);
      switch (last) {
        case 'A': OnKey(ss, kUp); break;
        case 'B': OnKey(ss, kDown); break;
        case 'C': OnKey(ss, kRight); break;
        case 'D': OnKey(ss, kLeft); break;
        default: break;  // another function key: ignored
      }
      continue;
    }
    k.erase(0, 2);  // Alt and a key: ignored
  }
  ss.escapeWaits = !k.empty();
  if (ss.escapeWaits) {
    clock_gettime(CLOCK_MONOTONIC, &ss.escapeAt);
    ss.escapeAt.tv_nsec += kEscapeWaitMs * 1000000L;
    if (ss.escapeAt.tv_nsec >= 1000000000L) {
      ss.escapeAt.tv_sec += 1;
      ss.escapeAt.tv_nsec -= 1000000000L;
    }
  }
}

// ---- Signals ----

struct Handlers {
  struct sigaction old[kCaughtCount];
  struct sigaction oldPipe;
  int pipe[2] = {-1, -1};
};

bool InstallHandlers(Handlers& h) {
  if (pipe2(h.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  gSignalPipe = h.pipe[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < kCaughtCount; ++i) {
    sigaction(kCaught[i], nullptr, &h.old[i]);
    // A signal that pictyr-fit's caller ignores (nohup, a job started with &) stays ignored;
    // the size and the continue are always followed.
    const bool follow = kCaught[i] == SIGWINCH || kCaught[i] == SIGCONT;
    if (follow || h.old[i].sa_handler != SIG_IGN) sigaction(kCaught[i], &sa, nullptr);
  }
  // A write to a pictyr that has ended fails with EPIPE instead of ending pictyr-fit.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &h.oldPipe);
  return true;
}

void RestoreHandlers(Handlers& h) {
  for (int i = 0; i < kCaughtCount; ++i) sigaction(kCaught[i], &h.old[i], nullptr);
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

// A new size of the terminal: the picture is fitted to it anew and a new pictyr shows it
// whole in the same mode. Unchanged: drawn again (the screen may have been overwritten).
void Resize(Session& ss) {
  int cols = 0, rows = 0;
  TerminalSize(ss, cols, rows);
  if (cols == ss.cols && rows == ss.rows) {
    Draw(ss);
    return;
  }
  ss.cols = cols;
  ss.rows = rows;
  if (ss.quitting) return;
  Draw(ss);  // the old frame cut to the new screen until the new one comes
  FittedGif next;
  const ViewMirror was = ss.view;
  if (!ss.setup->fit(cols > 1 ? cols - 1 : 1, rows > 1 ? rows - 1 : 1, next)) {
    ss.notice = "cannot fit the picture to this size";
    Draw(ss);
    return;
  }
  EndChild(ss);
  ss.gif = next;
  if (!StartChild(ss)) {
    Quit(ss);
    return;
  }
  QueueReplay(ss, was);
}

// Ctrl-Z: the terminal as it was, then the stop. The continue comes as a SIGCONT of its
// own, which brings back the session's settings and the screen.
void Suspend(Session& ss) {
  LeaveTerminal(ss);
  SetHandler(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  SetHandler(SIGTSTP, OnSignal);  // only a followed SIGTSTP comes here
}

}  // namespace

int RunSession(const SessionSetup& s) {
  Session ss;
  ss.setup = &s;
  Handlers h;
  if (!InstallHandlers(h)) {
    std::fprintf(stderr, "pictyr-fit: cannot make a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  ss.pipeIgnored = h.oldPipe.sa_handler == SIG_IGN;
  TerminalSize(ss, ss.cols, ss.rows);
  if (!s.fit(ss.cols > 1 ? ss.cols - 1 : 1, ss.rows > 1 ? ss.rows - 1 : 1, ss.gif)) {
    RestoreHandlers(h);
    return 1;
  }
  EnterRaw(ss);
  int status = 1;
  if (StartChild(ss)) {
    QueueReplay(ss, ViewMirror{});  // the first frame: the whole picture, pictyr's v
    for (;;) {
      if (ss.away && OwnsTerminal(ss)) {  // back in the foreground without a continue
        EnterRaw(ss);
        Resize(ss);
      }
      pollfd fds[3] = {{h.pipe[0], POLLIN, 0}, {ss.child.from, POLLIN, 0}, {-1, POLLIN, 0}};
      if (!ss.quitting && !ss.away) fds[2].fd = s.keys;
      // Away, the terminal's owner is looked at now and then: a foreground job that was
      // running in the background gets no signal.
      int timeout = ss.away ? kAwayCheckMs : -1;
      if (ss.escapeWaits) timeout = static_cast<int>(MsUntil(ss.escapeAt));
      const int n = poll(fds, 3, timeout);
      if (n < 0 && errno != EINTR) break;
      if (ss.escapeWaits && MsUntil(ss.escapeAt) == 0) TakeKeys(ss, true);
      if (n > 0 && (fds[0].revents & POLLIN)) {
        unsigned char sigs[64];
        const ssize_t got = read(h.pipe[0], sigs, sizeof sigs);
        bool stop = false, cont = false, winch = false;
        int end = 0;
        for (ssize_t i = 0; i < got; ++i) {
          const int sig = sigs[i];
          if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT) {
            if (end == 0) end = sig;
          }
          stop = stop || sig == SIGTSTP;
          cont = cont || sig == SIGCONT;
          winch = winch || sig == SIGWINCH;
        }
        if (end != 0) {
          LeaveTerminal(ss);
          EndChild(ss);
          RestoreHandlers(h);
          s.die(end);
          return 128 + end;  // die does not return
        }
        if (stop) {
          Suspend(ss);
        } else {
          if (cont) EnterRaw(ss);
          if (cont || winch) Resize(ss);
        }
      }
      if (n > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (!ReadChild(ss)) break;
      }
      if (n > 0 && !ss.quitting && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[256];
        const ssize_t got = read(s.keys, buf, sizeof buf);
        if (got > 0) {
          ss.keys.append(buf, static_cast<size_t>(got));
          TakeKeys(ss, false);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          Quit(ss);  // the terminal has gone
        }
      }
      SendNext(ss);
    }
    // pictyr has ended: by the end of its input, or on its own (a failed capture).
    close(ss.child.from);
    if (ss.child.to >= 0) close(ss.child.to);
    status = WaitChild(ss.child.pid);
    ss.child = Child{};
  }
  LeaveTerminal(ss);
  // What pictyr said last, unless it is its usual closing line, stays below the frame.
  std::string last = ss.failure + ss.out;
  if (!s.verbose && last.size() >= sizeof kEnd - 1 &&
      last.compare(last.size() - (sizeof kEnd - 1), std::string::npos, kEnd) == 0)
    last.resize(last.size() - (sizeof kEnd - 1));
  if (!s.verbose) {
    while (!last.empty() && last[0] == '\n') last.erase(0, 1);
  }
  {
    const HoldTtou hold;
    WriteAll(s.screen, last);
  }
  RestoreHandlers(h);
  return status;
}

}  // namespace fit
