// TIFF with libtiff: the first page through its RGBA interface, a band of rows at a time
// (a strip's or a tile's height), every allocation of the library bounded.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <vector>

#include "fit/fit.h"

namespace fit {

namespace {

// The largest single allocation libtiff may make (a strip or a tile): what the memory rule
// grants every picture; past it the picture is refused rather than the machine's memory
// taken. The rows are read in bands of at most 16 MiB.
constexpr tmsize_t kMaxLibraryAllocation = static_cast<tmsize_t>(kBaseMemory);

int OnTiffError(TIFF*, void* user, const char*, const char* format, va_list ap) {
  auto* why = static_cast<std::string*>(user);
  if (why->empty()) {
    char message[256];
    std::vsnprintf(message, sizeof message, format, ap);
    *why = message;
  }
  return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool DecodeTiff(Job& job) {
  std::string why;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &why);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
  // libtiff reads through the descriptor itself, from the start of the file.
  std::fflush(job.in);
  lseek(fileno(job.in), 0, SEEK_SET);
  TIFF* tif = TIFFFdOpenExt(fileno(job.in), "picture", "rm", options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) {
    job.why = why.empty() ? "cannot be opened" : why;
    return false;
  }
  uint32_t w = 0;
  uint32_t h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  uint32_t ww = 0;
  uint32_t wh = 0;
  if (!Begin(job, w, h, 1, ww, wh)) {
    TIFFClose(tif);
    return false;
  }
  char message[1024] = "";
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&img, tif, 0, message)) {
    job.why = message;
    TIFFClose(tif);
    return false;
  }
  img.req_orientation = ORIENTATION_TOPLEFT;
  // A band as high as a strip or a tile, so each is decoded once, at most 16 MiB of pixels.
  uint32_t band = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
  }
  band = std::max<uint32_t>(1, std::min({band, h, std::max<uint32_t>(1, (4u << 20) / w)}));
  StartShrink(job, w, h, ww, wh);
  std::vector<uint32_t> raster(size_t{w} * band);
  std::vector<uint8_t> rgb(size_t{w} * 3);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; y += band) {
    const uint32_t rows = std::min(band, h - y);
    img.row_offset = static_cast<int>(y);
    img.col_offset = 0;
    ok = TIFFRGBAImageGet(&img, raster.data(), w, rows) != 0;
    for (uint32_t r = 0; r < rows && ok; ++r) {
      // libtiff gives alpha premultiplied: the background shows through by 255 - alpha.
      const uint32_t* px = &raster[size_t{r} * w];
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t keep = 255 - TIFFGetA(px[x]);
        const auto over = [keep](uint32_t c, uint32_t b) {
          return static_cast<uint8_t>(std::min<uint32_t>(255, c + (b * keep + 127) / 255));
        };
        rgb[size_t{x} * 3] = over(TIFFGetR(px[x]), job.background.r);
        rgb[size_t{x} * 3 + 1] = over(TIFFGetG(px[x]), job.background.g);
        rgb[size_t{x} * 3 + 2] = over(TIFFGetB(px[x]), job.background.b);
      }
      AddPixels(job.shrink, y + r, 0, 1, rgb.data(), w, 3);
    }
  }
  if (!ok) job.why = why.empty() ? "cannot be decoded" : why;
  TIFFRGBAImageEnd(&img);
  TIFFClose(tif);
  return ok;
}

}  // namespace fit
