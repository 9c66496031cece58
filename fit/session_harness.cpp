// A test stand for pictyr-fit's session: runs it on the terminal with a picture drawn here,
// fitted to each box as pictyr-fit fits a 4:3 picture, so the session can be tried whole.
// Usage: session_harness [-v] [--log FILE] [--slow SECONDS [--slow-first]] PICTYR
// The picture is a white border one cell wide around a diagonal grey ramp (black at the
// top left, darker than the border everywhere), 8 by 16 pixels a cell of the frame. Each
// fit appends "BOXCOLSxBOXROWS GXxGY" to the log file; with --slow every fit after the
// first in the log (with --slow-first, every fit) takes that long (a large picture read),
// and says so on standard error.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fit/run.h"
#include "fit/session.h"
#include "writer/gifwriter.h"

namespace {

constexpr int kAspectWidth = 4000;  // the fitted picture's aspect: a 4000 by 3000 photo
constexpr int kAspectHeight = 3000;
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kRampTop = 180;  // the ramp's brightest grey, below the border's white

// pictyr-fit's rule: the box's height if the frame is narrow enough, else its width; a
// cell is about twice as high as wide. Rounded to nearest.
void FitFrame(int boxCols, int boxRows, int& gx, int& gy) {
  gy = boxRows;
  gx = (4 * gy * kAspectWidth + kAspectHeight) / (2 * kAspectHeight);
  if (gx > boxCols) {
    gx = boxCols;
    gy = (gx * kAspectHeight + kAspectWidth) / (2 * kAspectWidth);
    if (gy > boxRows) gy = boxRows;
  }
  if (gx < 1) gx = 1;
  if (gy < 1) gy = 1;
}

bool WritePicture(const std::string& path, int gx, int gy) {
  const int w = kCellWidth * gx, h = kCellHeight * gy;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool border =
          x < kCellWidth || x >= w - kCellWidth || y < kCellHeight || y >= h - kCellHeight;
      const int v = border ? 255 : kRampTop * (x * h + y * w) / (2 * w * h);
      pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(v);
    }
  }
  const auto W = static_cast<uint16_t>(w), H = static_cast<uint16_t>(h);
  const gifwriter::File f =
      gifwriter::OneImage(W, H, gifwriter::GreyMap(256), gifwriter::Picture(0, 0, W, H, pixels));
  // Written in place: pictyr has read the old picture whole, and the new one starts after.
  return gifwriter::WriteFile(path, gifwriter::Write(f));
}

int LogLines(const std::string& log) {
  std::FILE* f = log.empty() ? nullptr : std::fopen(log.c_str(), "r");
  if (f == nullptr) return 0;
  int lines = 0;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) lines += c == '\n';
  std::fclose(f);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::string log;
  double slow = 0;
  bool slowFirst = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log = argv[++i];
    } else if (std::strcmp(argv[i], "--slow") == 0 && i + 1 < argc) {
      slow = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--slow-first") == 0) {
      slowFirst = true;
    } else {
      break;
    }
  }
  if (i + 1 != argc || argv[i][0] != '/') {
    std::fputs(
        "usage: session_harness [-v] [--log FILE] [--slow SECONDS [--slow-first]] "
        "/ABSOLUTE/PATH/TO/PICTYR\n",
        stderr);
    return 2;
  }
  if (!isatty(0) || !isatty(1)) {
    std::fputs("session_harness: standard input and output must be a terminal\n", stderr);
    return 2;
  }
  // pictyr-fit's own temporary folder and signals: the picture and the capture link there.
  if (!fit::MakeTemporary() || !fit::LinkCapture()) return 1;

  fit::SessionSetup s;
  s.pictyr = argv[i];
  s.verbose = verbose;
  s.keys = 0;
  s.screen = 1;
  s.gifName = "test.gif";
  s.fit = [&](int boxCols, int boxRows, const fit::Region&, fit::FittedGif& out) {
    // Each fit runs in a process of its own: the log counts them.
    if (slow > 0 && (slowFirst || LogLines(log) > 0)) {
      std::fputs("session_harness: a slow fit\n", stderr);
      const timespec wait{
          static_cast<time_t>(slow),
          static_cast<long>((slow - static_cast<double>(static_cast<time_t>(slow))) * 1e9)};
      nanosleep(&wait, nullptr);
    }
    int gx = 0, gy = 0;
    FitFrame(boxCols, boxRows, gx, gy);
    if (!log.empty()) {
      if (std::FILE* f = std::fopen(log.c_str(), "a")) {
        std::fprintf(f, "%dx%d %dx%d\n", boxCols, boxRows, gx, gy);
        std::fclose(f);
      }
    }
    if (!WritePicture(fit::SetGifName("test.gif"), gx, gy)) {
      std::fputs("session_harness: cannot write the picture\n", stderr);
      return false;
    }
    out = fit::FittedGif{"test.gif", gx, gy};
    return true;
  };
  const int status = fit::RunSession(s);
  fit::RemoveTemporary();
  return status;
}
