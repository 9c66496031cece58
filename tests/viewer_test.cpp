// The interactive viewer and max mode, end to end through the built binary: exact
// stdout, exit status and capture file for command sessions, each run in a temporary
// directory of its own. Expected frames come from the independent model in
// viewer_model.h, drawn with the view state that each command must leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/runbinary.h"
#include "tests/viewer_model.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunBinary;
using testsupport::RunResult;
using testsupport::WriteFileBytes;
using viewermodel::Expect;
using viewermodel::Focus;
using viewermodel::Fuzzy;
using viewermodel::HelpText;
using viewermodel::MakePic;
using viewermodel::Pic;
using viewermodel::View;

struct Outcome {
  RunResult r;
  std::string dir;
};

// Writes the picture as pic.gif into a fresh directory, lets `setup` prepare the
// directory, and runs pictyr there with the name and the extra arguments.
Outcome RunPic(const Pic& p, const std::vector<std::string>& extra, const std::string& input,
               const std::string& name = "pic.gif",
               const std::function<void(const std::string&)>& setup = nullptr) {
  Outcome run;
  run.dir = testsupport::MakeTempDir();
  WriteFileBytes(run.dir + "/pic.gif", viewermodel::GifBytes(p));
  if (setup) setup(run.dir);
  std::vector<std::string> args = {name};
  args.insert(args.end(), extra.begin(), extra.end());
  run.r = RunBinary(args, input, run.dir);
  return run;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

const Pic& Pic320x200() {
  static const Pic p = MakePic(320, 200);
  return p;
}

// The worked walkthrough of zoom and pan on a 320 by 200 picture at 79 by 24 cells:
// every command's frame must be the one drawn from exactly these dx, dy, ix, iy.
struct Step {
  char cmd;
  const char* message;  // the focus-mode message of the command
  int dx, dy, ix, iy;
};

// clang-format off
const std::vector<Step> kWalk = {
    {'v', "", 4, 8, 0, 0},  // the limit lowers 8 by 16 to 4 by 8
    {'z', "Adjusting focus, Zooming in...", 3, 6, 29, 18},
    {'r', "Adjusting focus, Moving right...", 3, 6, 68, 18},
    {'r', "Adjusting focus, Moving right...", 3, 6, 107, 18},
    {'r', "Adjusting focus, Moving right...", 3, 6, 107, 18},  // 237 + 107 + 6 >= 320
    {'l', "Adjusting focus, Moving left...", 3, 6, 68, 18},
    {'l', "Adjusting focus, Moving left...", 3, 6, 29, 18},
    {'l', "Adjusting focus, Moving left...", 3, 6, 29, 18},  // 29 is below the step 39
    {'d', "Adjusting focus, Moving down...", 3, 6, 29, 42},  // 144 + 18 + 12 < 200
    {'u', "Adjusting focus, Moving up...", 3, 6, 29, 18},
    {'u', "Adjusting focus, Moving up...", 3, 6, 29, 18},  // 18 is below the step 24
    {'Z', "Adjusting focus, Zooming out...", 4, 8, 0, 0},
};
// clang-format on

TEST(ViewerWalkthrough, FuzzyZoomAndPanOn320x200) {
  const Pic& p = Pic320x200();
  Expect e(p);
  std::string input;
  for (const Step& s : kWalk) {
    input += s.cmd;
    input += '\n';
    e.Prompt();
    e.Draw(Fuzzy(s.dx, s.dy, s.ix, s.iy));
  }
  e.Prompt();
  e.End();
  const Outcome run = RunPic(p, {}, input);
  EXPECT_EQ(run.r.status, 0);
  EXPECT_TRUE(testsupport::SameText(run.r.out, e.out));
}

// The same moves in focus mode: each prints its message, even where the view cannot
// move, and shows one frame levelled over its own range, with no prompt in between.
TEST(ViewerWalkthrough, FocusZoomAndPanOn320x200) {
  const Pic& p = Pic320x200();
  Expect e(p);
  std::string input = "f\n";
  e.Prompt();
  e.FocusCommand("Adjusting focus...", Focus(4, 8, 0, 0));
  for (const Step& s : kWalk) {
    if (s.cmd == 'v') continue;
    input += s.cmd;
    e.Prompt();
    e.FocusCommand(s.message, Focus(s.dx, s.dy, s.ix, s.iy));
  }
  e.Prompt();
  e.End();
  const Outcome run = RunPic(p, {}, input);
  EXPECT_EQ(run.r.status, 0);
  EXPECT_TRUE(testsupport::SameText(run.r.out, e.out));
}

// 320 by 500: black pixels in the left half of the 64 top rows and nowhere else, every
// other colour of the map at least mid-grey.
Pic DarkTop() {
  Pic p = MakePic(320, 500);
  for (size_t i = 0; i < p.map.size(); ++i) {
    gifwriter::Colour& c = p.map[i];
    c = i == 1 ? gifwriter::Colour{0, 0, 0}
               : gifwriter::Colour{static_cast<uint8_t>(128 + c.r / 2),
                                   static_cast<uint8_t>(128 + c.g / 2),
                                   static_cast<uint8_t>(128 + c.b / 2)};
  }
  for (uint32_t r = 0; r < p.height; ++r)
    for (uint32_t c = 0; c < p.width; ++c) {
      uint8_t& v = p.idx[size_t{r} * p.width + c];
      if (r < 64 && c < 160)
        v = 1;
      else if (v == 1)
        v = 2;
    }
  return p;
}

// Sessions on small pictures: each case gives the input and builds the expected
// stdout step by step.
struct Session {
  std::string what;
  Pic pic;
  std::vector<std::string> extra;  // arguments after the file name
  std::string input;
  std::function<void(Expect&)> want;  // from the first prompt on
};

// A session that only draws frames: each after a prompt, then the last prompt and the
// end.
std::function<void(Expect&)> Frames(const std::vector<View>& views) {
  return [views](Expect& e) {
    for (const View& v : views) {
      e.Prompt();
      e.Draw(v);
    }
    e.Prompt();
    e.End();
  };
}

std::vector<Session> Sessions() {
  const Pic small = MakePic(40, 30);
  const Pic& big = Pic320x200();
  const View first = Fuzzy(1, 1, 0, 0);  // 40 by 30 at 79 by 24: one-pixel cells
  std::vector<Session> s;
  const auto Inverse = [](View v) {
    v.inverse = 1;
    return v;
  };

  s.push_back({"end of input at the first prompt", small, {}, "", Frames({})});
  s.push_back({"Enter alone is skipped without a new prompt", small, {}, "\n\n\n", Frames({})});
  s.push_back({"Enter lines before and between commands",
               small,
               {},
               "\n\nv\n\n\nv",
               Frames({first, first})});
  s.push_back(
      {"several commands on one line run as successive cycles", big, {}, "viz3\n", [](Expect& e) {
         View v = Fuzzy(4, 8, 0, 0);
         e.Prompt();
         e.Draw(v);
         v.inverse = 1;
         e.Prompt();
         e.Draw(v);
         v.dx = 3, v.dy = 6, v.ix = 29, v.iy = 18;
         e.Prompt();
         e.Draw(v);
         v.cc = 3;
         e.Prompt();
         e.Text("\nGreen Mix Blocked\n");
         e.Draw(v);
         e.Prompt();
         e.End();
       }});
  // Every character outside the command set ends the viewer at once; only the line
  // feed is skipped.
  for (const std::string& quit :
       std::vector<std::string>{"q", "Q", " ", "\r", "\r\n", "A", "V", "X", "0", "5", "\t", "\x1b",
                                "\xff", std::string(1, '\0')}) {
    const std::string label = "quit on byte " + std::to_string(static_cast<unsigned char>(quit[0]));
    s.push_back({label, small, {}, quit + "v\n", Frames({})});
  }
  s.push_back({"q after a frame ends the viewer; later input is not read",
               small,
               {},
               "v\nq\nv\n",
               Frames({first})});
  s.push_back(
      {"f in fuzzy mode: message, one frame, then the prompt", small, {}, "f\n", [](Expect& e) {
         e.Prompt();
         e.FocusCommand("Adjusting focus...", Focus(1, 1, 0, 0));
         e.Prompt();
         e.End();
       }});
  s.push_back({"u at the top in focus mode: message, silent pass, same view",
               big,
               {},
               "f\nu\n",
               [](Expect& e) {
                 e.Prompt();
                 e.FocusCommand("Adjusting focus...", Focus(4, 8, 0, 0));
                 e.Prompt();
                 e.FocusCommand("Adjusting focus, Moving up...", Focus(4, 8, 0, 0));
                 e.Prompt();
                 e.End();
               }});
  s.push_back({"v and i in focus mode keep the range of the frames before",
               big,
               {},
               "f\nz\nv\ni\nF\n",
               [](Expect& e) {
                 e.Prompt();
                 e.FocusCommand("Adjusting focus...", Focus(4, 8, 0, 0));
                 View v = Focus(3, 6, 29, 18);
                 e.Prompt();
                 e.FocusCommand("Adjusting focus, Zooming in...", v);
                 e.Prompt();
                 e.Draw(v);
                 v.inverse = 1;
                 e.Prompt();
                 e.Draw(v);
                 v.f = 0;  // F: back to fuzzy, the inverse ramp stays
                 e.Prompt();
                 e.Draw(v);
                 e.Prompt();
                 e.End();
               }});
  s.push_back({"Z in fuzzy mode returns to the start, no message, no silent pass",
               big,
               {},
               "vzZ",
               Frames({Fuzzy(4, 8, 0, 0), Fuzzy(3, 6, 29, 18), Fuzzy(4, 8, 0, 0)})});
  s.push_back({"z as the first command zooms from 8 by 16 before the limit",
               big,
               {},
               "z",
               Frames({Fuzzy(4, 8, 69, 42)})});  // 7 * 79 / 8 and 14 * 24 / 8
  s.push_back({"z down to the smallest cells, then z moves nothing",
               big,
               {},
               "vzzzzz",
               Frames({Fuzzy(4, 8, 0, 0), Fuzzy(3, 6, 29, 18), Fuzzy(2, 4, 48, 30),
                       Fuzzy(1, 2, 57, 36), Fuzzy(1, 2, 57, 36), Fuzzy(1, 2, 57, 36)})});
  s.push_back({"z with dy at 3 sets dy to 2 and leaves iy",
               MakePic(320, 72),
               {},
               "vzz",
               Frames({Fuzzy(4, 3, 0, 0), Fuzzy(3, 2, 29, 0), Fuzzy(2, 2, 48, 0)})});
  s.push_back({"narrow and low: dx and dy 1 after every cycle, nothing moves",
               MakePic(40, 10),
               {},
               "vzrdlZu",
               Frames(std::vector<View>(7, Fuzzy(1, 1, 0, 0)))});  // 11 rows of 41 cells
  s.push_back({"narrow: z keeps dx 1 and ix, zooms dy",
               MakePic(40, 200),
               {},
               "vzr",
               Frames({Fuzzy(1, 8, 0, 0), Fuzzy(1, 6, 0, 18), Fuzzy(1, 6, 0, 18)})});
  s.push_back({"low: z keeps dy 1 and iy, zooms dx",
               MakePic(320, 10),
               {},
               "vzd",
               Frames({Fuzzy(4, 1, 0, 0), Fuzzy(3, 1, 29, 0), Fuzzy(3, 1, 29, 0)})});
  // A forward pan needs the far edge plus two cells strictly inside the image; a
  // backward pan takes a whole step, down to exactly 0.
  s.push_back({"r with the far edge plus two cells exactly at the width",
               MakePic(324, 30),
               {},
               "vr",
               Frames(std::vector<View>(2, Fuzzy(4, 1, 0, 0)))});  // 316 + 0 + 8 is not below 324
  s.push_back(
      {"r one pixel wider moves, l steps back to exactly 0",
       MakePic(325, 30),
       {},
       "vrlr",
       Frames({Fuzzy(4, 1, 0, 0), Fuzzy(4, 1, 52, 0), Fuzzy(4, 1, 0, 0), Fuzzy(4, 1, 52, 0)})});
  s.push_back({"d with the far edge plus two cells exactly at the height",
               MakePic(30, 208),
               {},
               "vd",
               Frames(std::vector<View>(2, Fuzzy(1, 8, 0, 0)))});  // 192 + 0 + 16 is not below 208
  s.push_back(
      {"d one row higher moves, u steps back to exactly 0",
       MakePic(30, 209),
       {},
       "vdud",
       Frames({Fuzzy(1, 8, 0, 0), Fuzzy(1, 8, 0, 32), Fuzzy(1, 8, 0, 0), Fuzzy(1, 8, 0, 32)})});
  s.push_back({"a smaller output size sets the limit and the steps",
               big,
               {"20", "10"},
               "vzr",
               [](Expect& e) {
                 e.gx = 20;
                 e.gy = 10;
                 e.Prompt();
                 e.Draw(Fuzzy(8, 16, 0, 0));  // 320 / 20 and 200 / 10 limit nothing
                 e.Prompt();
                 e.Draw(Fuzzy(7, 14, 17, 17));  // 7 * 20 / 8 and 14 * 10 / 8
                 e.Prompt();
                 e.Draw(Fuzzy(7, 14, 40, 17));  // 140 + 17 + 14 < 320; step 140 / 6
                 e.Prompt();
                 e.End();
               }});
  // Frames of more than 16 KiB leave by direct writes; the messages and prompts before
  // them must still come first.
  s.push_back({"messages and prompts stay in order around large frames",
               big,
               {"300", "100"},
               "2f",
               [](Expect& e) {
                 e.gx = 300;
                 e.gy = 100;
                 View v = Fuzzy(1, 2, 0, 0);  // 320 / 300 and 200 / 100: 100 rows of 300
                 v.cc = 2;
                 e.Prompt();
                 e.Text("\nRed Mix Blocked\n");
                 e.Draw(v);
                 e.Prompt();
                 e.FocusCommand("Adjusting focus...", Focus(1, 2, 0, 0));
                 e.Prompt();
                 e.End();
               }});
  s.push_back(
      {"i twice: back to the normal ramp", small, {}, "ii", Frames({Inverse(first), first})});
  s.push_back({"2 then v: v brings back the default mix", small, {}, "2v", [first](Expect& e) {
                 View v = first;
                 v.cc = 2;
                 e.Prompt();
                 e.Text("\nRed Mix Blocked\n");
                 e.Draw(v);
                 e.Prompt();
                 e.Draw(first);
                 e.Prompt();
                 e.End();
               }});
  s.push_back({"2 then i: the red component stays blocked", small, {}, "2i", [first](Expect& e) {
                 View v = first;
                 v.cc = 2;
                 e.Prompt();
                 e.Text("\nRed Mix Blocked\n");
                 e.Draw(v);
                 v.inverse = 1;
                 e.Prompt();
                 e.Draw(v);
                 e.Prompt();
                 e.End();
               }});
  s.push_back(
      {"3, 4 and 1 print their message and set their mix", small, {}, "341", [first](Expect& e) {
         View v = first;
         v.cc = 3;
         e.Prompt();
         e.Text("\nGreen Mix Blocked\n");
         e.Draw(v);
         v.cc = 4;
         e.Prompt();
         e.Text("\nBlue Mix Blocked\n");
         e.Draw(v);
         e.Prompt();
         e.Text("\nDefault Mix\n");
         e.Draw(first);
         e.Prompt();
         e.End();
       }});
  s.push_back(
      {"the automatic view sets the mix back to the default", small, {}, "2fF", [first](Expect& e) {
         View v = first;
         v.cc = 2;
         e.Prompt();
         e.Text("\nRed Mix Blocked\n");
         e.Draw(v);
         e.Prompt();
         e.FocusCommand("Adjusting focus...", Focus(1, 1, 0, 0));
         e.Prompt();
         e.Draw(first);
         e.Prompt();
         e.End();
       }});
  // At the default size a picture of at least 632 by 384 gets focus cells of 8 by 16:
  // 128 pixels each, the most that the cell limits allow.
  s.push_back({"focus cells of 128 pixels", MakePic(632, 384), {}, "f\n", [](Expect& e) {
                 e.Prompt();
                 e.FocusCommand("Adjusting focus...", Focus(8, 16, 0, 0));
                 e.Prompt();
                 e.End();
               }});
  // The top rows hold the only black pixels: the view that shows them levels from
  // black, the view below them from its own darkest cell, once the pan has reset the
  // range (both ends of it).
  s.push_back({"a pan in focus mode levels the new view over its own range",
               DarkTop(),
               {},
               "f\nd\n",
               [](Expect& e) {
                 e.Prompt();
                 e.FocusCommand("Adjusting focus...", Focus(4, 16, 0, 0));
                 e.Prompt();
                 e.FocusCommand("Adjusting focus, Moving down...", Focus(4, 16, 0, 64));
                 e.Prompt();
                 e.End();
               }});
  // 30000 cells of one pixel from column 38750: the row ends after column 65535, the
  // image's width, which must count as within it.
  s.push_back({"a row of one-pixel cells up to column 65535",
               MakePic(65535, 1),
               {"30000", "1"},
               "vzrrrrrrr",
               [](Expect& e) {
                 e.gx = 30000;
                 e.gy = 1;
                 e.Prompt();
                 e.Draw(Fuzzy(2, 1, 0, 0));  // 65535 / 30000 limits dx; dy 1
                 int ix = 3750;              // z: 1 * 30000 / 8
                 e.Prompt();
                 e.Draw(Fuzzy(1, 1, ix, 0));
                 for (int r = 0; r < 7; ++r) {  // 30000 + ix + 2 < 65535 each time
                   ix += 5000;
                   e.Prompt();
                   e.Draw(Fuzzy(1, 1, ix, 0));
                 }
                 e.Prompt();
                 e.End();
               }});
  s.push_back({"h prints the help text, no frame, then the prompt",
               small,
               {},
               "h\nv\nh",
               [first](Expect& e) {
                 e.Prompt();
                 e.Text(HelpText());
                 e.Prompt();
                 e.Draw(first);
                 e.Prompt();
                 e.Text(HelpText());
                 e.Prompt();
                 e.End();
               }});
  return s;
}

TEST(ViewerSession, ExactStdoutPerCommand) {
  for (const Session& c : Sessions()) {
    SCOPED_TRACE(c.what);
    Expect e(c.pic);
    c.want(e);
    const Outcome run = RunPic(c.pic, c.extra, c.input);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_TRUE(testsupport::SameText(run.r.out, e.out));
    EXPECT_FALSE(Exists(run.dir + "/pictyrs")) << "no capture without c";
  }
}

// Two c commands extend a capture file left by an earlier run: one record each, the
// name exactly as typed, the frame's own bytes, nothing truncated.
TEST(ViewerCapture, TwoRecordsAppendedToAnExistingFile) {
  const Pic& p = Pic320x200();
  const std::string earlier = "an earlier run's record\nwithout a final line break";
  Expect e(p);
  e.name = "./pic.gif";
  e.capt = earlier;
  e.Prompt();
  e.Capture(Fuzzy(4, 8, 0, 0));
  e.Prompt();
  e.Draw(Fuzzy(3, 6, 29, 18));
  e.Prompt();
  e.Capture(Fuzzy(3, 6, 29, 18));
  e.Prompt();
  e.End();
  const Outcome run = RunPic(p, {}, "c\nz\nc\n", "./pic.gif", [&](const std::string& dir) {
    WriteFileBytes(dir + "/pictyrs", earlier);
  });
  EXPECT_EQ(run.r.status, 0);
  EXPECT_TRUE(testsupport::SameText(run.r.out, e.out));
  EXPECT_TRUE(testsupport::SameText(ReadFileBytes(run.dir + "/pictyrs"), e.capt));
}

// A capture in focus mode is a visible frame that uses the range already measured; the
// file is created when missing.
TEST(ViewerCapture, FocusFrameIntoANewFile) {
  const Pic p = MakePic(100, 60);
  Expect e(p);
  e.Prompt();
  e.FocusCommand("Adjusting focus...", Focus(1, 2, 0, 0));
  e.Prompt();
  e.Capture(Focus(1, 2, 0, 0));
  e.Prompt();
  e.End();
  const Outcome run = RunPic(p, {}, "fcq");
  EXPECT_EQ(run.r.status, 0);
  EXPECT_TRUE(testsupport::SameText(run.r.out, e.out));
  EXPECT_TRUE(testsupport::SameText(ReadFileBytes(run.dir + "/pictyrs"), e.capt));
}

// Only a regular file takes the record: anything else is refused at the open, at
// once, before the frame (a FIFO without a reader does not hold the session).
TEST(ViewerCapture, CaptureFileThatCannotTakeARecordIsFatalAtTheOpen) {
  const Pic p = MakePic(40, 30);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> setup;
  };
  int reader = -1;  // the test's own end of the FIFO that has a reader
  const std::vector<Case> cases = {
      {"a directory",
       [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/pictyrs").c_str(), 0755), 0); }},
      {"a device",
       [](const std::string& dir) {
         ASSERT_EQ(symlink("/dev/full", (dir + "/pictyrs").c_str()), 0);
       }},
      {"a FIFO without a reader",
       [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/pictyrs").c_str(), 0600), 0); }},
      {"a FIFO with a reader",
       [&reader](const std::string& dir) {
         ASSERT_EQ(mkfifo((dir + "/pictyrs").c_str(), 0600), 0);
         reader = open((dir + "/pictyrs").c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expect e(p);
    e.Prompt();
    e.Text("\nAppending copy of screen to file pictyrs\nOpen error\n");
    const std::string dir = testsupport::MakeTempDir();
    WriteFileBytes(dir + "/pic.gif", viewermodel::GifBytes(p));
    c.setup(dir);
    testsupport::RunLimits limits;
    limits.timeout = std::chrono::seconds(10);
    const RunResult r = RunBinary({"pic.gif"}, "c\nv\n", dir, limits);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testsupport::SameText(r.out, e.out));
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "nothing reaches the FIFO";
      close(reader);
      reader = -1;
    }
  }
}

// Eight sessions capture 199 by 56 frames (records of 11 KB) into one file at the same
// time: every record lands whole, and each session's records are all there.
TEST(ViewerCapture, ConcurrentSessionsAppendWholeRecords) {
  constexpr int kSessions = 8;
  constexpr int kCaptures = 150;
  const Pic& p = Pic320x200();
  const std::string dir = testsupport::MakeTempDir();
  WriteFileBytes(dir + "/pic.gif", viewermodel::GifBytes(p));
  // The sessions name the file differently ("pic.gif", "./pic.gif", ".//pic.gif", ...),
  // so that each record says whose it is.
  std::vector<std::string> names;
  std::vector<std::string> records;
  std::vector<std::string> screens;
  for (int k = 0; k < kSessions; ++k) {
    names.push_back(k == 0 ? "pic.gif"
                           : "." + std::string(static_cast<size_t>(k), '/') + "pic.gif");
    Expect e(p);
    e.name = names.back();
    e.gx = 199;
    e.gy = 56;
    for (int c = 0; c < kCaptures; ++c) {
      e.Prompt();
      e.Capture(Fuzzy(1, 3, 0, 0));  // 320 / 199 and 200 / 56 limit the cells
    }
    e.Prompt();
    e.End();
    records.push_back(e.capt.substr(0, e.capt.size() / kCaptures));
    screens.push_back(e.out);
  }
  ASSERT_GT(records[0].size(), 11000u);

  std::vector<std::unique_ptr<testsupport::Child>> children;
  for (int k = 0; k < kSessions; ++k) {
    children.push_back(std::make_unique<testsupport::Child>());
    testsupport::Start(*children.back(), {testsupport::PictyrBinary(), names[k], "199", "56"}, dir);
    testsupport::Send(*children.back(), std::string(kCaptures, 'c'));
    testsupport::CloseInput(*children.back());
  }
  // Their output is read in turns, so that none of them waits for long on a full pipe.
  for (bool running = true; running;) {
    running = false;
    for (auto& c : children)
      if (c->out >= 0) {
        testsupport::ReadUntil(*c, SIZE_MAX, std::chrono::milliseconds(1));
        running = true;
      }
  }
  for (int k = 0; k < kSessions; ++k) {
    SCOPED_TRACE(names[k]);
    const RunResult r = testsupport::Finish(*children[k]);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testsupport::SameText(r.out, screens[k]));
  }

  const std::string file = ReadFileBytes(dir + "/pictyrs");
  std::vector<int> count(kSessions, 0);
  size_t at = 0;
  while (at < file.size()) {
    int whose = -1;
    for (int k = 0; k < kSessions && whose < 0; ++k)
      if (file.compare(at, records[k].size(), records[k]) == 0) whose = k;
    ASSERT_GE(whose, 0) << "no whole record at byte " << at << " of " << file.size();
    ++count[static_cast<size_t>(whose)];
    at += records[static_cast<size_t>(whose)].size();
  }
  for (int k = 0; k < kSessions; ++k)
    EXPECT_EQ(count[static_cast<size_t>(k)], kCaptures) << names[k];
}

// Max mode: no prompt and no command read (the c on standard input would create the
// capture file), one frame of id_Height rows of id_Width characters, each from its own
// pixel of the last image, then the end.
TEST(ViewerMaxMode, WholeImageOneCharacterPerPixel) {
  struct Case {
    const char* what;
    Pic pic;
    std::vector<std::string> extra;
  };
  // Every row index 1 then 255 zeros: each row's first eight pixels differ from eight
  // zeros in one byte only, and are no repeat of the eight before.
  Pic lone = MakePic(256, 128);
  for (size_t k = 0; k < lone.idx.size(); ++k) lone.idx[k] = k % 256 == 0 ? 1 : 0;
  lone.map[0] = {0, 0, 0};
  lone.map[1] = {85, 85, 85};  // "+"
  // clang-format off
  const std::vector<Case> cases = {
      {"3 by 2", MakePic(3, 2), {"M"}},
      {"a lone index 1 at the start of each row of zeros", lone, {"M"}},
      {"7 by 3 at (2, 1) on a 12 by 6 screen", MakePic(7, 3, 2, 1, 12, 6), {"M"}},
      {"wider than 79", MakePic(100, 2), {"Max"}},
      {"higher than 24", MakePic(2, 40), {"M", "10", "10"}},
      {"1 by 1", MakePic(1, 1), {"M"}},
      {"larger than 79 by 24 cells of 2 by 2", MakePic(200, 60), {"M"}},
      {"rows of 40000 characters, beyond 16 bits", MakePic(40000, 2), {"M"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expect e(c.pic);
    e.gx = c.pic.width;
    e.gy = c.pic.height;
    e.Draw(Fuzzy(1, 1, 0, 0));
    e.End();
    const Outcome run = RunPic(c.pic, c.extra, "c\nc\n");
    EXPECT_EQ(run.r.status, 0);
    EXPECT_TRUE(testsupport::SameText(run.r.out, e.out));
    EXPECT_FALSE(Exists(run.dir + "/pictyrs"));
  }
}

// Writes to standard output are not checked: a frame whose write fails (a full device,
// standard output closed) is dropped, and the run ends as usual.
TEST(ViewerMaxMode, FailingStandardOutputEndsTheRun) {
  const Pic p = MakePic(300, 200);
  const testsupport::TempDir dir;
  WriteFileBytes(dir.path + "/pic.gif", viewermodel::GifBytes(p));
  testsupport::RunLimits limits;
  limits.cpuSeconds = 5;  // the run takes milliseconds; a write that is retried forever, not
  for (const char* redirect : {"> /dev/full", ">&-"}) {
    SCOPED_TRACE(redirect);
    const RunResult r =
        testsupport::RunProgram({"/bin/sh", "-c", std::string("exec \"$0\" pic.gif M ") + redirect,
                                 testsupport::PictyrBinary()},
                                "", dir.path, limits);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.stopped);
  }
}

// The capture's write ignores SIGXFSZ for itself only: under a file-size limit, standard
// output redirected to a file that reaches it ends the program with that signal, as it
// would without any capture, and the capture file keeps whole records up to then.
TEST(ViewerCapture, FileSizeLimitOnStandardOutputStillEndsTheRun) {
  const Pic p = MakePic(300, 200);
  Expect e(p);
  e.gx = 40;
  e.gy = 12;
  e.Capture(Fuzzy(7, 16, 0, 0));  // the view that the cell-size limit leaves
  const std::string record = e.capt;
  const testsupport::TempDir dir;
  WriteFileBytes(dir.path + "/pic.gif", viewermodel::GifBytes(p));
  std::string input;
  for (int k = 0; k < 40; ++k) input += "c\n";
  // 8 KiB: standard output (about 600 bytes a capture cycle) reaches it before the capture
  // file (about 500).
  const RunResult r =
      testsupport::RunProgram({"/bin/sh", "-c", "ulimit -f 8; exec \"$0\" pic.gif 40 12 > out",
                               testsupport::PictyrBinary()},
                              input, dir.path);
  EXPECT_EQ(r.signal, SIGXFSZ);
  EXPECT_LE(ReadFileBytes(dir.path + "/out").size(), 8192u);
  const std::string captured = ReadFileBytes(dir.path + "/pictyrs");
  ASSERT_FALSE(record.empty());
  EXPECT_LT(captured.size(), 8192u) << "the capture file went on to its limit";
  EXPECT_GT(captured.size(), 0u);
  EXPECT_EQ(captured.size() % record.size(), 0u);
  for (size_t at = 0; at + record.size() <= captured.size(); at += record.size())
    EXPECT_EQ(captured.compare(at, record.size(), record), 0) << "record at byte " << at;
}

}  // namespace
