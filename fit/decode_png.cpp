// PNG with libpng, row by row (png_read_row with its transforms): palette, grey, 16-bit,
// alpha and interlaced pictures, every pass's pixels taken where they fall. The common
// photo, 8-bit RGB or RGBA, is inflated whole by libdeflate where that is built in.
#include <png.h>
#ifdef PICTYR_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <vector>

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

#ifdef PICTYR_LIBDEFLATE

uint32_t BigEndian32(const uint8_t* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Memory for the inflated rows, in huge pages where the system gives them: a picture's
// megabytes fault in a few times instead of once every 4 KiB (which cost what libdeflate
// gains over zlib).
struct Block {
  uint8_t* at = nullptr;
  void* mapped = MAP_FAILED;
  size_t mappedSize = 0;
};
constexpr size_t kHugePage = size_t{2} << 20;
bool MapBlock(Block& b, size_t size) {
  b.mappedSize = (size + 2 * kHugePage - 1) / kHugePage * kHugePage;
  b.mapped =
      mmap(nullptr, b.mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (b.mapped == MAP_FAILED) return false;
  const auto start = reinterpret_cast<uintptr_t>(b.mapped);
  b.at = reinterpret_cast<uint8_t*>((start + kHugePage - 1) / kHugePage * kHugePage);
#ifdef MADV_HUGEPAGE
  madvise(b.at, (size + kHugePage - 1) / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  return true;
}
void UnmapBlock(Block& b) {
  if (b.mapped != MAP_FAILED) munmap(b.mapped, b.mappedSize);
  b.mapped = MAP_FAILED;
}

// The image data of the PNG, its IDAT chunks joined, read from the start of the file; false
// where it holds more than `most` bytes or its chunks cannot be walked.
bool ReadImageData(std::FILE* in, uint8_t* to, uint64_t most, size_t& n) {
  if (std::fseek(in, 8, SEEK_SET) != 0) return false;
  bool started = false;
  n = 0;
  for (;;) {
    uint8_t head[8];
    if (std::fread(head, 1, 8, in) != 8) return started;  // a file cut after its data
    const uint32_t length = BigEndian32(head);
    if (length > 0x7fffffffu) return false;
    if (std::memcmp(head + 4, "IDAT", 4) != 0) {
      if (started || std::memcmp(head + 4, "IEND", 4) == 0) return started;
      if (std::fseek(in, long{length} + 4, SEEK_CUR) != 0) return false;
      continue;
    }
    started = true;
    if (n + length > most) return false;
    const size_t got = std::fread(to + n, 1, length, in);
    n += got;
    if (got != length) return true;  // cut short: the inflation finds whether rows are whole
    if (std::fseek(in, 4, SEEK_CUR) != 0) return false;  // the CRC, not checked (as above)
  }
}

// The PNG filters undone on one row in place: `prior` is the row above, already undone
// (zeros above the first), bpp the bytes of a pixel.
void Unfilter(uint8_t type, uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
  switch (type) {
    case 1:
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < n; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      }
      break;
    case 4:
      for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = bpp; i < n; ++i) {
        const int a = row[i - bpp];
        const int b = prior[i];
        const int c = prior[i - bpp];
        const int pa = b > c ? b - c : c - b;                          // |p - a|, p = a + b - c
        const int pb = a > c ? a - c : c - a;                          // |p - b|
        const int pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b;  // |p - c|
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<uint8_t>(row[i] + predicted);
      }
      break;
    default: break;  // 0: none
  }
}

// The whole picture inflated at once and its rows unfiltered into the shrink. False,
// before any row reaches the shrink, where anything is amiss (the data short, long, or
// corrupt, a filter unknown): libpng then reads the file afresh and says what it finds.
bool DecodeWhole(Job& job, uint32_t w, uint32_t h, size_t channels, uint32_t ww, uint32_t wh) {
  const size_t stride = size_t{w} * channels + 1;
  const size_t size = stride * h;
  const auto most = static_cast<size_t>(job.fileBytes);
  Block block;
  if (!MapBlock(block, size)) return false;
  uint8_t* raw = block.at;
  std::vector<uint8_t> joined(most);
  uint8_t* data = joined.data();
  size_t n = 0;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  size_t got = 0;
  bool ok =
      inflater != nullptr && ReadImageData(job.in, data, most, n) &&
      libdeflate_zlib_decompress(inflater.get(), data, n, raw, size, &got) == LIBDEFLATE_SUCCESS &&
      got == size;
  for (uint32_t y = 0; ok && y < h; ++y) ok = raw[y * stride] <= 4;
  if (ok) {
    StartShrink(job, w, h, ww, wh);
    const std::vector<uint8_t> zeros(stride - 1, 0);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = &raw[y * stride + 1];
      Unfilter(raw[y * stride], row, y == 0 ? zeros.data() : row - stride, stride - 1, channels);
      AddPixels(job.shrink, y, 0, 1, row, w, static_cast<int>(channels));
    }
  }
  UnmapBlock(block);
  return ok;
}

#endif

// libpng from the start of the file; with `whole`, a picture of the common kind is handed
// to DecodeWhole after its header, and comes back here only where that could not read it.
bool DecodeWithLibpng(Job& job, bool whole) {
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
#ifdef PICTYR_LIBDEFLATE
  // 8-bit RGB or RGBA, not interlaced, without a transparent colour: rows as they are stored,
  // which libpng's transforms below leave alone. The joined data and the rows fit the rule.
  const png_byte type = png_get_color_type(png, info);
  const size_t stored = type == PNG_COLOR_TYPE_RGB ? 3 : 4;
  if (whole && png_get_bit_depth(png, info) == 8 &&
      (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA) &&
      png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
      png_get_valid(png, info, PNG_INFO_tRNS) == 0 &&
      (uint64_t{width} * stored + 1) * height + job.fileBytes <= MemoryAllowed(job.fileBytes)) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (DecodeWhole(job, width, height, stored, ww, wh)) return true;
    std::rewind(job.in);
    return DecodeWithLibpng(job, false);
  }
#else
  (void)whole;
#endif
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

}  // namespace

bool DecodePng(Job& job) { return DecodeWithLibpng(job, true); }

}  // namespace fit
