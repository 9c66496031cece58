// Draws the example pictures: a shaded Mandelbrot set with a 256-colour map and an
// interlaced lit sphere in grey, both GIF87a, 320 by 200.
// Usage: make_examples [dir]          writes dir/mandelbrot.gif and dir/sphere.gif
//        make_examples --check dir    exits 1 unless the files in dir are identical
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "writer/gifwriter.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

// The Mandelbrot set in 32.26 fixed point, so that every machine draws the same
// iteration counts (floating point near the set's edge is at the mercy of the
// compiler's contractions).
constexpr int kFrac = 26;
constexpr int kMaxIter = 400;

int Escape(int64_t cx, int64_t cy) {
  const int64_t four = int64_t{4} << kFrac;
  int64_t x = 0, y = 0;
  for (int n = 0; n < kMaxIter; ++n) {
    const int64_t xx = (x * x) >> kFrac;
    const int64_t yy = (y * y) >> kFrac;
    if (xx + yy > four) return n;
    const int64_t xy = (x * y) >> kFrac;
    x = xx - yy + cx;
    y = 2 * xy + cy;
  }
  return kMaxIter;  // inside the set
}

// Index 0 is the set itself (black); 1 to 255 run from deep blue through cyan and
// white to gold, brighter and brighter, so that the text view reads the escape time.
std::vector<gifwriter::Colour> MandelbrotMap() {
  std::vector<gifwriter::Colour> map(256);
  map[0] = {0, 0, 0};
  struct Stop {
    int at;
    int r, g, b;
  };
  const Stop stops[] = {{1, 0, 0, 30},
                        {40, 20, 70, 200},
                        {90, 110, 210, 255},
                        {150, 255, 255, 255},
                        {255, 255, 210, 90}};
  for (int i = 1; i < 256; ++i) {
    int s = 0;
    while (stops[s + 1].at < i) ++s;
    const Stop& a = stops[s];
    const Stop& b = stops[s + 1];
    const int t = i - a.at, span = b.at - a.at;
    map[i] = {static_cast<uint8_t>(a.r + (b.r - a.r) * t / span),
              static_cast<uint8_t>(a.g + (b.g - a.g) * t / span),
              static_cast<uint8_t>(a.b + (b.b - a.b) * t / span)};
  }
  return map;
}

gifwriter::File Mandelbrot() {
  gifwriter::Image im = gifwriter::Picture(0, 0, kWidth, kHeight, {});
  // Centre (-0.75, 0), 3.6 units across: the whole set with a little margin.
  const int64_t step = (int64_t{36} << kFrac) / (10 * kWidth);
  const int64_t left = -(int64_t{255} << kFrac) / 100;
  const int64_t top = step * kHeight / 2;
  for (int py = 0; py < kHeight; ++py) {
    for (int px = 0; px < kWidth; ++px) {
      const int n = Escape(left + step * px, top - step * py);
      // Escape times crowd at the low end: the square root spreads them over the map.
      uint8_t index = 0;
      if (n < kMaxIter) {
        int k = 1;
        while ((k + 1) * (k + 1) <= n * 160) ++k;  // integer square root of 160 n
        index = static_cast<uint8_t>(k > 255 ? 255 : k);
      }
      im.pixels.push_back(index);
    }
  }
  return gifwriter::OneImage(kWidth, kHeight, MandelbrotMap(), im);
}

// A sphere lit from the upper left, with a highlight, resting on a floor that
// darkens towards the horizon, and its shadow. Only +, -, *, / and sqrt, which
// IEEE arithmetic rounds the same everywhere (built without contractions).
gifwriter::File Sphere() {
  gifwriter::Image im = gifwriter::Picture(0, 0, kWidth, kHeight, {});
  im.interlaced = true;

  const double cx = 160, cy = 92, r = 78;
  double lx = -0.55, ly = -0.6, lz = 0.58;  // towards the light
  const double ln = std::sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ln, ly /= ln, lz /= ln;
  // Half vector between the light and the viewer (0, 0, 1), for the highlight.
  double hx = lx, hy = ly, hz = lz + 1;
  const double hn = std::sqrt(hx * hx + hy * hy + hz * hz);
  hx /= hn, hy /= hn, hz /= hn;
  const double horizon = 120;

  for (int py = 0; py < kHeight; ++py) {
    for (int px = 0; px < kWidth; ++px) {
      const double dx = (px - cx) / r, dy = (py - cy) / r;
      const double d2 = dx * dx + dy * dy;
      double v;
      if (d2 <= 1) {
        const double dz = std::sqrt(1 - d2);
        double diffuse = dx * lx + dy * ly + dz * lz;
        if (diffuse < 0) diffuse = 0;
        double highlight = dx * hx + dy * hy + dz * hz;
        highlight = highlight < 0 ? 0 : highlight;
        for (int i = 0; i < 5; ++i) highlight *= highlight;  // highlight^32
        v = 20 + 190 * diffuse + 70 * highlight;
      } else if (py < horizon) {
        v = 70 + 50 * py / horizon;  // the sky behind, lighter near the horizon
      } else {
        // The floor, and the sphere's shadow: an ellipse pushed away from the light.
        const double fx = (px - (cx + 70)) / (r * 1.25), fy = (py - 182) / (r * 0.22);
        const double s = fx * fx + fy * fy;
        v = 60 - 35 * (py - horizon) / (kHeight - horizon);
        if (s < 1) v *= 0.35 + 0.65 * s;
      }
      if (v > 255) v = 255;
      im.pixels.push_back(static_cast<uint8_t>(v));
    }
  }
  return gifwriter::OneImage(kWidth, kHeight, gifwriter::GreyMap(256), im);
}

struct Example {
  const char* name;
  gifwriter::File (*draw)();
};
const Example kExamples[] = {{"mandelbrot.gif", Mandelbrot}, {"sphere.gif", Sphere}};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* fh = std::fopen(path.c_str(), "rb");
  if (fh == nullptr) return bytes;
  int c;
  while ((c = std::fgetc(fh)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(fh);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
  const std::string dir = argc > (check ? 2 : 1) ? argv[check ? 2 : 1] : ".";
  int status = 0;
  for (const Example& e : kExamples) {
    const std::string path = dir + "/" + e.name;
    const std::vector<uint8_t> bytes = gifwriter::Write(e.draw());
    if (check) {
      if (ReadAll(path) != bytes) {
        std::printf("%s differs from what make_examples draws\n", path.c_str());
        status = 1;
      }
    } else if (!gifwriter::WriteFile(path, bytes)) {
      std::printf("cannot write %s\n", path.c_str());
      status = 1;
    } else {
      std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    }
  }
  return status;
}
