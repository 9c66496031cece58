// libFuzzer target: the input is a GIF file. It runs the whole pipeline in-process
// (stream header, store, block loop, viewer frames in fuzzy, focus and max mode) and
// checks that the fast decoder and the literal one agree on every input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/error.h"
#include "driver/pictyr.h"
#include "gif/gif.h"
#include "viewer/viewer.h"

namespace {

// What one input may ask. The store is allocated lazily, but a screen of billions of
// pixels would still trip the fuzzer's allocation limit; the real program's handling
// of such screens is covered by the hostile-file tests.
constexpr uint64_t kMaxStoreBytes = uint64_t{64} << 20;
// The store is compared byte for byte when it is this small, else image by image.
constexpr uint64_t kFullCompareBytes = uint64_t{4} << 20;
// Max mode prints one character per pixel.
constexpr uint64_t kMaxModePixels = uint64_t{2} << 20;
// Cells one interactive frame may draw (each up to 8 by 16 pixels in focus mode).
constexpr uint64_t kMaxFrameCells = uint64_t{1} << 12;
constexpr size_t kMaxCommands = 8;

// Viewer commands the input can choose from: every command but the capture "c",
// which would write a file in the working directory, plus the skipped line feed.
constexpr char kFuzzCommands[] = "vzZlhifFrud1234\n";

// Output sizes the input can choose from: the default, tiny, odd, negative and the
// extremes of the signed 16-bit range.
struct OutputSize {
  int16_t gx, gy;
};
constexpr OutputSize kSizes[16] = {
    {79, 24}, {1, 1}, {2, 1},      {1, 2},     {3, 7},     {40, 12},       {160, 50},  {-1, 5},
    {5, -1},  {0, 3}, {-32768, 3}, {32767, 1}, {1, 32767}, {32767, 32767}, {200, 200}, {7, 300},
};

// A write-only stream that drops everything: the viewer's output is not checked
// here, only that producing it is sound.
ssize_t DropWrite(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }
std::FILE* NullSink() {
  static std::FILE* sink = [] {
    cookie_io_functions_t io{};
    io.write = DropWrite;
    std::FILE* f = fopencookie(nullptr, "w", io);
    if (f == nullptr) std::abort();
    return f;
  }();
  return sink;
}

struct Rect {
  uint32_t left, top, width, height;
};

// The outcome of reading one file up to the trailer (or wherever it stops).
struct DecodeRun {
  bool skipped = false;  // the declared screen is beyond what one input may ask
  int status = 0;
  bool trailer = false;
  long position = -1;  // input position when the block loop ended
  std::string text;
  std::vector<Rect> rects;  // every image rectangle read, for the store comparison
};

// The rectangles of the run being decoded, noted by the decoding step itself: an image
// that reaches its decoding step is one whose pixels can land in the store.
std::vector<Rect>* gRects = nullptr;
DecodeFn gDecode = nullptr;

// A decoding step that notes the image's rectangle, then runs gDecode (with whatever
// parameters the decoding step takes after the state).
template <typename Fn>
struct Noting;
template <typename... Rest>
struct Noting<uint16_t (*)(GifState&, Rest...)> {
  static uint16_t Decode(GifState& g, Rest... rest) {
    const ImageDesc& d = g.idesc;
    gRects->push_back(Rect{d.id_Left, d.id_Top, d.id_Width, d.id_Height});
    return gDecode(g, rest...);
  }
};

// The start-up steps and the program's own block loop, with the given decoder.
DecodeRun Decode(GifState& g, const uint8_t* data, size_t size, DecodeFn decode) {
  DecodeRun run;
  ByteWindow in{};
  OpenMemoryWindow(in, data, size);
  char* textBuf = nullptr;
  size_t textLen = 0;
  std::FILE* out = open_memstream(&textBuf, &textLen);
  if (out == nullptr) std::abort();
  try {
    ReadStreamHeader(g, in, out);
    const uint64_t store = (uint64_t{g.gdesc.gd_Width} + 1) * uint64_t{g.gdesc.gd_Height};
    if (store > kMaxStoreBytes) {
      run.skipped = true;
    } else {
      AllocateStore(g);
      gRects = &run.rects;
      gDecode = decode;
      run.trailer = ReadBlocks(g, in, out, Noting<DecodeFn>::Decode).cmdcode == 0x3B;
    }
  } catch (const FatalError& e) {
    std::fputs(e.what(), out);
    run.status = 1;
  }
  gRects = nullptr;
  run.position = static_cast<long>(WindowPosition(in));
  CloseWindow(in);
  std::fclose(out);
  run.text.assign(textBuf, textLen);
  std::free(textBuf);
  return run;
}

bool SameStores(const GifState& a, const GifState& b, const DecodeRun& run) {
  if (a.StoreBlock == nullptr || b.StoreBlock == nullptr) return a.StoreBlock == b.StoreBlock;
  const uint64_t stride = uint64_t{a.gdesc.gd_Width} + 1;
  const uint64_t rows = a.gdesc.gd_Height;
  if (stride * rows <= kFullCompareBytes)
    return std::memcmp(a.StoreBlock, b.StoreBlock, stride * rows) == 0;
  for (const Rect& r : run.rects) {
    if (r.left >= stride || r.top >= rows) continue;
    const uint64_t w = std::min<uint64_t>(r.width, stride - r.left);
    const uint64_t h = std::min<uint64_t>(r.height, rows - r.top);
    for (uint64_t y = r.top; y < r.top + h; ++y)
      if (std::memcmp(a.BitPlane[y] + r.left, b.BitPlane[y] + r.left, w) != 0) return false;
  }
  return true;
}

// One run of the viewer over the decoded picture, with commands from `commands`.
void View(const GifState& g, TextViewer& v, const std::string& commands) {
  std::FILE* in = fmemopen(const_cast<char*>(commands.data()), commands.size(), "r");
  if (in == nullptr) std::abort();
  try {
    show(g, v, "fuzz.gif", in, NullSink());
  } catch (const FatalError&) {
    // The viewer's only fatal paths are those of the capture file, never chosen here.
    std::abort();
  }
  std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fast = std::make_unique<GifState>();
  const DecodeRun a = Decode(*fast, data, size, DecodeImage);
  if (a.skipped) return 0;
  {
    auto literal = std::make_unique<GifState>();
    const DecodeRun b = Decode(*literal, data, size, DecodeImageLiteral);
    if (a.status != b.status || a.trailer != b.trailer || a.position != b.position ||
        a.text != b.text || !SameStores(*fast, *literal, a))
      __builtin_trap();
    FreeStore(*literal);
  }

  if (a.trailer) {
    // The last byte picks the output size, the bytes before it the commands; after
    // the trailer nothing is read, so the fuzzer may append them freely.
    const OutputSize os = kSizes[data[size - 1] & 15];
    std::string commands;
    const size_t n = std::min(size - 1, kMaxCommands);
    for (size_t i = size - 1 - n; i < size - 1; ++i) commands += kFuzzCommands[data[i] & 15];

    const ImageDesc& d = fast->idesc;
    auto v = std::make_unique<TextViewer>();
    const uint64_t cols = std::min<uint64_t>(os.gx < 0 ? 0 : os.gx, uint64_t{d.id_Width} + 2);
    const uint64_t rows = std::min<uint64_t>(os.gy < 0 ? 0 : os.gy, uint64_t{d.id_Height} + 2);
    if (cols * rows <= kMaxFrameCells) {
      v->gx = os.gx;
      v->gy = os.gy;
      View(*fast, *v, commands);        // starts in fuzzy mode
      View(*fast, *v, "f" + commands);  // the same in focus mode
    }
    if (uint64_t{d.id_Width} * d.id_Height <= kMaxModePixels) {
      v->gx = 79;
      v->gy = 24;
      v->max = 1;
      View(*fast, *v, "");
    }
  }
  FreeStore(*fast);
  return 0;
}
