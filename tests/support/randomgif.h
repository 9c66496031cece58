// The random valid GIF87a files of the round-trip tests (the writer's and giflib's), drawn
// from the tests' fixed generator.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "tests/support/rng.h"
#include "writer/gifwriter.h"

namespace testsupport {

struct RandomGif {
  gifwriter::File file;
  std::string what;  // one line on each image, for the failure message
};

// A screen of up to 60 by 40 with 1 to 4 images, or (big) one of 150 to 250 by 100 to 160,
// enough codes to fill the table, with one image; random global and local maps; images
// interlaced or not; minimum code sizes from the map's depth down to 2 (the pixels stay
// below the clear code); with or without a leading clear; both clear policies; 1 to 3
// sub-block sizes. `inside`: every image lies inside the screen; else the images
// overlap and may reach past its edges.
inline RandomGif MakeRandomGif(Rng& rng, bool big, bool inside) {
  RandomGif g;
  gifwriter::File& f = g.file;
  f.width = static_cast<uint16_t>(big ? rng.Range(150, 250) : rng.Range(1, 60));
  f.height = static_cast<uint16_t>(big ? rng.Range(100, 160) : rng.Range(1, 40));
  const int globalDepth = rng.Range(1, 8);
  f.globalMap = gifwriter::RandomMap(1 << globalDepth, rng.Next());
  for (int i = big ? 1 : rng.Range(1, 4); i > 0; --i) {
    gifwriter::Image im;
    if (big) {
      im.width = f.width;
      im.height = f.height;
    } else if (inside) {
      im.width = static_cast<uint16_t>(rng.Range(1, f.width));
      im.height = static_cast<uint16_t>(rng.Range(1, f.height));
      im.left = static_cast<uint16_t>(rng.Range(0, f.width - im.width));
      im.top = static_cast<uint16_t>(rng.Range(0, f.height - im.height));
    } else {
      im.width = static_cast<uint16_t>(rng.Range(1, f.width + 5));
      im.height = static_cast<uint16_t>(rng.Range(1, f.height + 5));
      im.left = static_cast<uint16_t>(rng.OneIn(4) ? rng.Range(0, f.width + 2)
                                                   : rng.Range(0, f.width / 2));
      im.top = static_cast<uint16_t>(rng.OneIn(4) ? rng.Range(0, f.height + 2)
                                                  : rng.Range(0, f.height / 2));
    }
    im.interlaced = rng.OneIn(3);
    int depth = globalDepth;
    if (rng.OneIn(3)) {
      depth = rng.Range(1, 8);
      im.localMap = gifwriter::RandomMap(1 << depth, rng.Next());
    }
    im.minCodeSize = rng.Range(2, std::max(depth, 2));
    im.clearAtStart = !rng.OneIn(4);
    im.clearPolicy =
        rng.OneIn(2) ? gifwriter::ClearPolicy::kWhenFull : gifwriter::ClearPolicy::kNever;
    im.subBlockSizes.clear();
    for (int k = rng.Range(1, 3); k > 0; --k) im.subBlockSizes.push_back(rng.Range(1, 255));
    const int limit = std::min(1 << depth, 1 << im.minCodeSize);
    im.pixels = RandomPixels(rng, static_cast<size_t>(im.width) * im.height, limit);
    g.what += " | " + std::to_string(im.width) + "x" + std::to_string(im.height) + " at " +
              std::to_string(im.left) + "," + std::to_string(im.top) +
              " m=" + std::to_string(im.minCodeSize) + " map=" + std::to_string(1 << depth) +
              (im.interlaced ? " interlaced" : "") + (im.clearAtStart ? "" : " no-leading-clear") +
              (im.clearPolicy == gifwriter::ClearPolicy::kNever ? " deferred-clear" : "") +
              " sub-block " + std::to_string(im.subBlockSizes[0]);
    f.images.push_back(im);
  }
  return g;
}

}  // namespace testsupport
