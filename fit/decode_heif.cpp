// HEIF (HEIC) with libheif: the primary image, grids put together and its rotation and
// mirroring applied by the library, decoded whole to 8-bit RGB or RGBA, then fed to the shrink.
#include <libheif/heif.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>

#include "fit/fit.h"

namespace fit {

namespace {

// Peak memory a pixel of a HEIF picture takes in libheif and its HEVC decoder: the decoded
// planes, the RGB(A) conversion and their copies (measured: 7.3 bytes at 8-bit, 9.5 with
// alpha, 13.6 at 10-bit).
constexpr uint32_t kHeifBytesPerPixel = 8;
constexpr uint32_t kHeifAlphaBytesPerPixel = 10;
constexpr uint32_t kHeifDeepBytesPerPixel = 14;

// libheif reads through this: the file at its offsets, its size known once.
struct HeifFile {
  std::FILE* in;
  int64_t size;
};

int64_t HeifPosition(void* user) {
  return static_cast<int64_t>(ftello(static_cast<HeifFile*>(user)->in));
}

int HeifRead(void* data, size_t size, void* user) {
  return std::fread(data, 1, size, static_cast<HeifFile*>(user)->in) == size ? 0 : 1;
}

int HeifSeek(int64_t position, void* user) {
  return fseeko(static_cast<HeifFile*>(user)->in, static_cast<off_t>(position), SEEK_SET);
}

heif_reader_grow_status HeifGrow(int64_t target, void* user) {
  return target <= static_cast<HeifFile*>(user)->size ? heif_reader_grow_status_size_reached
                                                      : heif_reader_grow_status_size_beyond_eof;
}

// libheif's message as one line: some end with a newline.
std::string HeifWhy(const heif_error& err) {
  std::string why = err.message;
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  return why;
}

// The decoded picture's rows into the shrink.
bool AddHeifImage(Job& job, const heif_image* image, int channels) {
  const int w = heif_image_get_width(image, heif_channel_interleaved);
  const int h = heif_image_get_height(image, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* px = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  if (px == nullptr || w <= 0 || h <= 0) {
    job.why = "no pixels decoded";
    return false;
  }
  // A crop may leave the picture smaller than its handle said: the frame follows the pixels.
  uint32_t ww = 0;
  uint32_t wh = 0;
  if (!Begin(job, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1, ww, wh)) return false;
  StartShrink(job, job.width, job.height, ww, wh);
  for (uint32_t y = 0; y < job.height; ++y) {
    AddPixels(job.shrink, y, 0, 1, px + size_t{y} * static_cast<size_t>(stride), job.width,
              channels);
  }
  return true;
}

bool DecodeHandle(Job& job, heif_context* ctx) {
  heif_image_handle* handle = nullptr;
  heif_error err = heif_context_get_primary_image_handle(ctx, &handle);
  if (err.code != heif_error_Ok) {
    job.why = HeifWhy(err);
    return false;
  }
  const int hw = heif_image_handle_get_width(handle);
  const int hh = heif_image_handle_get_height(handle);
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(handle);
  uint32_t ww = 0;
  uint32_t wh = 0;
  bool ok = Begin(job, static_cast<uint32_t>(hw > 0 ? hw : 0),
                  static_cast<uint32_t>(hh > 0 ? hh : 0), 1, ww, wh) &&
            HeldFits(job, "HEIF picture", job.width, job.height,
                     bits > 8 ? kHeifDeepBytesPerPixel
                     : alpha  ? kHeifAlphaBytesPerPixel
                              : kHeifBytesPerPixel);
  // No coded image of its own (an overlay of others, or a broken one): libheif would make
  // whatever canvas the overlay's data says, unchecked against the declared size.
  if (ok && (bits < 1 || bits > 16)) {
    job.why = "a HEIF picture of no known bit depth";
    ok = false;
  }
  if (ok) {
    // A grid's canvas is libheif's to make, from its own fields: no side of it may pass the
    // declared picture's longer side.
    // Coded images are padded to whole coding blocks (of at most 64 pixels); libheif
    // refuses a side of the limit or more.
    const uint32_t side = std::max(job.width, job.height);
    heif_context_set_maximum_image_size_limit(ctx, static_cast<int>((side + 63) / 64 * 64 + 65));
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->convert_hdr_to_8bit = 1;
    heif_image* image = nullptr;
    err = heif_decode_image(handle, &image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options);
    heif_decoding_options_free(options);
    if (err.code != heif_error_Ok) {
      job.why = HeifWhy(err);
      ok = false;
    } else {
      ok = AddHeifImage(job, image, alpha ? 4 : 3);
    }
    heif_image_release(image);
  }
  heif_image_handle_release(handle);
  return ok;
}

}  // namespace

bool DecodeHeif(Job& job) {
  struct stat st {};
  if (fstat(fileno(job.in), &st) != 0 || !S_ISREG(st.st_mode)) {
    job.why = "not a file that can be read at any offset";
    return false;
  }
  HeifFile file{job.in, static_cast<int64_t>(st.st_size)};
  heif_reader reader{};
  reader.reader_api_version = 1;
  reader.get_position = HeifPosition;
  reader.read = HeifRead;
  reader.seek = HeifSeek;
  reader.wait_for_file_size = HeifGrow;
  heif_context* ctx = heif_context_alloc();
  if (ctx == nullptr) {
    job.why = "out of memory";
    return false;
  }
  // The library's own bound on a side, past which it refuses before any allocation.
  heif_context_set_maximum_image_size_limit(ctx, static_cast<int>(kMaxSide));
  const heif_error err = heif_context_read_from_reader(ctx, &reader, &file, nullptr);
  bool ok = false;
  if (err.code != heif_error_Ok) {
    job.why = HeifWhy(err);
  } else {
    ok = DecodeHandle(job, ctx);
  }
  heif_context_free(ctx);
  return ok;
}

}  // namespace fit
