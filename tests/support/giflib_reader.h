// giflib reading a GIF file from memory, for the tests that take it as an independent
// decoder. Header only: giflib is an optional part, linked only by those tests.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testsupport {

// The bytes giflib reads and how far it has read them.
struct GiflibMemory {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

inline int ReadGiflibMemory(GifFileType* gif, GifByteType* buf, int len) {
  GiflibMemory* m = static_cast<GiflibMemory*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(len), m->bytes->size() - m->pos);
  std::copy(m->bytes->begin() + static_cast<ptrdiff_t>(m->pos),
            m->bytes->begin() + static_cast<ptrdiff_t>(m->pos + n), buf);
  m->pos += n;
  return static_cast<int>(n);
}

// Opens giflib on m's bytes (m must outlive the handle); nullptr with *err set when
// giflib refuses the file.
inline GifFileType* OpenGiflib(GiflibMemory& m, int* err) {
  return DGifOpen(&m, ReadGiflibMemory, err);
}

}  // namespace testsupport
