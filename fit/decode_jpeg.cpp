// JPEG with libjpeg-turbo: decoded at the smallest DCT scale not below the size wanted,
// scanline by scanline into the shrink; grey, YCbCr, RGB and CMYK (Adobe's inverted too);
// the EXIF orientation read with libexif.
#include <algorithm>
#include <csetjmp>
#include <cstddef>  // jpeglib.h needs size_t and FILE declared before it
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <libexif/exif-data.h>
// clang-format on

#include "fit/fit.h"

namespace fit {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// The library's warnings (corrupt data it gets past) are not the user's business.
void OnJpegMessage(j_common_ptr) {}

// The orientation tag of an APP1 marker's EXIF data, 1 (upright) when there is none. The
// data is loaded with libexif's default options, which mend the entries as they are read.
int ExifOrientation(const uint8_t* data, unsigned length) {
  ExifData* ed = exif_data_new();
  if (ed == nullptr) return 1;
  exif_data_load_data(ed, data, length);
  int orientation = 1;
  ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (e != nullptr && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2) {
    orientation = exif_get_short(e->data, exif_data_get_byte_order(ed));
  }
  exif_data_unref(ed);
  return orientation;
}

// A progressive JPEG of many thousands of scans takes minutes to decode for nothing
// (libjpeg-turbo's own advice is a limit such as djpeg's -maxscans).
constexpr int kMaxScans = 1000;

void OnJpegProgress(j_common_ptr c) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxScans);
    std::longjmp(e->jump, 1);
  }
}

// What a JPEG of several scans holds until its last one: every coefficient, 64 of 2 bytes
// a block, in whole MCUs of each component. A JPEG of one scan needs a few rows.
uint64_t CoefficientBytes(jpeg_decompress_struct& c) {
  if (!jpeg_has_multiple_scans(&c)) return 0;
  uint64_t bytes = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& k = c.comp_info[i];
    // Up to whole MCUs: a sampling factor is 1 to 4.
    const auto round = [](uint64_t n, int factor) {
      const auto to = static_cast<uint64_t>(factor);
      return (n + to - 1) / to * to;
    };
    bytes += round(k.width_in_blocks, k.h_samp_factor) *
             round(k.height_in_blocks, k.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

}  // namespace

bool DecodeJpeg(Job& job) {
  jpeg_decompress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  if (setjmp(err.jump) != 0) {
    job.why = err.message;
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  // The library's own allocations bounded by the rule too, past what is checked below.
  c.mem->max_memory_to_use = static_cast<long>(MemoryAllowed(job.fileBytes));
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnJpegProgress;
  c.progress = &progress;
  jpeg_stdio_src(&c, job.in);
  jpeg_save_markers(&c, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&c, TRUE);
  int orientation = 1;
  for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      orientation = ExifOrientation(m->data, m->data_length);
      break;
    }
  }
  uint32_t ww = 0;
  uint32_t wh = 0;
  if (!Begin(job, c.image_width, c.image_height, orientation, ww, wh) ||
      !WithinMemory(job, c.progressive_mode ? "progressive JPEG" : "JPEG of several scans",
                    c.image_width, c.image_height, CoefficientBytes(c))) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  c.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The smallest scale M/8 whose output is not below the size wanted on either side, so
  // the larger of the two ratios decides; a picture wanted larger is decoded whole.
  for (unsigned m = 1; m <= 8; ++m) {
    c.scale_num = m;
    c.scale_denom = 8;
    jpeg_calc_output_dimensions(&c);
    if (c.output_width >= std::min(ww, c.image_width) &&
        c.output_height >= std::min(wh, c.image_height)) {
      break;
    }
  }
  jpeg_start_decompress(&c);
  StartShrink(job, c.output_width, c.output_height, ww, wh);
  const JDIMENSION w = c.output_width;
  JSAMPARRAY line = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                           w * static_cast<JDIMENSION>(c.output_components), 1);
  JSAMPARRAY rgb =
      (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, w * 3, 1);
  // Adobe's CMYK JPEGs store the inks inverted (255 is no ink); others as they are.
  const bool inverted = c.saw_Adobe_marker != 0;
  while (c.output_scanline < c.output_height) {
    const JDIMENSION y = c.output_scanline;
    jpeg_read_scanlines(&c, line, 1);
    const uint8_t* px = line[0];
    if (cmyk) {
      uint8_t* out = rgb[0];
      for (JDIMENSION x = 0; x < w; ++x, px += 4, out += 3) {
        const uint32_t k = inverted ? px[3] : 255u - px[3];
        for (int i = 0; i < 3; ++i) {
          const uint32_t ink = inverted ? px[i] : 255u - px[i];
          out[i] = static_cast<uint8_t>((ink * k + 127) / 255);
        }
      }
      px = rgb[0];
    }
    AddPixels(job.shrink, y, 0, 1, px, w, 3);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

}  // namespace fit
