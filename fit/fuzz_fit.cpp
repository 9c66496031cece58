// A libFuzzer target over pictyr-fit's reading of a picture: the format sniff, every
// decoder, the shrink, the palette and the GIF87a, for a small box of cells.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fit/fit.h"

// Runs one input through the whole path from bytes to GIF: the data goes into a memory file, Sniff
// picks the decoder, and the decoded shrink becomes a picture, a palette and a GIF. Input that
// cannot be decoded ends the run quietly; only output that breaks a promise of the later steps
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A file with a descriptor, as libtiff reads through one.
  const int fd = memfd_create("picture", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The writes left the offset at the end, where the decoder's first read would find nothing.
  lseek(fd, 0, SEEK_SET);
  std::FILE* in = fdopen(fd, "rb");
  if (in == nullptr) {
    close(fd);
    return 0;
  }
  const fit::Format format = fit::Sniff(data, size);
  fit::Job job;
  job.in = in;
  job.background = fit::Rgb{20, 40, 60};
  job.fileBytes = size;
  fit::Frame frame{1, 1};
  // Keeps the frame for the GIF's size below; a full 39 x 10 frame with 8x16 cells asks for 312 x
  // 160 pixels.
  job.want = [&](uint32_t uw, uint32_t uh, uint32_t& ww, uint32_t& wh) {
    frame = fit::FitFrame(uw, uh, fit::Box{39, 10});
    const fit::Cell cell = fit::CellFor(frame, false);
    ww = static_cast<uint32_t>(frame.gx) * cell.w;
    wh = static_cast<uint32_t>(frame.gy) * cell.h;
  };
  bool ok = false;
  switch (format) {
    case fit::Format::kJpeg: ok = fit::DecodeJpeg(job); break;
    case fit::Format::kPng: ok = fit::DecodePng(job); break;
    case fit::Format::kGif: ok = fit::DecodeGif(job); break;
    case fit::Format::kWebp: ok = fit::DecodeWebp(job); break;
    case fit::Format::kTiff: ok = fit::DecodeTiff(job); break;
    case fit::Format::kHeif: ok = fit::DecodeHeif(job); break;
    case fit::Format::kAvif: ok = fit::DecodeAvif(job); break;
    case fit::Format::kJxl: ok = fit::DecodeJxl(job); break;
    case fit::Format::kUnknown: break;
  }
  // Closes fd too, which the stream has owned since fdopen succeeded.
  std::fclose(in);
  if (!ok) return 0;
  const fit::Picture picture = fit::FinishShrink(job.shrink, job.orientation);
  const fit::Palette palette = fit::Quantize(picture);
  // Indices are single bytes, so 256 colours is the most they can address.
  if (palette.colours.empty() || palette.colours.size() > 256 ||
      palette.indices.size() != picture.pixels.size()) {
    std::abort();
  }
  const fit::Cell cell = fit::CellFor(frame, false);
  const std::vector<uint8_t> gif =
      fit::MakeGif(picture, palette, static_cast<uint32_t>(frame.gx) * cell.w,
                   static_cast<uint32_t>(frame.gy) * cell.h);
  // The size test comes first so that memcmp never reads past a shorter buffer.
  if (gif.size() < 6 || std::memcmp(gif.data(), "GIF87a", 6) != 0) std::abort();
  return 0;
}
