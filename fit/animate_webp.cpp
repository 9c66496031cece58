// An animated WebP with libwebpdemux's animation decoder, which composes each frame on its
// canvas itself; the delays come from its timestamps.
#include <webp/demux.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fit/animation.h"

namespace fit {

namespace {

bool StartDecoder(Animation& a, std::string& why) {
  if (a.webp != nullptr) WebPAnimDecoderDelete(a.webp);
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    why = "the WebP library is not the one built with";
    return false;
  }
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{a.data.data(), a.data.size()};
  a.webp = WebPAnimDecoderNew(&data, &options);
  a.timestamp = 0;
  if (a.webp == nullptr) why = "not an animated WebP that can be read";
  return a.webp != nullptr;
}

}  // namespace

bool OpenWebpAnimation(Animation& a, std::string& why) {
  std::FILE* in = std::fopen(a.path.c_str(), "rb");
  if (in == nullptr) {
    why = std::strerror(errno);
    return false;
  }
  // The whole file is the decoder's input; the memory rule allows a picture its own bytes.
  uint8_t buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    if (a.data.size() + n > kMaxInputBytes) break;
    a.data.insert(a.data.end(), buffer, buffer + n);
  }
  std::fclose(in);
  // The demuxer reads the canvas's size without making it: the decoder is made only after
  // the memory rule has passed the canvas, for the first frame.
  const WebPData data{a.data.data(), a.data.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) {
    why = "not an animated WebP that can be read";
    return false;
  }
  a.width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  a.height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  a.frames = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
  a.loops = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT));
  WebPDemuxDelete(demux);
  if (a.frames <= 0) why = "no image in the file";
  if (a.width == 0 || a.height == 0 || a.width > kMaxSide || a.height > kMaxSide ||
      uint64_t{a.width} * a.height > kMaxPixels)
    why = "the canvas is " + std::to_string(a.width) + "x" + std::to_string(a.height);
  return why.empty();
}

bool NextWebpFrame(Animation& a, int& delayMs, std::string& why) {
  if (a.next == 0 && !StartDecoder(a, why)) return false;
  uint8_t* pixels = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(a.webp, &pixels, &timestamp)) {
    why = "a frame cannot be decoded";
    return false;
  }
  std::memcpy(a.canvas.data(), pixels, a.canvas.size());
  delayMs = timestamp - a.timestamp;
  a.timestamp = timestamp;
  return true;
}

void CloseWebpAnimation(Animation& a) {
  if (a.webp != nullptr) WebPAnimDecoderDelete(a.webp);
  a.webp = nullptr;
}

}  // namespace fit
