// The copies pictyr is given of an animation: each frame composed as it plays, fitted to the
// box as the first was, and sent to the session as it asks for them.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fit/animation.h"
#include "fit/copy.h"
#include "fit/run.h"
#include "fit/session.h"

namespace fit {

namespace {

// The GIF87a of an animation's canvas as it stands, fitted to the box as the first frame was.
std::vector<uint8_t> FitCanvas(const Animation& a, Box box, bool print, Rgb background,
                               uint64_t fileBytes, Frame& frame) {
  Job job;
  job.background = background;
  job.fileBytes = fileBytes;
  job.want = [&](uint32_t uw, uint32_t uh, uint32_t& ww, uint32_t& wh) {
    frame = FitFrame(uw, uh, box);
    const Cell cell = CellFor(frame, print);
    ww = static_cast<uint32_t>(frame.gx) * cell.w;
    wh = static_cast<uint32_t>(frame.gy) * cell.h;
  };
  uint32_t ww = 0, wh = 0;
  if (!Begin(job, a.width, a.height, 1, ww, wh)) return {};
  StartShrink(job, a.width, a.height, ww, wh);
  for (uint32_t y = 0; y < a.height; ++y)
    AddPixels(job.shrink, y, 0, 1, &a.canvas[size_t{y} * a.width * 4], a.width, 4);
  const Picture picture = FinishShrink(job.shrink, 1);
  job.shrink = Shrink{};
  return MakeGif(picture, Quantize(picture), ww, wh);
}

// Composes frame `number` (from 1) of an opened animation and fits it to the box. Empty, with
// a message said, on failure.
std::vector<uint8_t> FrameGif(const Source& src, Animation& a, uint64_t fileBytes, int number,
                              Box box, bool print, Rgb background, Made& made) {
  if (number > a.frames) {
    Fail(src.shown + ": no frame " + std::to_string(number) + ", it has " +
         std::to_string(a.frames));
    return {};
  }
  std::string why;
  for (int i = 0; i < number; ++i) {
    int delay = 0;
    if (!NextFrame(a, delay, why)) {
      Fail(src.shown + ": frame " + std::to_string(i + 1) + ": " + why);
      return {};
    }
  }
  const std::vector<uint8_t> gif = FitCanvas(a, box, print, background, fileBytes, made.frame);
  if (gif.empty()) Fail(src.shown + ": cannot fit frame " + std::to_string(number));
  return gif;
}

// Sends the frames of an animation as the session asks for them (SessionSetup::animate).
// The fitted GIFs of one play are kept while they are within the memory rule, so that later
// plays decode nothing; else every play decodes the frames again in turn.
bool Play(const Source& src, Animation& a, uint64_t fileBytes, Box box, Rgb background, int first,
          int ask, int tell) {
  std::string why;
  const uint64_t keep = MemoryAllowed(fileBytes) / 2;
  std::vector<std::vector<uint8_t>> kept;
  std::vector<int> delays;
  uint64_t keptBytes = 0;
  bool keeping = first == 0;
  for (int play = 0; a.loops == 0 || play < a.loops; ++play) {
    const bool fromKept = play > 0 && keeping;
    for (int i = 0; i < a.frames; ++i) {
      int delay = 0;
      std::vector<uint8_t> gif;
      if (fromKept) {
        delay = delays[static_cast<size_t>(i)];
      } else {
        if (!NextFrame(a, delay, why)) {
          Fail(src.shown + ": frame " + std::to_string(i + 1) + ": " + why);
          return false;
        }
        if (play == 0 && i < first) continue;
        Frame frame{1, 1};
        gif = FitCanvas(a, box, false, background, fileBytes, frame);
        if (gif.empty()) return false;
        if (keeping && play == 0) {
          keptBytes += gif.size();
          keeping = keptBytes <= keep;
          if (keeping) {
            kept.push_back(gif);
            delays.push_back(delay);
          } else {
            kept.clear();
            delays.clear();
          }
        }
      }
      const std::vector<uint8_t>& bytes = fromKept ? kept[static_cast<size_t>(i)] : gif;
      char b = 0;
      ssize_t n = 0;
      while ((n = read(ask, &b, 1)) < 0 && errno == EINTR) {
      }
      if (n != 1) return true;  // the session wants no more
      const std::string head = std::to_string(i) + '\0' + std::to_string(delay) + '\0' +
                               std::to_string(bytes.size()) + '\0';
      if (!WriteAll(tell, head.data(), head.size()) ||
          !WriteAll(tell, reinterpret_cast<const char*>(bytes.data()), bytes.size()))
        return true;
    }
  }
  return true;
}

}  // namespace

// Writes the GIF87a of frame `number` (from 1) of an animation fitted to the box. False with
// a message said.
bool MakeFrameGif(const Source& src, Format format, uint64_t fileBytes, int number, Box box,
                  bool print, Rgb background, Made& made) {
  Animation a;
  std::string why;
  if (!OpenAnimation(a, src.path, format, fileBytes, why)) {
    Fail(src.shown + ": no frame " + std::to_string(number) + ": " + why);
    return false;
  }
  const std::vector<uint8_t> gif =
      FrameGif(src, a, fileBytes, number, box, print, background, made);
  CloseAnimation(a);
  if (gif.empty()) return false;
  return WriteCopy(src, SetGifName(src.base), gif);
}

// The number of frames of an animated GIF or WebP; 1 for anything else.
int FramesOf(const Source& src) {
  uint64_t fileBytes = 0;
  const Format format = FormatOf(src, fileBytes);
  if (format != Format::kGif && format != Format::kWebp) return 1;
  Animation a;
  std::string why;
  const int frames = OpenAnimation(a, src.path, format, fileBytes, why) ? a.frames : 1;
  CloseAnimation(a);
  return frames;
}

// The animation of the picture played for the session, in its worker.
bool Animate(const Source& src, Box box, Rgb background, int first, int ask, int tell) {
  uint64_t fileBytes = 0;
  const Format format = FormatOf(src, fileBytes);
  Animation a;
  std::string why;
  if (!OpenAnimation(a, src.path, format, fileBytes, why)) {
    Fail(src.shown + ": cannot play the animation: " + why);
    return false;
  }
  const bool ok = Play(src, a, fileBytes, box, background, first, ask, tell);
  CloseAnimation(a);
  return ok;
}

}  // namespace fit
