// pictyr used interactively: in a real terminal, run under tmux in a detached session
// of a fixed size on a private socket, with commands typed by send-keys and the screen
// read by capture-pane (the prompt before any key, one frame per command, the closing
// line); and through pipes, where standard output is fully buffered, so that only the
// flush before each read puts the prompt in front of the user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/runbinary.h"
#include "tests/viewer_model.h"

namespace {

using viewermodel::Expect;
using viewermodel::Focus;
using viewermodel::Fuzzy;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command through the test runner (its own process group, a timeout);
// returns its standard output and error, and its exit status through `status`.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  testsupport::RunLimits limits;
  limits.timeout = std::chrono::milliseconds(10000);
  const testsupport::RunResult r =
      testsupport::RunProgram({"/bin/sh", "-c", cmd + " 2>&1"}, "", ".", limits);
  if (status) *status = r.status;
  return r.out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A tmux server of our own, on a socket in the test's directory, killed when the test
// ends, whether it passed or not. (The server runs outside the test's process groups;
// the session's program is bounded in time and its shell ends once the test program has
// gone, so that even a test program killed at its timeout leaves the server to end by
// itself within seconds.)
struct Tmux {
  std::string tmux;
  ~Tmux() { Shell(tmux + " kill-server"); }

  // The whole pane, scrolled-off lines included, trailing blanks trimmed.
  std::string Screen() {
    std::string text;
    for (const std::string& line : Lines(Shell(tmux + " capture-pane -p -J -S - -t viewer"))) {
      const size_t end = line.find_last_not_of(' ');
      text += (end == std::string::npos ? "" : line.substr(0, end + 1)) + "\n";
    }
    return text;
  }
  void Keys(const std::string& keys) { Shell(tmux + " send-keys -t viewer " + keys); }

