// WebP with libwebp: the incremental decoder fed the file in chunks, its own scaler
// averaging down to the shrunk size (so only that is ever held); the first frame of an
// animation through libwebpdemux.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <vector>

#include "fit/fit.h"

namespace fit {

namespace {

constexpr size_t kChunk = 1 << 16;
// The most pixels decoded whole (4 bytes each).
constexpr uint64_t kMaxWholePixels = uint64_t{1} << 20;

// What libwebp holds to decode a bitstream of w x h besides its output: a lossless one
// keeps all its pixels, 4 bytes each, and a lossy one with alpha its alpha plane; a lossy
// one only a few rows.
uint64_t LibraryBytes(const WebPBitstreamFeatures& f) {
  const uint64_t pixels =
      uint64_t{static_cast<uint32_t>(f.width)} * static_cast<uint32_t>(f.height);
  if (f.format == 2) return 4 * pixels;
  return f.has_alpha ? pixels : 0;
}

std::string WebpWhy(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends early";
    default: return "cannot be decoded";
  }
}

// Sets up a decoding to RGBA (RGB for a picture without alpha, the shrink's fast case),
// scaled by libwebp from w x h to sw x sh where they differ.
bool StartConfig(Job& job, WebPDecoderConfig& config, uint32_t w, uint32_t h, uint32_t sw,
                 uint32_t sh, bool alpha = true) {
  if (!WebPInitDecoderConfig(&config)) {
    job.why = "libwebp version mismatch";
    return false;
  }
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  if (sw != w || sh != h) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(sw);
    config.options.scaled_height = static_cast<int>(sh);
  }
  return true;
}

// Decodes a WebP bitstream held in memory into the shrink at a given offset and scale.
bool DecodeInto(Job& job, const uint8_t* data, size_t size, uint32_t fw, uint32_t fh, uint32_t ox,
                uint32_t oy, uint32_t scaledW, uint32_t scaledH) {
  WebPDecoderConfig config;
  if (!StartConfig(job, config, fw, fh, scaledW, scaledH)) return false;
  const VP8StatusCode status = WebPDecode(data, size, &config);
  if (status != VP8_STATUS_OK) {
    job.why = WebpWhy(status);
    WebPFreeDecBuffer(&config.output);
    return false;
  }
  const WebPRGBABuffer& out = config.output.u.RGBA;
  for (int y = 0; y < config.output.height; ++y) {
    AddPixels(job.shrink, oy + static_cast<uint32_t>(y), ox, 1,
              out.rgba + static_cast<size_t>(y) * static_cast<size_t>(out.stride),
              static_cast<uint32_t>(config.output.width), 4);
  }
  WebPFreeDecBuffer(&config.output);
  return true;
}

