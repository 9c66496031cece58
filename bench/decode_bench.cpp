// Benchmarks of the decoder and the renderer, on the pictures of bench/pictures.h built
// in memory: DoImage on an in-memory stream (the fast path and the literal reference),
// and frames (max mode into a memory sink; 79x24 focus and fuzzy frames of 8x16 cells).
// The variants run interleaved: 21 repetitions of each, in random order.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "driver/error.h"
#include "driver/pictyr.h"
#include "gif/gif.h"
#include "viewer/viewer.h"

namespace {

const std::vector<uint8_t>& FileBytes(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, benchpics::MakePicture(name)).first;
  return it->second;
}

// A stream that takes every byte and keeps none: output costs only the formatting
// and the buffer, as when standard output is redirected to a file.
std::FILE* Sink() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, size_t n) -> ssize_t { return static_cast<ssize_t>(n); };
  std::FILE* f = fopencookie(nullptr, "w", io);
  static char buffer[1 << 16];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  return f;
}

// A file opened in memory with its stream header read and its store allocated.
struct Opened {
  std::unique_ptr<GifState> g = std::make_unique<GifState>();
  ByteWindow in{};
  std::FILE* out = nullptr;
  const uint8_t* data = nullptr;  // the first block introducer

  explicit Opened(const std::vector<uint8_t>& bytes) {
    OpenMemoryWindow(in, bytes.data(), bytes.size());
    out = Sink();
    ReadStreamHeader(*g, in, out);
    AllocateStore(*g);
    data = in.Next;
  }
  ~Opened() {
    FreeStore(*g);
    CloseWindow(in);
    std::fclose(out);
  }
  // The program's block loop, up to the trailer: every image decoded.
  bool DecodeAll(DecodeFn decode) {
    in.Next = data;  // the whole file is in the window
    return ReadBlocks(*g, in, out, decode).cmdcode == 0x3B;
  }
};

// `fresh`: a store allocated for each decoding, as the program decodes a file (its pages
// committed as they are written); else the store of the last run is written over.
void BM_Decode(benchmark::State& state, const std::string& name, DecodeFn decode, bool fresh) {
  Opened o(FileBytes(name));
  for (auto _ : state) {
    if (fresh) {
      FreeStore(*o.g);
      AllocateStore(*o.g);
    }
    if (!o.DecodeAll(decode)) {
      state.SkipWithError("the picture did not decode");
      break;
    }
    benchmark::DoNotOptimize(o.g->BitPlane[0][0]);
  }
  const int64_t pixels = int64_t{o.g->gdesc.gd_Width} * o.g->gdesc.gd_Height;
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileBytes(name).size()));
  state.counters["ns/pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pixels) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The photo-like 2048 picture, decoded once, for the frame benchmarks.
Opened& Decoded() {
  static Opened o(FileBytes("photo-2048"));
  static bool done = o.DecodeAll(DecodeImage);
  (void)done;
  return o;
}

std::unique_ptr<TextViewer> View(int32_t gx, int32_t gy, int16_t dx, int16_t dy, int16_t focus) {
  auto v = std::make_unique<TextViewer>();
  v->gx = gx;
  v->gy = gy;
  v->view = StartView();
  v->view.dx = dx;
  v->view.dy = dy;
  v->view.f = focus;
  v->view.flag = 'v';
  return v;
}

// Max mode: every pixel of the image becomes one character.
void BM_FrameMax(benchmark::State& state) {
  Opened& o = Decoded();
  const ImageDesc& d = o.g->idesc;
  auto v = View(d.id_Width, d.id_Height, 1, 1, 0);
  v->view.flag = 0;
  for (auto _ : state) DrawFrame(*o.g, *v, o.out);
  state.SetItemsProcessed(state.iterations() * int64_t{d.id_Width} * d.id_Height);
}

// A focus frame after a change of view: the silent pass, then the automatic view.
void BM_FrameFocus(benchmark::State& state) {
  Opened& o = Decoded();
  auto v = View(79, 24, 8, 16, 1);
  for (auto _ : state) {
    v->view.top = 0;
    v->view.bot = 256;
    v->view.adj = 1;
    DrawFrame(*o.g, *v, o.out);
    v->view.adj = 0;
    DrawFrame(*o.g, *v, o.out);
    std::fflush(o.out);
  }
}

void BM_FrameFuzzy(benchmark::State& state) {
  Opened& o = Decoded();
  auto v = View(79, 24, 8, 16, 0);
  for (auto _ : state) {
    DrawFrame(*o.g, *v, o.out);
    std::fflush(o.out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every benchmark is timed in 21 repetitions taken in a random order among all the
  // others, so that a change in the machine's load falls on every variant alike; only
  // the median and the spread are printed. The command line can say otherwise: a later
  // flag wins.
  std::vector<char*> args{argv[0]};
  char repetitions[] = "--benchmark_repetitions=21";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {repetitions, interleave, aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  for (const auto& p : benchpics::Pictures()) {
    benchmark::RegisterBenchmark(("Decode/" + p.name + "/fast").c_str(), BM_Decode, p.name,
                                 DecodeImage, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/" + p.name + "/fresh").c_str(), BM_Decode, p.name,
                                 DecodeImage, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/" + p.name + "/literal").c_str(), BM_Decode, p.name,
                                 DecodeImageLiteral, false)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Frame/max/photo-2048", BM_FrameMax)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Frame/focus/79x24/8x16", BM_FrameFocus)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Frame/fuzzy/79x24/8x16", BM_FrameFuzzy)
      ->Unit(benchmark::kMicrosecond);
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const FatalError& e) {
    std::fputs(e.what(), stderr);
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
