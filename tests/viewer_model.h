// What the viewer should print, worked out independently of the program: test
// pictures with known pixels, and a frame model (fuzzy and focus cells, auto-level,
// the frame loop's bounds) from which the end-to-end tests build exact stdout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/gifwriter.h"

namespace viewermodel {

constexpr char kPrompt[] =
    "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";
constexpr char kEnd[] = "End of GIF session\n";
constexpr char kRamp[] = ".,:;=+itIYVXRBMW";
constexpr char kInverseRamp[] = "WMBRXVYIti+=;:,.";

inline std::string HelpText() {
  return "\npictyr(2.0) use: pictyr it.gif <M> <output width> <output height>\n"
         "                 M shows to stdout with maximum dimensions\n"
         "                 M invalid with <output width> <output height>\n"
         "                 M Example:  pictyr it.gif M >bigpic\n"
         "v = View the Gif\n"
         "i = Toggle inverse screen\n"
         "f = Focus the screen\n"
         "F = Fuzzy but fast. Good for positioning.\n"
         "z = Zoom in on the center\n"
         "Z = Zoom out to normal size\n"
         "c = Capture screen\n"
         "l = Pan Left\n"
         "r = Pan Right\n"
         "u = Pan Up\n"
         "d = Pan Down\n"
         "1 = Default Mix (in Fuzzy mode only)\n"
         "2 = Red Mix Blocked (in Fuzzy mode only)\n"
         "3 = Green Mix Blocked (in Fuzzy mode only)\n"
         "4 = Blue Mix Blocked (in Fuzzy mode only)\n"
         "Any other character will quit\n";
}

// One image of width x height at (left, top) on a screen of its own size or larger,
// with a 256-entry random global map and pixels from a hash of their position, so
// that any shift of the view's origin or cell size changes the frame.
struct Pic {
  uint16_t screenW, screenH;
  uint16_t left, top, width, height;
  std::vector<gifwriter::Colour> map;
  std::vector<uint8_t> idx;  // image rows, top to bottom

  uint8_t At(int64_t c, int64_t r) const { return idx[static_cast<size_t>(r * width + c)]; }
};

inline Pic MakePic(uint16_t width, uint16_t height, uint16_t left = 0, uint16_t top = 0,
                   uint16_t screenW = 0, uint16_t screenH = 0, uint32_t seed = 7) {
  Pic p{screenW ? screenW : static_cast<uint16_t>(left + width),
        screenH ? screenH : static_cast<uint16_t>(top + height),
        left,
        top,
        width,
        height,
        gifwriter::RandomMap(256, seed),
        {}};
  p.idx.resize(size_t{width} * height);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) {
      uint32_t h = (c * 73856093u) ^ (r * 19349663u) ^ seed;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      h ^= h >> 15;
      p.idx[size_t{r} * width + c] = static_cast<uint8_t>(h);
    }
  return p;
}

inline std::vector<uint8_t> GifBytes(const Pic& p) {
  return gifwriter::Write(gifwriter::OneImage(
      p.screenW, p.screenH, p.map, gifwriter::Picture(p.left, p.top, p.width, p.height, p.idx)));
}

// The lines the program prints before the viewer starts (the last column and row as
// signed 16-bit numbers).
inline std::string Header(const Pic& p) {
  return "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = " + std::to_string(p.screenW) +
         ", Height = " + std::to_string(p.screenH) +
         "\nGlobal colour map contains 256 entries.\nImage #1 encountered.\nXpos from " +
         std::to_string(p.left) + " to " +
         std::to_string(static_cast<int16_t>(p.left + p.width - 1)) + ", Ypos from " +
         std::to_string(p.top) + " to " +
         std::to_string(static_cast<int16_t>(p.top + p.height - 1)) + ", not interlaced.\n";
}

// A view state as the viewer hands it to a frame.
struct View {
  int f;  // 1: focus, 0: fuzzy
  int dx, dy, ix, iy;
  int inverse = 0;
  int cc = 1;
};

inline View Fuzzy(int dx, int dy, int ix, int iy) { return View{0, dx, dy, ix, iy}; }
inline View Focus(int dx, int dy, int ix, int iy) { return View{1, dx, dy, ix, iy}; }

// Builds the expected stdout (and capture file) of a session step by step. top and
// bot are the auto-level range that lives as long as the viewer.
struct Expect {
  const Pic& p;
  std::string name = "pic.gif";
  int gx = 79, gy = 24;
  int top = 0, bot = 256;
  std::string out;
  std::string capt;

  explicit Expect(const Pic& pic) : p(pic), out(Header(pic)) {}

  // The colour of image column c, row r as a sample reads it: the image inside its
  // rectangle, colour index 0 elsewhere (the store is cleared, or the position lies
  // outside it).
  gifwriter::Colour Sample(int64_t c, int64_t r) const {
    if (c >= 0 && r >= 0 && c < p.width && r < p.height) return p.map[p.At(c, r)];
    return p.map[0];
  }

  // One frame; nothing is returned for a silent pass, but the range still widens.
  std::string Frame(const View& v, bool silent = false) {
    const char* ramp = v.inverse ? kInverseRamp : kRamp;
    std::string s;
    int64_t y = v.iy;
    for (int j = 0; j < gy; ++j) {
      if (!silent) s += '\n';
      int64_t x = v.ix;
      for (int i = 0; i < gx; ++i) {
        int32_t value;
        if (v.f) {
          int32_t dcnt = 0, best = 0;
          for (int64_t jj = y; jj < y + v.dy; ++jj)
            for (int64_t ii = x; ii < x + v.dx; ++ii) {
              const gifwriter::Colour c = Sample(ii, jj);
              const int32_t z = (c.r + c.g + c.b) / 3;
              ++dcnt;
              best = (best * (dcnt - 1) + z) / dcnt;  // running mean, truncated each time
            }
          if (best < bot) bot = best;
          if (best > top) top = best;
          if (top != bot) best = ((best - bot) * 256) / (top - bot);
          if (best >= 256) best = 255;
          value = best;
        } else {
          const gifwriter::Colour c = Sample(x, y);
          switch (v.cc) {
            case 2: value = (c.g + c.b) / 2; break;
            case 3: value = (c.r + c.b) / 2; break;
            case 4: value = (c.r + c.g) / 2; break;
            default: value = (c.r + c.g + c.b) / 3; break;
          }
        }
        if (!silent) s += ramp[value / 16];
        x += v.dx;
        if (x > p.width) break;  // an origin on the right edge is still drawn
      }
      y += v.dy;
      if (y > p.height) break;
    }
    return s;
  }

  void Prompt() { out += kPrompt; }
  void Text(const std::string& t) { out += t; }
  void Draw(const View& v) { out += Frame(v); }
  void Reset() {
    top = 0;
    bot = 256;
  }
  // A focus command: message, range reset, silent pass, then the automatic view.
  void FocusCommand(const std::string& message, const View& v) {
    out += message;
    Reset();
    Frame(v, true);
    out += Frame(v);
  }
  // A c command: message, record header, the frame on screen and in the record.
  void Capture(const View& v) {
    out += "\nAppending copy of screen to file pictyrs\n";
    const std::string frame = Frame(v);
    capt += "\n" + name + frame;
    out += frame;
  }
  void End() { out += kEnd; }
};

}  // namespace viewermodel