bool DecodeAnimation(Job& job, std::vector<uint8_t>& data, const WebPBitstreamFeatures& canvas) {
  // An animation is demuxed from memory: its file is held whole.
  const auto cw0 = static_cast<uint32_t>(canvas.width);
  const auto ch0 = static_cast<uint32_t>(canvas.height);
  if (!WithinMemory(job, "animated WebP", cw0, ch0, job.fileBytes)) return false;
  std::vector<uint8_t> chunk(kChunk);
  size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), job.in)) > 0) {
    // A file that grows while it is read is held only up to what its size allowed.
    if (!WithinMemory(job, "animated WebP", cw0, ch0, uint64_t{data.size()} + n)) return false;
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
  }
  WebPData whole{data.data(), data.size()};
  WebPDemuxer* demux = WebPDemux(&whole);
  if (demux == nullptr) {
    job.why = "corrupt WebP container";
    return false;
  }
  const uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const uint32_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPIterator it;
  uint32_t ww = 0;
  uint32_t wh = 0;
  bool ok = Begin(job, cw, ch, 1, ww, wh);
  WebPBitstreamFeatures frame;
  if (ok && !WebPDemuxGetFrame(demux, 1, &it)) {
    job.why = "no frame in the animation";
    ok = false;
  } else if (ok && WebPGetFeatures(it.fragment.bytes, it.fragment.size, &frame) == VP8_STATUS_OK &&
             !WithinMemory(job, "animated WebP", cw, ch, data.size() + LibraryBytes(frame))) {
    WebPDemuxReleaseIterator(&it);
    ok = false;
  } else if (ok) {
    // The canvas is taken at the shrunk size, as a still picture is, and the frame is
    // scaled by libwebp to its part of it.
    const uint32_t sw = std::max<uint32_t>(1, std::min(cw, ww));
    const uint32_t sh = std::max<uint32_t>(1, std::min(ch, wh));
    StartShrink(job, sw, sh, sw, sh);
    const auto scaleX = [&](uint64_t v) { return static_cast<uint32_t>(v * sw / cw); };
    const auto scaleY = [&](uint64_t v) { return static_cast<uint32_t>(v * sh / ch); };
    const auto fw = static_cast<uint32_t>(it.width);
    const auto fh = static_cast<uint32_t>(it.height);
    const uint32_t x0 = scaleX(static_cast<uint32_t>(it.x_offset));
    const uint32_t y0 = scaleY(static_cast<uint32_t>(it.y_offset));
    const uint32_t x1 = std::max(x0 + 1, scaleX(uint64_t{static_cast<uint32_t>(it.x_offset)} + fw));
    const uint32_t y1 = std::max(y0 + 1, scaleY(uint64_t{static_cast<uint32_t>(it.y_offset)} + fh));
    for (uint32_t y = 0; y < sh; ++y) {
      if (y < y0 || y >= y1) {
        AddBackground(job.shrink, y, 0, sw);
      } else {
        AddBackground(job.shrink, y, 0, std::min(x0, sw));
        AddBackground(job.shrink, y, x1, sw);
      }
    }
    ok = DecodeInto(job, it.fragment.bytes, it.fragment.size, fw, fh, x0, y0, x1 - x0, y1 - y0);
    WebPDemuxReleaseIterator(&it);
  }
  WebPDemuxDelete(demux);
  return ok;
}

}  // namespace

bool DecodeWebp(Job& job) {
  std::vector<uint8_t> head(kChunk);
  const size_t got = std::fread(head.data(), 1, head.size(), job.in);
  head.resize(got);
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
  if (status != VP8_STATUS_OK) {
    job.why = WebpWhy(status);
    return false;
  }
  if (features.has_animation) return DecodeAnimation(job, head, features);
  const auto w = static_cast<uint32_t>(features.width);
  const auto h = static_cast<uint32_t>(features.height);
  uint32_t ww = 0;
  uint32_t wh = 0;
  if (!Begin(job, w, h, 1, ww, wh) ||
      !WithinMemory(job, features.format == 2 ? "lossless WebP" : "WebP", w, h,
                    LibraryBytes(features))) {
    return false;
  }
  // A small picture is decoded whole and shrunk here; a large one is averaged down to the
  // shrunk size by libwebp's own scaler, so only that size is ever held.
  const bool whole = uint64_t{w} * h <= kMaxWholePixels;
  const uint32_t sw = whole ? w : std::max<uint32_t>(1, std::min(w, ww));
  const uint32_t sh = whole ? h : std::max<uint32_t>(1, std::min(h, wh));
  StartShrink(job, sw, sh, whole ? ww : sw, whole ? wh : sh);
  WebPDecoderConfig config;
  const bool alpha = features.has_alpha != 0;
  if (!StartConfig(job, config, w, h, sw, sh, alpha)) return false;
  WebPIDecoder* idec = WebPIDecode(nullptr, 0, &config);
  if (idec == nullptr) {
    job.why = "out of memory";
    return false;
  }
  VP8StatusCode s = WebPIAppend(idec, head.data(), head.size());
  std::vector<uint8_t>& chunk = head;
  chunk.resize(kChunk);
  while (s == VP8_STATUS_SUSPENDED) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), job.in);
    if (n == 0) break;
    s = WebPIAppend(idec, chunk.data(), n);
  }
  bool ok = s == VP8_STATUS_OK;
  if (!ok) {
    job.why = WebpWhy(s == VP8_STATUS_SUSPENDED ? VP8_STATUS_NOT_ENOUGH_DATA : s);
  } else {
    const WebPRGBABuffer& out = config.output.u.RGBA;
    for (int y = 0; y < config.output.height; ++y) {
      AddPixels(job.shrink, static_cast<uint32_t>(y), 0, 1,
                out.rgba + static_cast<size_t>(y) * static_cast<size_t>(out.stride),
                static_cast<uint32_t>(config.output.width), alpha ? 4 : 3);
    }
  }
  WebPIDelete(idec);
  WebPFreeDecBuffer(&config.output);
  return ok;
}

}  // namespace fit
