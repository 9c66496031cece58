// TIFF with libtiff: the first page in its own layout where it is 8-bit grey, palette or
// RGB (row by row from strips, a row of tiles at a time), else through the library's RGBA
// interface a band of rows at a time; every allocation of the library bounded.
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

// The kinds read in their own layout, each pixel as the RGBA interface would give it.
enum class Layout { kOther, kGrey, kWhiteIsZero, kPalette, kRgb };

Layout LayoutOf(TIFF* tif) {
  uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0, orientation = 0;
  uint16_t compression = 0, extra = 0;
  uint16_t* extraKinds = nullptr;
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits != 8 ||
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 ||
      TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) != 1 ||
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) != 1 ||
      TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation) != 1 ||
      TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) != 1 ||
      TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraKinds) != 1) {
    return Layout::kOther;
  }
  // Anything turned, planar, with alpha or of old-style JPEG goes the general way.
  if (format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT || extra != 0 ||
      compression == COMPRESSION_OJPEG || (planar != PLANARCONFIG_CONTIG && samples > 1)) {
    return Layout::kOther;
  }
  if (samples == 1 && photometric == PHOTOMETRIC_MINISBLACK) return Layout::kGrey;
  if (samples == 1 && photometric == PHOTOMETRIC_MINISWHITE) return Layout::kWhiteIsZero;
  if (samples == 1 && photometric == PHOTOMETRIC_PALETTE) return Layout::kPalette;
  if (samples == 3 && photometric == PHOTOMETRIC_RGB) return Layout::kRgb;
  return Layout::kOther;
}

// The most bytes a row of tiles may take in the own layout; a larger one goes the general way.
constexpr uint64_t kMaxBandBytes = uint64_t{16} << 20;

// The 256 colours a one-sample pixel stands for; false when the file has no colour map.
bool ColoursOf(TIFF* tif, Layout layout, uint8_t (&colours)[256][3]) {
  if (layout != Layout::kPalette) {
    for (int v = 0; v < 256; ++v) {
      const auto grey = static_cast<uint8_t>(layout == Layout::kWhiteIsZero ? 255 - v : v);
      colours[v][0] = colours[v][1] = colours[v][2] = grey;
    }
    return true;
  }
  uint16_t* r = nullptr;
  uint16_t* g = nullptr;
  uint16_t* b = nullptr;
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 1) return false;
  // A map of 16-bit colours gives their high bytes; one whose values all fit 8 bits was
  // written as 8-bit colours, and its values are taken as they are (as the library does).
  bool eight = true;
  for (int v = 0; v < 256; ++v) eight = eight && r[v] < 256 && g[v] < 256 && b[v] < 256;
  const int shift = eight ? 0 : 8;
  for (int v = 0; v < 256; ++v) {
    colours[v][0] = static_cast<uint8_t>(r[v] >> shift);
    colours[v][1] = static_cast<uint8_t>(g[v] >> shift);
    colours[v][2] = static_cast<uint8_t>(b[v] >> shift);
  }
  return true;
}

// Reads the picture in its own layout into the shrink; false at the first row or tile that
// cannot be read, which fails the picture as the RGBA interface fails it.
bool ReadOwnLayout(Job& job, TIFF* tif, Layout layout, uint32_t w, uint32_t h) {
  uint8_t colours[256][3];
  ColoursOf(tif, layout, colours);
  const size_t size = layout == Layout::kRgb ? 3 : 1;
  const size_t rowBytes = size_t{w} * size;
  std::vector<uint8_t> rgb(size == 1 ? size_t{w} * 3 : 0);
  const auto add = [&](uint32_t y, const uint8_t* row) {
    if (size == 3) {
      AddPixels(job.shrink, y, 0, 1, row, w, 3);
      return;
    }
    for (uint32_t x = 0; x < w; ++x) std::copy_n(colours[row[x]], 3, &rgb[size_t{x} * 3]);
    AddPixels(job.shrink, y, 0, 1, rgb.data(), w, 3);
  };
  if (!TIFFIsTiled(tif)) {
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return false;
      add(y, row.data());
    }
    return true;
  }
  uint32_t tw = 0;
  uint32_t th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  std::vector<uint8_t> tile(size_t{tw} * th * size);
  std::vector<uint8_t> band(rowBytes * std::min(th, h));
  for (uint32_t y = 0; y < h; y += th) {
    const uint32_t rows = std::min(th, h - y);
    for (uint32_t x = 0; x < w; x += tw) {
      if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return false;
      const size_t bytes = std::min<size_t>(tw, w - x) * size;
      for (uint32_t r = 0; r < rows; ++r) {
        std::copy_n(&tile[size_t{r} * tw * size], bytes, &band[size_t{r} * rowBytes + x * size]);
      }
    }
    for (uint32_t r = 0; r < rows; ++r) add(y + r, &band[size_t{r} * rowBytes]);
  }
  return true;
}

// Whether the own layout takes this picture: its kind, its colour map, and tiles whose
// size is what their sides say, a row of them within bounds. Anything else, sound or not,
// goes the general way, which says what is wrong.
bool OwnLayoutFits(TIFF* tif, Layout layout, uint32_t w) {
  if (layout == Layout::kOther) return false;
  uint8_t colours[256][3];
  if (!ColoursOf(tif, layout, colours)) return false;
  const uint64_t size = layout == Layout::kRgb ? 3 : 1;
  if (!TIFFIsTiled(tif)) {
    return static_cast<uint64_t>(std::max<tmsize_t>(0, TIFFScanlineSize(tif))) == w * size;
  }
  uint32_t tw = 0;
  uint32_t th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  const uint64_t tile = uint64_t{tw} * th * size;
  return tw > 0 && th > 0 &&
         static_cast<uint64_t>(std::max<tmsize_t>(0, TIFFTileSize(tif))) == tile &&
         tile + uint64_t{w} * th * size <= kMaxBandBytes;
}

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
  const Layout layout = LayoutOf(tif);
  if (OwnLayoutFits(tif, layout, w)) {
    StartShrink(job, w, h, ww, wh);
    const bool ok = ReadOwnLayout(job, tif, layout, w, h);
    if (!ok) job.why = why.empty() ? "cannot be decoded" : why;
    TIFFClose(tif);
    return ok;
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
