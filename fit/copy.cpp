// The copy pictyr is given of a still picture: read with its format's library, fitted to a
// box and written as a GIF87a, or the file itself for a GIF87a that only pictyr reads.
#include "fit/copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "fit/newer.h"
#include "fit/run.h"
#include "writer/gifwriter.h"

namespace fit {
namespace {

// The region moved and cut to lie inside a picture of w x h, at least a pixel.
Region Within(Region r, uint32_t w, uint32_t h) {
  r.w = std::max<uint32_t>(1, std::min(r.w, w));
  r.h = std::max<uint32_t>(1, std::min(r.h, h));
  r.x = std::min(r.x, w - r.w);
  r.y = std::min(r.y, h - r.h);
  return r;
}

// The whole picture is read at the size that gives the region the GIF's pixels (never more
// than its own), within the memory rule: the shrink keeps 16 bytes a pixel, the picture 3,
// of the region's rows alone where the shrink can keep them alone.
void WantForRegion(const Region& r, uint32_t uw, uint32_t uh, bool rowsAlone, uint64_t allowed,
                   uint32_t& ww, uint32_t& wh) {
  const uint64_t w = std::min<uint64_t>(uw, (uint64_t{uw} * ww + r.w - 1) / r.w);
  const uint64_t h = std::min<uint64_t>(uh, (uint64_t{uh} * wh + r.h - 1) / r.h);
  const uint64_t held = rowsAlone ? h * r.h / uh + 2 : h;
  const double room = static_cast<double>(allowed / 2) / (static_cast<double>(w * held) * 19.0);
  const double f = room < 1.0 ? std::sqrt(room) : 1.0;
  ww = std::max<uint32_t>(1, static_cast<uint32_t>(static_cast<double>(w) * f));
  wh = std::max<uint32_t>(1, static_cast<uint32_t>(static_cast<double>(h) * f));
}

// The region of a picture of pw x ph, out of its copy `p` at any smaller size, whose rows
// are those from `firstRow` on of a copy `fullHeight` high.
Picture Crop(const Picture& p, const Region& r, uint32_t pw, uint32_t ph, uint32_t firstRow,
             uint32_t fullHeight) {
  const uint32_t x0 = static_cast<uint32_t>(uint64_t{r.x} * p.width / pw);
  const uint32_t top = static_cast<uint32_t>(uint64_t{r.y} * fullHeight / ph);
  const uint32_t y0 = std::min(top > firstRow ? top - firstRow : 0, p.height - 1);
  const uint32_t x1 =
      std::max(x0 + 1, static_cast<uint32_t>((uint64_t{r.x + r.w} * p.width + pw - 1) / pw));
  const uint32_t end =
      static_cast<uint32_t>((uint64_t{r.y + r.h} * fullHeight + ph - 1) / ph) - firstRow;
  const uint32_t y1 = std::max(y0 + 1, end);
  Picture c;
  c.width = std::min(x1, p.width) - x0;
  c.height = std::min(y1, p.height) - y0;
  c.pixels.reserve(size_t{c.width} * c.height);
  for (uint32_t y = y0; y < y0 + c.height; ++y) {
    const Rgb* row = &p.pixels[size_t{y} * p.width + x0];
    c.pixels.insert(c.pixels.end(), row, row + c.width);
  }
  return c;
}

}  // namespace

// The line said when pictyr shows the file itself.
void SayAsItIs(const Source& src, const Made& made) {
  Fail(src.shown + ": " + made.why + "; pictyr shows it as it is, not resized");
}

// Reads the picture and writes the GIF87a for a frame fitted to the box: one pixel a
// character when printing, else pictyr's largest cells. False with a message said.
bool MakeGifFor(const Source& src, Box box, bool print, Rgb background, Made& made, int frame,
                Region region) {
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
    made.photoWidth = uw;
    made.photoHeight = uh;
    made.gifWidth = ww = static_cast<uint32_t>(made.frame.gx) * cell.w;
    made.gifHeight = wh = static_cast<uint32_t>(made.frame.gy) * cell.h;
    if (region.w == 0) return;
    region = Within(region, uw, uh);
    const bool rows = RowsStayRows(job.orientation);
    WantForRegion(region, uw, uh, rows, MemoryAllowed(fileBytes), ww, wh);
    if (rows) {
      job.windowTop = region.y;
      job.windowRows = region.h;
    }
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
  Picture picture = FinishShrink(job.shrink, job.orientation);
  const uint32_t firstRow = job.shrink.firstRow;
  // Turned a quarter, the shrunk picture's rows are its stored columns, all kept.
  const uint32_t fullHeight = job.orientation >= 5 ? picture.height : job.shrink.fullHeight;
  job.shrink = Shrink{};
  if (region.w != 0)
    picture = Crop(picture, region, made.photoWidth, made.photoHeight, firstRow, fullHeight);
  const Palette palette = Quantize(picture);
  const Cell cell = CellFor(made.frame, print);
  const uint32_t width = static_cast<uint32_t>(made.frame.gx) * cell.w;
  const uint32_t height = static_cast<uint32_t>(made.frame.gy) * cell.h;
  return WriteCopy(src, gif, MakeGif(picture, palette, width, height));
}

bool WriteCopy(const Source& src, const std::string& path, const std::vector<uint8_t>& gif) {
  if (WriteGif(path, gif)) return true;
  const int error = errno;
  unlink(path.c_str());
  Fail(src.shown + ": cannot write a temporary file in " + TemporaryParent() + ": " +
       std::strerror(error));
  return false;
}

}  // namespace fit
