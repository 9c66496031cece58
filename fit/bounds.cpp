// The bounds every picture is read within: the memory rule, and the size of the GIF that
// pictyr is given.
#include <algorithm>

#include "fit/fit.h"

namespace fit {

uint64_t MemoryAllowed(uint64_t fileBytes) {
  // The product stays far below 2^64 for any file below the ceiling's share of it.
  const uint64_t share = std::min(fileBytes, kMemoryCeiling / kMemoryPerFileByte);
  return std::min(kMemoryCeiling, kBaseMemory + share * kMemoryPerFileByte);
}

bool WithinMemory(Job& job, const std::string& kind, uint32_t width, uint32_t height,
                  uint64_t need) {
  if (need <= MemoryAllowed(job.fileBytes)) return true;
  const uint64_t mib = (need + (uint64_t{1} << 20) - 1) >> 20;  // rounded up
  job.refused = true;
  const bool vowel = std::string("AEIOUaeiou").find(kind[0]) != std::string::npos;
  job.why = (vowel ? "an " : "a ") + kind + " of " + std::to_string(width) + "x" +
            std::to_string(height) + " needs " + std::to_string(mib) + " MiB";
  return false;
}

Cell CellFor(Frame f, bool print) {
  if (print) return Cell{1, 1};
  const uint64_t cells = uint64_t{static_cast<uint32_t>(f.gx)} * static_cast<uint32_t>(f.gy);
  for (uint32_t w = kCellWidth; w > 1; --w) {
    if (cells * w * (2 * w) <= kMaxGifPixels) return Cell{w, 2 * w};
  }
  return cells * 2 <= kMaxGifPixels ? Cell{1, 2} : Cell{1, 1};
}

}  // namespace fit
