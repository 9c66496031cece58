// A test stand for pictyr-fit's session: runs it on the terminal with a picture drawn here,
// fitted to each box as pictyr-fit fits a 4:3 picture, so the session can be tried whole.
// Usage: session_harness [-v] [--log FILE] PICTYR
// The picture is a white border one cell wide around a diagonal grey ramp (black at the
// top left, darker than the border everywhere), 8 by 16 pixels a cell of the frame. Each
// fit appends "BOXCOLSxBOXROWS GXxGY" to the log file.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fit/session.h"
#include "writer/gifwriter.h"

namespace {

constexpr int kAspectWidth = 4000;  // the fitted picture's aspect: a 4000 by 3000 photo
constexpr int kAspectHeight = 3000;
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kRampTop = 180;  // the ramp's brightest grey, below the border's white

std::string gFolder;  // the temporary folder; the signal path removes it

void RemoveFolder() {
  if (gFolder.empty()) return;
  for (const char* name : {"/test.gif", "/test.gif.new", "/pictyrs"})
    unlink((gFolder + name).c_str());
  rmdir(gFolder.c_str());
  gFolder.clear();
}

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
  // Written beside and renamed, so that no reader ever sees half a picture.
  const std::string fresh = path + ".new";
  return gifwriter::WriteFile(fresh, gifwriter::Write(f)) &&
         rename(fresh.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::string log;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log = argv[++i];
    } else {
      break;
    }
  }
  if (i + 1 != argc || argv[i][0] != '/') {
    std::fputs("usage: session_harness [-v] [--log FILE] /ABSOLUTE/PATH/TO/PICTYR\n", stderr);
    return 2;
  }
  if (!isatty(0) || !isatty(1)) {
    std::fputs("session_harness: standard input and output must be a terminal\n", stderr);
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pictyr-session.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("session_harness: mkdtemp");
    return 1;
  }
  gFolder = pattern;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr ||
      symlink((std::string(cwd) + "/pictyrs").c_str(), (gFolder + "/pictyrs").c_str()) != 0) {
    std::perror("session_harness: the capture link");
    RemoveFolder();
    return 1;
  }

  fit::SessionSetup s;
  s.pictyr = argv[i];
  s.verbose = verbose;
  s.keys = 0;
  s.screen = 1;
  s.fit = [&](int boxCols, int boxRows, fit::FittedGif& out) {
    int gx = 0, gy = 0;
    FitFrame(boxCols, boxRows, gx, gy);
    if (!log.empty()) {
      if (std::FILE* f = std::fopen(log.c_str(), "a")) {
        std::fprintf(f, "%dx%d %dx%d\n", boxCols, boxRows, gx, gy);
        std::fclose(f);
      }
    }
    if (!WritePicture(gFolder + "/test.gif", gx, gy)) {
      std::fputs("session_harness: cannot write the picture\n", stderr);
      return false;
    }
    out = fit::FittedGif{gFolder, "test.gif", gx, gy};
    return true;
  };
  s.die = [](int sig) {
    RemoveFolder();
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
  };
  const int status = fit::RunSession(s);
  RemoveFolder();
  return status;
}
