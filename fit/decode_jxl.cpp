// JPEG XL with libjxl: the file fed in chunks, the first (whole) frame's rows handed by the
// library's row callback straight to the shrink as stored, its orientation applied there.
#include <fcntl.h>
#include <jxl/decode.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fit/fit.h"

namespace fit {

namespace {

// Peak memory a pixel of a JPEG XL picture takes in libjxl, which holds its frame's planes
// in floats whatever the output (measured on lossy and lossless, 8 and 16 bits: at most 15
// bytes; with alpha, 54 lossy and 33 lossless).
constexpr uint32_t kJxlBytesPerPixel = 16;
constexpr uint32_t kJxlAlphaBytesPerPixel = 56;
constexpr size_t kChunk = 1 << 16;

struct JxlRows {
  Shrink* shrink;
  int channels;
};

// Called, without a parallel runner, on this thread only: the sums need no lock.
void OnJxlRow(void* opaque, size_t x, size_t y, size_t n, const void* pixels) {
  const auto* rows = static_cast<const JxlRows*>(opaque);
  AddPixels(*rows->shrink, static_cast<uint32_t>(y), static_cast<uint32_t>(x), 1,
            static_cast<const uint8_t*>(pixels), static_cast<uint32_t>(n), rows->channels);
}

// Pictures coded in the library's own colour space come out as sRGB; others are taken in
// theirs, as plain RGB.
void PreferSrgb(JxlDecoder* dec, bool grey) {
  JxlColorEncoding srgb{};
  srgb.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  srgb.white_point = JXL_WHITE_POINT_D65;
  srgb.primaries = JXL_PRIMARIES_SRGB;
  srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
  JxlDecoderSetPreferredColorProfile(dec, &srgb);  // refused where the picture's own is fixed
}

// Steps the decoder through one picture; false with job.why.
bool Run(Job& job, JxlDecoder* dec) {
  std::vector<uint8_t> data;
  JxlBasicInfo info{};
  JxlRows rows{&job.shrink, 3};
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_NEED_MORE_INPUT) {
      // The bytes not taken yet stay, and the next chunk goes after them. The input is never
      // closed: at its end the library would print its own complaint.
      const size_t left = JxlDecoderReleaseInput(dec);
      data.erase(data.begin(), data.end() - static_cast<long>(left));
      const size_t had = data.size();
      data.resize(had + kChunk);
      const size_t n = std::fread(data.data() + had, 1, kChunk, job.in);
      data.resize(had + n);
      if (n == 0) {
        job.why = "the file ends early";
        return false;
      }
      if (JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS) {
        job.why = "libjxl takes no more input";
        return false;
      }
    } else if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) {
        job.why = "no basic information";
        return false;
      }
      uint32_t ww = 0;
      uint32_t wh = 0;
      if (!Begin(job, info.xsize, info.ysize, static_cast<int>(info.orientation), ww, wh) ||
          !HeldFits(job, "JPEG XL picture", info.xsize, info.ysize,
                    info.alpha_bits > 0 ? kJxlAlphaBytesPerPixel : kJxlBytesPerPixel)) {
        return false;
      }
      StartShrink(job, info.xsize, info.ysize, ww, wh);
      rows.channels = info.alpha_bits > 0 ? 4 : 3;
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      PreferSrgb(dec, info.num_color_channels == 1);
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      // Every kind (grey, 16-bit, float) as 8-bit RGB or RGBA, alpha not premultiplied.
      const JxlPixelFormat format{static_cast<uint32_t>(rows.channels), JXL_TYPE_UINT8,
                                  JXL_NATIVE_ENDIAN, 0};
      if (JxlDecoderSetImageOutCallback(dec, &format, OnJxlRow, &rows) != JXL_DEC_SUCCESS) {
        job.why = "libjxl refuses the pixel format";
        return false;
      }
    } else if (status == JXL_DEC_FULL_IMAGE) {
      return true;  // the first frame: an animation shows it
    } else if (status == JXL_DEC_SUCCESS) {
      job.why = "no image in the file";
      return false;
    } else {
      job.why = "corrupt JPEG XL data";
      return false;
    }
  }
}

// Debian's libjxl prints a trace of every failure on standard error; the reason is said
// once, as one line, by the caller. Returns the descriptor to restore, or -1.
int MuteStderr() {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return -1;
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0) dup2(null, STDERR_FILENO);
  close(null);
  return saved;
}

void RestoreStderr(int saved) {
  if (saved < 0) return;
  dup2(saved, STDERR_FILENO);
  close(saved);
}

}  // namespace

bool DecodeJxl(Job& job) {
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  if (dec == nullptr) {
    job.why = "out of memory";
    return false;
  }
  // The shrink turns the picture upright, so the rows come as stored.
  JxlDecoderSetKeepOrientation(dec, JXL_TRUE);
  JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
  bool ok = JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS;
  if (!ok) {
    job.why = "libjxl refuses its events";
  } else {
    const int saved = MuteStderr();
    ok = Run(job, dec);
    RestoreStderr(saved);
  }
  JxlDecoderDestroy(dec);
  return ok;
}

}  // namespace fit
