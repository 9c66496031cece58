// The session's pictyr: its pipes, one command in flight at a time, and its replies split at
// its prompt into messages and the frame's rows.
#include "fit/pictyr_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fit/run.h"
#include "viewer/words.h"

namespace fit {
namespace {

bool IsFrameRow(const std::string& line) {
  return !line.empty() && std::strspn(line.c_str(), kRamp) == line.size();
}

// The image's size from pictyr's start-up lines: the last "Xpos from L to R, Ypos from T
// to B" names the image the view is on.
void TakeImageSize(PictyrChild& c, const std::string& text) {
  const size_t at = text.rfind("Xpos from ");
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "Xpos from %d to %d, Ypos from %d to %d", &x0, &x1, &y0,
                  &y1) != 4)
    return;
  if (x1 >= x0 && y1 >= y0 && x1 - x0 < 65536 && y1 - y0 < 65536) {
    c.bounds.width = static_cast<uint16_t>(x1 - x0 + 1);
    c.bounds.height = static_cast<uint16_t>(y1 - y0 + 1);
    c.view = CellSizeLimit(c.view, c.bounds);  // the limit pictyr applies before its first frame
  }
}

// The frame is the last run of lines made of ramp characters alone; messages come first.
std::vector<std::string> FrameRows(const std::string& reply) {
  std::vector<std::string> lines;
  for (size_t from = 0;;) {
    const size_t nl = reply.find('\n', from);
    lines.push_back(reply.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  size_t first = lines.size();
  while (first > 0 && IsFrameRow(lines[first - 1])) --first;
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}

}  // namespace

bool StartChild(PictyrChild& c, const std::string& pictyr, const std::string& name, int cols,
                int rows, std::string& failure) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    failure = std::string("pictyr-fit: cannot make a pipe: ") + std::strerror(errno) + "\n";
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    failure = std::string("pictyr-fit: cannot make a pipe: ") + std::strerror(errno) + "\n";
    close(in[0]);
    close(in[1]);
    return false;
  }
  const pid_t pid = StartPictyr(pictyr, {name, std::to_string(cols), std::to_string(rows)}, in[0],
                                out[1], true, true);
  const int error = errno;
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    failure = std::string("pictyr-fit: cannot start pictyr: ") + std::strerror(error) + "\n";
    return false;
  }
  c = PictyrChild{};
  c.pid = pid;
  c.to = in[1];
  c.from = out[0];
  c.view = StartView();
  c.bounds = ViewBounds{cols, rows, 0, 0};
  return true;
}

void EndChild(PictyrChild& c) {
  if (c.to >= 0) close(c.to);
  if (c.from >= 0) close(c.from);
  if (c.pid > 0) EndPictyr(c.pid);
  c.to = c.from = -1;
  c.pid = -1;
}

void CloseInput(PictyrChild& c) {
  c.quitting = true;
  c.queue.clear();
  if (c.to >= 0) close(c.to);
  c.to = -1;
}

int FinishChild(PictyrChild& c) {
  if (c.from >= 0) close(c.from);
  if (c.to >= 0) close(c.to);
  c.to = c.from = -1;
  const int status = c.pid > 0 ? WaitPictyr(c.pid) : 1;
  c.pid = -1;
  return status;
}

bool SizeKnown(const PictyrChild& c) {
  return c.bounds.width > 0 && c.bounds.height > 0 && c.bounds.gx > 0 && c.bounds.gy > 0;
}

void Follow(ViewState& view, int& zoom, const ViewBounds& b, bool known, char command) {
  const ViewState was = view;
  view = NextView(view, command, b);
  if (known) view = CellSizeLimit(view, b);
  if (command == 'z' && (view.dx != was.dx || view.dy != was.dy)) ++zoom;
  if (command == 'Z') zoom = 0;
  // After a silent pass pictyr draws the automatic view, a v of its own.
  if (view.adj == 1 && view.f == 1) {
    view = NextView(view, 'v', b);
    view.adj = 0;
  }
}

void QueueReplay(PictyrChild& c, const ViewState& was, const std::string& path) {
  c.queue.clear();
  for (const char command : path) c.queue.push_back({command, false});
  if (was.inverse == 1) c.queue.push_back({'i', false});
  // The mix before focus: a mix key in focus mode is refused with a notice.
  if (was.cc != 1) c.queue.push_back({static_cast<char>('0' + was.cc), false});
  if (was.f == 1) c.queue.push_back({'f', false});
  if (was.f != 1 && was.cc == 1) c.queue.push_back({'v', false});
  c.queue.back().shown = true;
}

void SendNext(PictyrChild& c) {
  if (c.quitting || !c.started || c.inFlight || c.queue.empty()) return;
  c.sent = c.queue.front();
  c.queue.pop_front();
  c.before = c.view;
  c.zoomBefore = c.zoom;
  Follow(c.view, c.zoom, c.bounds, SizeKnown(c), c.sent.command);
  const char command = c.sent.command;
  // A pictyr that has ended shows up as the end of its output.
  while (write(c.to, &command, 1) < 0 && errno == EINTR) {
  }
  c.inFlight = true;
}

bool ReadChild(PictyrChild& c, std::vector<Reply>& frames, std::string& transcript) {
  char buf[1 << 16];
  const ssize_t n = read(c.from, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const size_t promptSize = sizeof kPrompt - 1;
  size_t from = c.out.size() >= promptSize ? c.out.size() - promptSize : 0;
  c.out.append(buf, static_cast<size_t>(n));
  for (;;) {
    const size_t at = c.out.find(kPrompt, from);
    if (at == std::string::npos) break;
    const std::string reply = c.out.substr(0, at);
    c.out.erase(0, at + promptSize);
    from = 0;
    transcript += reply;
    if (!c.started) {
      c.started = true;
      TakeImageSize(c, reply);
    } else if (c.inFlight) {
      c.inFlight = false;
      frames.push_back(Reply{c.sent, FrameRows(reply), c.before, c.zoomBefore});
    }
  }
  return true;
}

}  // namespace fit