  // Polls the screen until `ready` holds, or gives up after a few seconds.
  bool WaitFor(const std::function<bool(const std::string&)>& ready, std::string& screen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      screen = Screen();
      if (ready(screen)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// The screen lines between the line `after` (the prompt with the echoed command) and
// the next prompt line: what one command put on the screen.
std::vector<std::string> LinesAfter(const std::string& screen, const std::string& after) {
  const std::vector<std::string> lines = Lines(screen);
  std::vector<std::string> block;
  size_t i = 0;
  while (i < lines.size() && lines[i] != after) ++i;
  for (++i; i < lines.size() && lines[i].rfind("Pictyr20 ", 0) != 0; ++i) block.push_back(lines[i]);
  return block;
}

// A line, then the rows of a frame.
std::vector<std::string> Then(const std::string& first, std::vector<std::string> rows) {
  rows.insert(rows.begin(), first);
  return rows;
}

TEST(Terminal, SessionUnderTmux) {
  int rc = 0;
  Shell("command -v tmux", &rc);
  if (rc != 0) GTEST_SKIP() << "SKIPPED: tmux is not installed (Debian package tmux)";

  // 60 by 32 pixels at 30 by 8 cells: 2 by 4 pixel cells, 8 rows of 30 characters.
  const viewermodel::Pic pic = viewermodel::MakePic(60, 32);
  const testsupport::TempDir temp;
  const std::string& dir = temp.path;
  testsupport::WriteFileBytes(dir + "/pic.gif", viewermodel::GifBytes(pic));
  Expect e(pic);
  e.gx = 30;
  e.gy = 8;
  const std::vector<std::string> fuzzyRows = Lines(e.Frame(Fuzzy(2, 4, 0, 0)).substr(1));
  e.Reset();
  e.Frame(Focus(2, 4, 0, 0), true);
  const std::vector<std::string> focusRows = Lines(e.Frame(Focus(2, 4, 0, 0)).substr(1));
  // u at the top resets the range over the same view: the same focus rows again.
  ASSERT_EQ(fuzzyRows.size(), 8u);

  Tmux t;
  t.tmux = "tmux -f /dev/null -S " + Quote(dir + "/tmux.sock");
  const std::string program = "timeout --foreground 60 " + Quote(testsupport::PictyrBinary()) +
                              " pic.gif 30 8; echo \"exit status $?\"; while kill -0 " +
                              std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done";
  Shell(t.tmux + " new-session -d -s viewer -x 120 -y 60 -c " + Quote(dir) + " " + Quote(program),
        &rc);
  ASSERT_EQ(rc, 0) << "tmux did not start";
  const std::string prompt = "Pictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp:";
  std::string screen;

  // The prompt is on the screen before any key is typed: standard output was flushed.
  ASSERT_TRUE(t.WaitFor([&](const std::string& s) { return Count(s, prompt) == 1; }, screen))
      << screen;
  EXPECT_NE(screen.find("Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = 60, Height = 32\n"),
            std::string::npos)
      << screen;

  t.Keys("v Enter");
  ASSERT_TRUE(t.WaitFor([&](const std::string& s) { return Count(s, prompt) == 2; }, screen))
      << screen;
  // The frame's first line break leaves a blank line after the echoed Enter.
  EXPECT_EQ(LinesAfter(screen, prompt + " v"), Then("", fuzzyRows)) << screen;

  // Focus: the message, then exactly one frame (the silent pass shows nothing), then the
  // prompt, without a prompt in between.
  t.Keys("f Enter");
  ASSERT_TRUE(t.WaitFor([&](const std::string& s) { return Count(s, prompt) == 3; }, screen))
      << screen;
  EXPECT_EQ(LinesAfter(screen, prompt + " f"), Then("Adjusting focus...", focusRows)) << screen;

  t.Keys("u Enter");
  ASSERT_TRUE(t.WaitFor([&](const std::string& s) { return Count(s, prompt) == 4; }, screen))
      << screen;
  EXPECT_EQ(LinesAfter(screen, prompt + " u"), Then("Adjusting focus, Moving up...", focusRows))
      << screen;

  t.Keys("q Enter");
  ASSERT_TRUE(t.WaitFor(
      [&](const std::string& s) { return s.find("exit status") != std::string::npos; }, screen))
      << screen;
  EXPECT_NE(screen.find(prompt + " q\nEnd of GIF session\nexit status 0\n"), std::string::npos)
      << screen;
  EXPECT_EQ(Count(screen, prompt), 4u) << screen;
}

// A pipe is not a terminal: the C library does not flush standard output by itself when
// standard input is read, so the prompt arrives only if the viewer flushes it.
TEST(Terminal, PromptReachesAPipeBeforeAnyInput) {
  const viewermodel::Pic pic = viewermodel::MakePic(40, 30);
  const testsupport::TempDir temp;
  const std::string& dir = temp.path;
  testsupport::WriteFileBytes(dir + "/pic.gif", viewermodel::GifBytes(pic));
  Expect e(pic);
  e.Prompt();
  const std::string first = e.out;
  e.Draw(Fuzzy(1, 1, 0, 0));
  e.Prompt();
  const std::string second = e.out;
  e.End();

  testsupport::Child child;
  testsupport::Start(child, {testsupport::PictyrBinary(), "pic.gif"}, dir);
  const auto wait = std::chrono::milliseconds(10000);
  testsupport::ReadUntil(child, first.size(), wait);
  EXPECT_TRUE(testsupport::SameText(child.output, first))
      << "the prompt must arrive while the viewer waits";
  testsupport::Send(child, "v\n");
  testsupport::ReadUntil(child, second.size(), wait);
  EXPECT_TRUE(testsupport::SameText(child.output, second))
      << "the frame and the next prompt must arrive before the next read";
  // End of input ends the viewer.
  const testsupport::RunResult r = testsupport::Finish(child);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testsupport::SameText(r.out, e.out));
}

}  // namespace
