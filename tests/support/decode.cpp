// The tests' in-process decoding: the program's start-up steps and block loop on
// in-memory streams.
#include "tests/support/decode.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "driver/error.h"

namespace testsupport {

MemOut::~MemOut() {
  if (f != nullptr) std::fclose(f);
  std::free(buf);
}

std::string MemOut::Text() {
  std::fflush(f);
  return std::string(buf, len);
}

// fmemopen needs a buffer even for no bytes at all: the copy has one more byte, which
// the size leaves out.
MemIn::MemIn(const Bytes& bytes) : copy(bytes) {
  copy.push_back(0);
  f = fmemopen(copy.data(), bytes.size(), "rb");
  if (f == nullptr) throw std::runtime_error("MemIn: fmemopen failed");
}

MemIn::~MemIn() { std::fclose(f); }

MemWindow::MemWindow(const Bytes& bytes) { OpenMemoryWindow(w, bytes.data(), bytes.size()); }

MemWindow::~MemWindow() { CloseWindow(w); }

namespace {

// The block loop, after the stream header and the store when `header` is set.
Decoded Run(GifState& g, const Bytes& input, DecodeFn decode, bool header) {
  Decoded d;
  MemWindow in(input);
  MemOut out;
  try {
    if (header) {
      ReadStreamHeader(g, in.w, out.f);
      AllocateStore(g);
    }
    d.end = ReadBlocks(g, in.w, out.f, decode);
  } catch (const FatalError& e) {
    std::fputs(e.what(), out.f);
    d.status = 1;
  }
  d.images = g.ImageNumber == 0 ? 0 : g.ImageNumber - 1;  // ReadBlocks starts it at 1
  d.position = static_cast<long>(WindowPosition(in.w));
  d.next = TakeByte(in.w);
  d.text = out.Text();
  if (g.BitPlane != nullptr)
    for (uint32_t r = 0; r < g.gdesc.gd_Height; ++r)
      d.store.insert(d.store.end(), g.BitPlane[r], g.BitPlane[r] + g.gdesc.gd_Width + 1);
  return d;
}

}  // namespace

Decoded DecodeFile(const Bytes& file, DecodeFn decode) {
  auto g = std::make_unique<GifState>();
  Decoded d = Run(*g, file, decode, true);
  FreeStore(*g);
  return d;
}

Decoded DecodeBlocks(GifState& g, const Bytes& input, DecodeFn decode) {
  return Run(g, input, decode, false);
}

}  // namespace testsupport
