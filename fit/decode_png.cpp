// PNG with libpng, row by row (png_read_row with its transforms): palette, grey, 16-bit,
// alpha and interlaced pictures, every pass's pixels taken where they fall.
#include <png.h>

#include <cstring>

#include "fit/fit.h"

namespace fit {

namespace {

struct PngError {
  char message[256];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The chunks pictyr-fit never uses, skipped unread (a zTXt or iCCP would be inflated for
// nothing, however large); every chunk libpng does not know is skipped too.
const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0";

// The most one ancillary chunk may take in libpng's memory (a palette, a tRNS: a few
// hundred bytes).
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{1} << 20;

}  // namespace

bool DecodePng(Job& job) {
  PngError err{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, OnPngError, OnPngWarning);
  if (png == nullptr) {
    job.why = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  png_bytep volatile row = nullptr;
  if (setjmp(png_jmpbuf(png)) != 0) {
    job.why = err.message;
    png_free(png, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (info == nullptr) png_error(png, "out of memory");
  png_init_io(png, job.in);
  // A damaged checksum is no danger to the decoder, whose every read is bounded; not
  // computing them saves a tenth of the time.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  // The sides are checked against the program's own limits, with the size in the message.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped,
                              static_cast<int>(sizeof kSkipped / 5));
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  uint32_t ww = 0;
  uint32_t wh = 0;
  if (!Begin(job, width, height, 1, ww, wh)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Every kind of PNG becomes 8-bit RGB or RGBA rows.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  if (channels != 3 && channels != 4) png_error(png, "unexpected channels after transforms");
  row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
  StartShrink(job, width, height, ww, wh);
  for (unsigned pass = 0; pass < static_cast<unsigned>(passes); ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      // An interlaced pass writes only its own pixels into the row ("sparkle").
      png_read_row(png, row, nullptr);
      if (passes == 1) {
        AddPixels(job.shrink, y, 0, 1, row, width, channels);
      } else if (PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
        // The pass's columns: every step-th from x0.
        const png_uint_32 x0 = PNG_PASS_START_COL(pass);
        const png_uint_32 step = 1u << PNG_PASS_COL_SHIFT(pass);
        if (x0 < width) {
          AddPixels(job.shrink, y, x0, step, row + size_t{x0} * static_cast<size_t>(channels),
                    (width - x0 + step - 1) / step, channels);
        }
      }
    }
  }
  png_free(png, row);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace fit
