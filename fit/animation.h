// The frames of an animated GIF or WebP, composed one after another on the picture's canvas
// (RGBA, not premultiplied): each read in turn, none held but the canvas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fit/fit.h"

struct GifFileType;
struct WebPAnimDecoder;

namespace fit {

// Delays shorter than this are taken as kSlowDelayMs, as browsers take them: many files
// say 0 or 10 ms and mean "the default".
constexpr int kFastestDelayMs = 20;
constexpr int kSlowDelayMs = 100;

struct Animation {
  Format format = Format::kUnknown;
  std::string path;
  uint32_t width = 0, height = 0;  // the canvas
  int frames = 0;                  // counted when opened
  int loops = 0;                   // 0: forever, else the number of times it plays
  int next = 0;                    // the frame the next NextFrame composes
  std::vector<uint8_t> canvas;     // width x height RGBA
  // GIF: the file read record by record, and what the last frame leaves to the next.
  GifFileType* gif = nullptr;
  std::vector<uint8_t> saved;  // the canvas before a frame that restores it (disposal 3)
  int disposal = 0;            // the last frame's disposal method
  uint32_t left = 0, top = 0, right = 0, bottom = 0;  // the last frame's rectangle, clipped
  // WebP: the whole file, its decoder, the last frame's timestamp.
  std::vector<uint8_t> data;
  WebPAnimDecoder* webp = nullptr;
  int timestamp = 0;
};

// Opens an animation of the given format: counts its frames and checks its canvas against
// the memory rule. False (with why) when it cannot be read.
bool OpenAnimation(Animation& a, const std::string& path, Format format, uint64_t fileBytes,
                   std::string& why);
// Composes frame a.next on the canvas and gives its delay (already taken from too fast to
// kSlowDelayMs); after the last frame it starts again from the first. False with why.
bool NextFrame(Animation& a, int& delayMs, std::string& why);
void CloseAnimation(Animation& a);

// The format's halves of the three above.
bool OpenGifAnimation(Animation& a, std::string& why);
bool NextGifFrame(Animation& a, int& delayMs, std::string& why);
void CloseGifAnimation(Animation& a);
bool OpenWebpAnimation(Animation& a, std::string& why);
bool NextWebpFrame(Animation& a, int& delayMs, std::string& why);
void CloseWebpAnimation(Animation& a);

// A delay as played: under kFastestDelayMs it is kSlowDelayMs.
inline int PlayedDelay(int ms) { return ms < kFastestDelayMs ? kSlowDelayMs : ms; }

}  // namespace fit
