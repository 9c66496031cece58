// The three ways a picture is shown: printed (one frame's rows), piped (pictyr's commands
// in, its output out) or in a terminal session.
#include "fit/showing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fit/copy.h"
#include "fit/run.h"
#include "fit/session.h"

namespace fit {

namespace {

// The frame's rows from pictyr's output. Max mode: header lines, a blank line, the rows
// each after a line break, then "End of GIF session" right after the last row. With
// commands: the frame of the last command, between the last two prompts, gy rows of gx
// (or, for a file pictyr shows as it is, whatever rows it drew: it keeps to the picture).
bool FrameRows(const std::string& output, Frame f, bool maxMode, bool exact, std::string& rows) {
  std::string text = output;
  const std::string prompt = std::string("\n") + kPrompt;
  const std::string end = "End of GIF session";
  if (maxMode) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
      return false;
    }
    text.resize(text.size() - end.size());
  } else {
    const size_t last = text.rfind(prompt);
    if (last == std::string::npos || last == 0) return false;
    const size_t before = text.rfind(prompt, last - 1);
    if (before == std::string::npos) return false;
    text = text.substr(before + prompt.size(), last - before - prompt.size());
    if (!exact) {
      // The command's message, if any, then a line break before each row.
      const size_t first = text.find('\n');
      if (first == std::string::npos || first + 1 == text.size()) return false;
      rows = text.substr(first + 1) + "\n";
      return true;
    }
  }
  // The last gy lines, each gx long, after a line break.
  size_t at = text.size();
  std::vector<std::string> lines;
  for (int i = 0; i < f.gy; ++i) {
    const size_t br = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    if (br == std::string::npos) return false;
    lines.push_back(text.substr(br + 1, at - br - 1));
    if (lines.back().size() != static_cast<size_t>(f.gx)) return false;
    at = br;
  }
  if (maxMode && (at == 0 || text[at - 1] != '\n')) return false;
  rows.clear();
  for (auto l = lines.rbegin(); l != lines.rend(); ++l) rows += *l + "\n";
  return true;
}

// The box a session's frame fits, a size given with -s kept within the terminal.
Box SessionBox(const Options& o, int boxCols, int boxRows) {
  Box box{boxCols < 1 ? 1 : boxCols, boxRows < 1 ? 1 : boxRows};
  if (o.sizeGiven) {
    const Box given = BoxFor(TerminalSize(o), false);
    box = Box{std::min(box.cols, given.cols), std::min(box.rows, given.rows)};
  }
  return box;
}

}  // namespace

int PrintPicture(const Options& o, const Source& src, const std::string& pictyr) {
  const Terminal t = TerminalSize(o);
  // Auto-level is pictyr's focus mode, which averages full cells.
  const bool cells = o.autolevel;
  Made made;
  if (!MakeGifFor(src, BoxFor(t, true), !cells, o.background, made, o.frame)) return 1;
  const Frame f = made.frame;
  std::vector<std::string> args{src.base};
  std::string commands;
  const bool maxMode = !o.inverse && !o.autolevel && !made.asItIs;
  if (maxMode) {
    args.emplace_back("M");
  } else {
    args.push_back(std::to_string(f.gx));
    args.push_back(std::to_string(f.gy));
    commands = std::string(o.autolevel   ? "f\n"
                           : made.asItIs ? "v\n"
                                         : "") +
               (o.inverse ? "i\n" : "");
  }
  std::string output;
  int status = 0;
  if (!RunPictyrCollect(pictyr, args, commands, output, status)) {
    Fail(std::string("cannot run pictyr: ") + std::strerror(errno));
    return 1;
  }
  std::string rows;
  if (status != 0) {
    std::string last = output;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    Fail("pictyr failed (status " + std::to_string(status) + ")" +
         (last.empty() ? "" : ": " + Shown(last)));
    return 1;
  }
  if (made.asItIs && !FrameRows(output, f, maxMode, false, rows)) {
    Fail(src.shown + ": cannot read this picture: " + made.why);
    return 1;
  }
  if (made.asItIs) SayAsItIs(src, made);
  if (!made.asItIs && !FrameRows(output, f, maxMode, true, rows)) {
    Fail("pictyr printed no frame of " + std::to_string(f.gx) + "x" + std::to_string(f.gy));
    return 1;
  }
  std::fwrite(rows.data(), 1, rows.size(), stdout);
  std::fflush(stdout);
  return 0;
}

// The pipe mode: pictyr's commands from standard input (or the terminal, when standard
// input held the picture), its output straight out.
int PipePicture(const Options& o, const Source& src, const std::string& pictyr, bool fromStdin) {
  Made made;
  if (!MakeGifFor(src, BoxFor(TerminalSize(o), false), false, o.background, made)) return 1;
  if (made.asItIs) SayAsItIs(src, made);
  int in = STDIN_FILENO;
  if (fromStdin) {
    in = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (in < 0) in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  std::fflush(stdout);
  const pid_t pid =
      StartPictyr(pictyr, {src.base, std::to_string(made.frame.gx), std::to_string(made.frame.gy)},
                  in, STDOUT_FILENO, true);
  if (in != STDIN_FILENO) close(in);
  if (pid < 0) {
    Fail(std::string("cannot run pictyr: ") + std::strerror(errno));
    return 1;
  }
  return WaitPictyr(pid);
}

int SessionPicture(const Options& o, const Source& src, const std::string& pictyr, int keys) {
  SessionSetup s;
  s.pictyr = pictyr;
  s.verbose = o.verbose;
  s.keys = keys;
  s.screen = STDOUT_FILENO;
  s.gifName = src.base;
  s.fit = [&](int boxCols, int boxRows, const Region& region, FittedGif& out) {
    Made made;
    if (!MakeGifFor(src, SessionBox(o, boxCols, boxRows), false, o.background, made, 1, region))
      return false;
    if (made.asItIs) SayAsItIs(src, made);
    out = FittedGif{src.base, made.frame.gx, made.frame.gy, made.asItIs ? 1 : FramesOf(src)};
    if (!made.asItIs && out.frames == 1 &&
        (made.photoWidth > made.gifWidth || made.photoHeight > made.gifHeight)) {
      out.photoWidth = made.photoWidth;
      out.photoHeight = made.photoHeight;
    }
    return true;
  };
  s.animate = [&](int boxCols, int boxRows, int first, int ask, int tell) {
    return Animate(src, SessionBox(o, boxCols, boxRows), o.background, first, ask, tell);
  };
  return RunSession(s);
}

}  // namespace fit
