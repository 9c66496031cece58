// Writes the fuzzer's generated seeds into a directory: every hostile-file row, and a
// few valid pictures of each kind (map sizes, minimum code sizes, interlace, several
// images, both clear policies), some with viewer commands after the trailer.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/hostile/cases.h"
#include "writer/gifwriter.h"

namespace {

using gifwriter::Colour;
using gifwriter::File;
using gifwriter::Image;

// A diagonal gradient over n colours.
std::vector<uint8_t> Gradient(uint16_t w, uint16_t h, int n) {
  std::vector<uint8_t> p;
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) p.push_back(static_cast<uint8_t>((x + 2 * y) % n));
  return p;
}

File Valid(uint16_t w, uint16_t h, int colours, bool interlaced, int m) {
  Image im =
      gifwriter::Picture(0, 0, w, h, Gradient(w, h, colours < (1 << m) ? colours : (1 << m)));
  im.interlaced = interlaced;
  im.minCodeSize = m;
  return gifwriter::OneImage(
      w, h, gifwriter::RandomMap(colours, static_cast<uint32_t>(colours * 7 + m)), im);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("use: make_seeds DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    // Seeds stay small so the fuzzer runs fast; the largest rows are left out.
    if (bytes.size() > 16384) return;
    if (!gifwriter::WriteFile(dir + "/" + name + ".gif", bytes)) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", name.c_str());
      std::exit(1);
    }
    ++written;
  };

  for (const hostile::Case& c : hostile::AllCases()) put("hostile-" + c.what, c.bytes);

  for (int colours : {2, 4, 16, 256})
    for (int m : {2, 4, 8})
      for (bool interlaced : {false, true}) {
        File f = Valid(24, 13, colours, interlaced, m);
        put("valid-" + std::to_string(colours) + "-m" + std::to_string(m) +
                (interlaced ? "-interlaced" : ""),
            gifwriter::Write(f));
      }

  // Viewer commands after the trailer: the fuzz target takes them from the last bytes.
  for (const char* tail : {"vfzzrrdduullZ", "fzrdlu1234iv", "zzzzzzzvF2rd3", "hZfiZv"}) {
    File f = Valid(100, 60, 16, false, 4);
    f.trailing.assign(tail, tail + std::string(tail).size());
    put(std::string("commands-") + tail, gifwriter::Write(f));
  }

  // Several images with local maps, overlapping and partly off the screen.
  {
    File f = Valid(30, 20, 16, false, 4);
    Image second;
    second.left = 20;
    second.top = 10;
    second.width = 15;
    second.height = 15;
    second.localMap = gifwriter::RandomMap(4, 99);
    second.pixels = Gradient(15, 15, 4);
    second.interlaced = true;
    f.images.push_back(second);
    Image third = second;
    third.left = 2;
    third.top = 3;
    third.localMap.clear();
    third.subBlockSizes = {1, 7, 255};
    f.images.push_back(third);
    put("three-images", gifwriter::Write(f));
  }

  // A table that fills up: cleared when full, and never cleared.
  for (gifwriter::ClearPolicy policy :
       {gifwriter::ClearPolicy::kWhenFull, gifwriter::ClearPolicy::kNever}) {
    File f;
    f.width = 96;
    f.height = 96;
    f.globalMap = gifwriter::GreyMap(16);
    Image im;
    im.width = 96;
    im.height = 96;
    im.pixels = hostile::RandomPixels(96 * 96, 777);
    im.clearPolicy = policy;
    f.images = {im};
    put(policy == gifwriter::ClearPolicy::kNever ? "full-table-never-cleared"
                                                 : "full-table-cleared",
        gifwriter::Write(f));
  }

  // Wide pictures, whose rows the decoder writes straight into the store: bands of runs
  // that come back from row to row (long strings copied from the rows above), a flat
  // one, and one narrower than its screen at an offset.
  for (int kind = 0; kind < 3; ++kind) {
    File f;
    f.width = 1100;
    f.height = 40;
    f.globalMap = gifwriter::GreyMap(16);
    Image im;
    im.width = kind == 2 ? 1050 : 1100;
    im.left = kind == 2 ? 30 : 0;
    im.height = 40;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x)
        im.pixels.push_back(kind == 1 ? 5 : static_cast<uint8_t>((x / 90 + y / 8) % 16));
    f.images = {im};
    put(std::string("wide-") + (kind == 0   ? "bands"
                                : kind == 1 ? "flat"
                                            : "offset"),
        gifwriter::Write(f));
  }

  std::printf("%d seeds written to %s\n", written, dir.c_str());
  return 0;
}
