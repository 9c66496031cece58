// An animation's frames read in turn, whatever its format, within the memory rule.
#include "fit/animation.h"

namespace fit {

bool OpenAnimation(Animation& a, const std::string& path, Format format, uint64_t fileBytes,
                   std::string& why) {
  CloseAnimation(a);
  a.path = path;
  a.format = format;
  bool ok = false;
  if (format == Format::kGif) ok = OpenGifAnimation(a, why);
  if (format == Format::kWebp) ok = OpenWebpAnimation(a, why);
  if (!ok) {
    if (why.empty()) why = "not an animation";
    CloseAnimation(a);
    return false;
  }
  // The canvas, the copy a restoring frame keeps, and a WebP's file and its own canvases.
  Job job;
  job.fileBytes = fileBytes;
  const uint64_t canvas = uint64_t{a.width} * a.height * 4;
  const uint64_t need = canvas * 2 + (format == Format::kWebp ? a.data.size() + canvas * 2 : 0);
  if (!WithinMemory(job, "animation", a.width, a.height, need)) {
    why = job.why;
    CloseAnimation(a);
    return false;
  }
  a.canvas.assign(static_cast<size_t>(canvas), 0);
  return true;
}

bool NextFrame(Animation& a, int& delayMs, std::string& why) {
  const bool ok =
      a.format == Format::kGif ? NextGifFrame(a, delayMs, why) : NextWebpFrame(a, delayMs, why);
  if (!ok) return false;
  delayMs = PlayedDelay(delayMs);
  a.next = a.next + 1 == a.frames ? 0 : a.next + 1;
  return true;
}

void CloseAnimation(Animation& a) {
  CloseGifAnimation(a);
  CloseWebpAnimation(a);
  a = Animation{};
}

}  // namespace fit
