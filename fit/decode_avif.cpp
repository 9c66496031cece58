// AVIF with libavif: the primary image (grids put together by the library), its rotation
// and mirroring handed to the shrink, converted to 8-bit RGBA a band of rows at a time.
#include <avif/avif.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "fit/fit.h"

namespace fit {

namespace {

// Peak memory a pixel of an AVIF picture takes in libavif and its AV1 decoder: the decoded
// planes and the decoder's own frames (measured on 8- and 10-bit, 4:2:0 and 4:4:4, with alpha).
constexpr uint32_t kAvifBytesPerPixel = 12;
// Rows converted to RGBA at once; even, so that each band starts on a row of chroma.
constexpr uint32_t kBandRows = 64;

// libavif reads through this: the file at its offsets into one reused buffer.
struct AvifFile {
  avifIO io;  // first, so that libavif's pointer to it is one to the whole
  std::FILE* in;
  uint64_t size;
  std::vector<uint8_t> buffer;
};

avifResult AvifRead(avifIO* io, uint32_t, uint64_t offset, size_t size, avifROData* out) {
  auto* file = reinterpret_cast<AvifFile*>(io);
  if (offset > file->size) return AVIF_RESULT_IO_ERROR;
  const auto n = static_cast<size_t>(std::min<uint64_t>(size, file->size - offset));
  file->buffer.resize(n);
  if (n > 0 && (fseeko(file->in, static_cast<off_t>(offset), SEEK_SET) != 0 ||
                std::fread(file->buffer.data(), 1, n, file->in) != n)) {
    return AVIF_RESULT_IO_ERROR;
  }
  out->data = file->buffer.data();
  out->size = n;
  return AVIF_RESULT_OK;
}

// The stored picture's turn to show it (irot, anticlockwise quarters, then imir) as EXIF's
// orientation, which the shrink applies.
int Orientation(const avifImage* image) {
  const bool rotated = (image->transformFlags & AVIF_TRANSFORM_IROT) != 0;
  const bool mirrored = (image->transformFlags & AVIF_TRANSFORM_IMIR) != 0;
  const unsigned quarters = rotated ? image->irot.angle & 3u : 0u;
  // [quarters][none, top and bottom exchanged, left and right exchanged]
  static constexpr int kOrientation[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
  const unsigned mirror = mirrored ? (image->imir.mode == 0 ? 1u : 2u) : 0u;
  return kOrientation[quarters][mirror];
}

// The decoded picture, band by band, into the shrink.
bool AddAvifImage(Job& job, avifImage* image) {
  avifImage* view = avifImageCreateEmpty();
  if (view == nullptr) {
    job.why = "out of memory";
    return false;
  }
  const uint32_t w = image->width;
  const uint32_t h = image->height;
  std::vector<uint8_t> band(size_t{w} * 4 * kBandRows);
  bool ok = true;
  for (uint32_t y0 = 0; ok && y0 < h; y0 += kBandRows) {
    const avifCropRect rect{0, y0, w, std::min(kBandRows, h - y0)};
    avifResult r = avifImageSetViewRect(view, image, &rect);
    avifRGBImage rgb;
    if (r == AVIF_RESULT_OK) {
      avifRGBImageSetDefaults(&rgb, view);
      rgb.depth = 8;
      rgb.format = AVIF_RGB_FORMAT_RGBA;
      rgb.pixels = band.data();
      rgb.rowBytes = w * 4;
      r = avifImageYUVToRGB(view, &rgb);
    }
    if (r != AVIF_RESULT_OK) {
      job.why = avifResultToString(r);
      ok = false;
      break;
    }
    for (uint32_t y = 0; y < rect.height; ++y) {
      AddPixels(job.shrink, y0 + y, 0, 1, band.data() + size_t{y} * rgb.rowBytes, w, 4);
    }
  }
  avifImageDestroy(view);
  return ok;
}

bool DecodeParsed(Job& job, avifDecoder* decoder) {
  avifResult r = avifDecoderParse(decoder);
  if (r != AVIF_RESULT_OK) {
    job.why = avifResultToString(r);
    return false;
  }
  const avifImage* image = decoder->image;
  uint32_t ww = 0;
  uint32_t wh = 0;
  if (!Begin(job, image->width, image->height, Orientation(image), ww, wh) ||
      !HeldFits(job, "AVIF picture", image->width, image->height, kAvifBytesPerPixel)) {
    return false;
  }
  // The first image of a sequence.
  r = avifDecoderNextImage(decoder);
  if (r != AVIF_RESULT_OK) {
    job.why = avifResultToString(r);
    return false;
  }
  if (decoder->image->width != job.width || decoder->image->height != job.height) {
    job.why = "the image is not of the size its file declares";
    return false;
  }
  StartShrink(job, job.width, job.height, ww, wh);
  return AddAvifImage(job, decoder->image);
}

}  // namespace

bool DecodeAvif(Job& job) {
  struct stat st {};
  if (fstat(fileno(job.in), &st) != 0 || !S_ISREG(st.st_mode)) {
    job.why = "not a file that can be read at any offset";
    return false;
  }
  AvifFile file{};
  file.io.read = AvifRead;
  file.io.sizeHint = static_cast<uint64_t>(st.st_size);
  file.in = job.in;
  file.size = static_cast<uint64_t>(st.st_size);
  avifDecoder* decoder = avifDecoderCreate();
  if (decoder == nullptr) {
    job.why = "out of memory";
    return false;
  }
  // The library's own bounds, checked before it allocates: the program's sides and pixels.
  decoder->imageSizeLimit = static_cast<uint32_t>(std::min<uint64_t>(kMaxPixels, UINT32_MAX));
  decoder->imageDimensionLimit = kMaxSide;
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  // Files that break a rule no decoding needs (a missing pixi box, as some encoders write)
  // are shown as other readers show them.
  decoder->strictFlags = AVIF_STRICT_DISABLED;
  avifDecoderSetIO(decoder, &file.io);
  const bool ok = DecodeParsed(job, decoder);
  avifDecoderDestroy(decoder);
  return ok;
}

}  // namespace fit
