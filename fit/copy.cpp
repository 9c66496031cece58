// The copy pictyr is given of a still picture: read with its format's library, fitted to a
// box and written as a GIF87a, or the file itself for a GIF87a that only pictyr reads.
#include "fit/copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fit/newer.h"
#include "fit/run.h"
#include "writer/gifwriter.h"

namespace fit {

// The line said when pictyr shows the file itself.
void SayAsItIs(const Source& src, const Made& made) {
  Fail(src.shown + ": " + made.why + "; pictyr shows it as it is, not resized");
}

// Reads the picture and writes the GIF87a for a frame fitted to the box: one pixel a
// character when printing, else pictyr's largest cells. False with a message said.
bool MakeGifFor(const Source& src, Box box, bool print, Rgb background, Made& made, int frame) {
  std::FILE* in = OpenPicture(src);
  if (in == nullptr) return false;
  struct stat st {};
  const uint64_t fileBytes =
      fstat(fileno(in), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint8_t head[kSniffBytes] = {};
  const size_t got = std::fread(head, 1, sizeof head, in);
  std::rewind(in);
  const Format format = Sniff(head, got);
  if (format == Format::kUnknown) {
    std::fclose(in);
    Fail(src.shown + (got == 0 ? ": the file is empty" : kNotAPicture));
    return false;
  }
  if (frame > 1) {
    std::fclose(in);
    if (format == Format::kGif || format == Format::kWebp)
      return MakeFrameGif(src, format, fileBytes, frame, box, print, background, made);
    Fail(src.shown + ": no frame " + std::to_string(frame) + ", it is no animation");
    return false;
  }
  Job job;
  job.in = in;
  job.shown = src.shown;
  job.background = background;
  job.fileBytes = fileBytes;
  job.want = [&](uint32_t uw, uint32_t uh, uint32_t& ww, uint32_t& wh) {
    made.frame = FitFrame(uw, uh, box);
    const Cell cell = CellFor(made.frame, print);
    ww = static_cast<uint32_t>(made.frame.gx) * cell.w;
    wh = static_cast<uint32_t>(made.frame.gy) * cell.h;
  };
  bool ok = false;
  switch (format) {
    case Format::kJpeg: ok = DecodeJpeg(job); break;
    case Format::kPng: ok = DecodePng(job); break;
    case Format::kGif: ok = DecodeGif(job); break;
    case Format::kWebp: ok = DecodeWebp(job); break;
    case Format::kTiff: ok = DecodeTiff(job); break;
    case Format::kHeif:
    case Format::kAvif:
    case Format::kJxl: ok = DecodeNewer(format, job); break;
    case Format::kUnknown: break;
  }
  std::fclose(in);
  const std::string gif = SetGifName(src.base);
  if (!ok) {
    // pictyr itself may read a GIF87a whose pixels giflib refuses before a whole row: it
    // gets the file as it is, within the memory rule, for pictyr holds its whole screen.
    // (One whose header giflib cannot read, pictyr cannot either.)
    const bool gif87a = std::memcmp(head, "GIF87a", 6) == 0 && got >= 10;
    const uint32_t sw = uint32_t{head[6]} | uint32_t{head[7]} << 8;
    const uint32_t sh = uint32_t{head[8]} | uint32_t{head[9]} << 8;
    if (gif87a && sw > 0 && sh > 0 && job.width > 0 && !job.refused) {
      if (!WithinMemory(job, "GIF87a", sw, sh, uint64_t{sw + 1} * sh)) {
        Fail(src.shown + ": cannot read this picture: " + job.why);
        return false;
      }
      const std::string target = src.path[0] == '/' ? src.path : PathHere(src.path);
      if (symlink(target.c_str(), gif.c_str()) != 0) {
        Fail(src.shown + ": cannot make a temporary link in " + TemporaryParent() + ": " +
             std::strerror(errno));
        return false;
      }
      made.why = job.why;
      made.frame = FitFrame(sw, sh, box);
      made.asItIs = true;
      return true;
    }
    Fail(src.shown + ": cannot read this picture: " + (job.why.empty() ? "corrupt" : job.why));
    return false;
  }
  const Picture picture = FinishShrink(job.shrink, job.orientation);
  job.shrink = Shrink{};
  const Palette palette = Quantize(picture);
  const Cell cell = CellFor(made.frame, print);
  const uint32_t width = static_cast<uint32_t>(made.frame.gx) * cell.w;
  const uint32_t height = static_cast<uint32_t>(made.frame.gy) * cell.h;
  if (!WriteGif(gif, MakeGif(picture, palette, width, height))) {
    const int error = errno;
    unlink(gif.c_str());
    Fail(src.shown + ": cannot write a temporary file in " + TemporaryParent() + ": " +
         std::strerror(error));
    return false;
  }
  return true;
}

}  // namespace fit
