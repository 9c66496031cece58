// The large test pictures of the benchmarks, built with the test GIF writer: photo-like
// pictures dithered to 256 colours, large flat areas, and streams of unusual shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchpics {

struct Picture {
  std::string name;  // file name stem, e.g. "photo-2048"
  std::string what;  // one line for the table
};

// Every picture the benchmarks know, smallest first within each kind.
const std::vector<Picture>& Pictures();

// The whole GIF87a file of the named picture (empty for an unknown name). Built from
// fixed seeds, so the bytes are the same on every run.
std::vector<uint8_t> MakePicture(const std::string& name);

}  // namespace benchpics
