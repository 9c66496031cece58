// pictyr-fit: shows a picture of the common formats whole with pictyr, fitted to the
// terminal. The picture is read here, with each format's own library, shrunk or enlarged to
// pictyr's cells, and given to pictyr as a temporary GIF87a.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "fit/animation.h"
#include "fit/fit.h"
#include "fit/newer.h"
#include "fit/run.h"
#include "fit/session.h"
#include "writer/gifwriter.h"

namespace fit {

namespace {

constexpr char kVersion[] = "2.0";
constexpr char kNotAPicture[] = ": not a JPEG, PNG, GIF, WebP, TIFF, HEIF, AVIF or JPEG XL picture";

// One picture to show: where its bytes are, how it is named in messages and to pictyr.
struct Source {
  std::string path;   // the file read (standard input is first copied to a file)
  std::string shown;  // in messages
  std::string base;   // pictyr's name of it, which its capture file records
};

// Opens a picture that is a plain file, or says why not in one line.
std::FILE* OpenPicture(const Source& src) {
  const std::string& name = src.shown;
  struct stat st {};
  if (stat(src.path.c_str(), &st) != 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && lstat(src.path.c_str(), &link) == 0) {
      Fail(name + ": a link to nothing");
    } else if (error == ENOENT) {
      Fail(name + ": no such file");
    } else {
      Fail(name + ": " + std::strerror(error));
    }
    return nullptr;
  }
  // Anything but a plain file could block the read or never end: refused by its kind.
  if (S_ISDIR(st.st_mode)) {
    Fail(name + ": is a folder, not a picture");
    return nullptr;
  }
  if (S_ISFIFO(st.st_mode)) {
    Fail(name + ": is a FIFO, not a picture file (pipe it into pictyr-fit - instead)");
    return nullptr;
  }
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    Fail(name + ": is a device, not a picture file");
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(name + ": is not a plain file");
    return nullptr;
  }
  const int fd = open(src.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Fail(name + (errno == EACCES ? std::string(": cannot be read (permission denied)")
                                 : ": " + std::string(std::strerror(errno))));
    return nullptr;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    Fail(name + ": is not a plain file");
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* in = fdopen(fd, "rb");
  if (in == nullptr) {
    Fail(name + ": " + std::strerror(errno));
    close(fd);
    return nullptr;
  }
  // Fewer reads than stdio's 4 KiB; one picture is open at a time.
  static char buffer[1 << 16];
  std::setvbuf(in, buffer, _IOFBF, sizeof buffer);
  return in;
}

// Reads from standard input until the buffer is full or the input ends; -1 on an error.
ssize_t ReadInput(char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(STDIN_FILENO, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Copies standard input into the temporary folder, so that the picture can be decoded
// again for another size. Its first bytes decide, as a file's do, before anything is
// written; the copy stops at kMaxInputBytes. A refused input leaves no file behind.
bool ReadStandardInput() {
  const std::string name = "standard input";
  if (isatty(STDIN_FILENO)) {
    Fail("standard input is a terminal, not a picture");
    return false;
  }
  char buffer[1 << 16];
  ssize_t n = ReadInput(buffer, kSniffBytes);
  if (n < 0) {
    Fail(name + ": " + std::strerror(errno));
    return false;
  }
  if (n == 0) {
    Fail(name + ": the file is empty");
    return false;
  }
  if (Sniff(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)) == Format::kUnknown) {
    Fail(name + kNotAPicture);
    return false;
  }
  const std::string path = InputFile();
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    Fail(name + ": cannot make a temporary file in " + TemporaryParent() + ": " +
         std::strerror(errno));
    return false;
  }
  uint64_t copied = 0;
  std::string why;
  for (; n > 0; n = ReadInput(buffer, sizeof buffer)) {
    if (copied + static_cast<uint64_t>(n) > kMaxInputBytes) {
      why = "more than " + std::to_string(kMaxInputBytes >> 20) +
            " MiB, more than pictyr-fit copies from standard input (name the file instead)";
      break;
    }
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      why = "cannot write a temporary file in " + TemporaryParent() + ": " + std::strerror(errno);
      break;
    }
    copied += static_cast<uint64_t>(n);
  }
  if (why.empty() && n < 0) why = std::strerror(errno);
  close(out);
  if (!why.empty()) {
    unlink(path.c_str());
    Fail(name + ": " + why);
    return false;
  }
  return true;
}

// What a picture became for one box: the GIF and the frame, or that pictyr shows the file
// itself (a GIF87a that giflib refuses).
struct Made {
  Frame frame{1, 1};
  bool asItIs = false;
  std::string why;  // why the GIF library refused it, when pictyr gets it as it is
};

// The line said when pictyr shows the file itself.
void SayAsItIs(const Source& src, const Made& made) {
  Fail(src.shown + ": " + made.why + "; pictyr shows it as it is, not resized");
}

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
  const std::string path = SetGifName(src.base);
  if (!gifwriter::WriteFile(path, gif)) {
    const int error = errno;
    unlink(path.c_str());
    Fail(src.shown + ": cannot write a temporary file in " + TemporaryParent() + ": " +
         std::strerror(error));
    return false;
  }
  return true;
}

// Reads the picture and writes the GIF87a for a frame fitted to the box: one pixel a
// character when printing, else pictyr's largest cells. False with a message said.
bool MakeGifFor(const Source& src, Box box, bool print, Rgb background, Made& made, int frame = 1) {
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

// The frame's rows from pictyr's output. Max mode: header lines, a blank line, the rows
// each after a line break, then "End of GIF session" right after the last row. With
// commands: the frame of the last command, between the last two prompts, gy rows of gx
// (or, for a file pictyr shows as it is, whatever rows it drew: it keeps to the picture).
bool FrameRows(const std::string& output, Frame f, bool maxMode, bool exact, std::string& rows) {
  std::string text = output;
  const std::string prompt = std::string("\n") + kPrompt;
  const std::string end = "End of GIF session";
  if (maxMode) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
      return false;
    }
    text.resize(text.size() - end.size());
  } else {
    const size_t last = text.rfind(prompt);
    if (last == std::string::npos || last == 0) return false;
    const size_t before = text.rfind(prompt, last - 1);
    if (before == std::string::npos) return false;
    text = text.substr(before + prompt.size(), last - before - prompt.size());
    if (!exact) {
      // The command's message, if any, then a line break before each row.
      const size_t first = text.find('\n');
      if (first == std::string::npos || first + 1 == text.size()) return false;
      rows = text.substr(first + 1) + "\n";
      return true;
    }
  }
  // The last gy lines, each gx long, after a line break.
  size_t at = text.size();
  std::vector<std::string> lines;
  for (int i = 0; i < f.gy; ++i) {
    const size_t br = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    if (br == std::string::npos) return false;
    lines.push_back(text.substr(br + 1, at - br - 1));
    if (lines.back().size() != static_cast<size_t>(f.gx)) return false;
    at = br;
  }
  if (maxMode && (at == 0 || text[at - 1] != '\n')) return false;
  rows.clear();
  for (auto l = lines.rbegin(); l != lines.rend(); ++l) rows += *l + "\n";
  return true;
}

int PrintPicture(const Options& o, const Source& src, const std::string& pictyr) {
  const Terminal t = TerminalSize(o);
  // Auto-level is pictyr's focus mode, which averages full cells.
  const bool cells = o.autolevel;
  Made made;
  if (!MakeGifFor(src, BoxFor(t, true), !cells, o.background, made, o.frame)) return 1;
  const Frame f = made.frame;
  std::vector<std::string> args{src.base};
  std::string commands;
  const bool maxMode = !o.inverse && !o.autolevel && !made.asItIs;
  if (maxMode) {
    args.emplace_back("M");
  } else {
    args.push_back(std::to_string(f.gx));
    args.push_back(std::to_string(f.gy));
    commands = std::string(o.autolevel   ? "f\n"
                           : made.asItIs ? "v\n"
                                         : "") +
               (o.inverse ? "i\n" : "");
  }
  std::string output;
  int status = 0;
  if (!RunPictyrCollect(pictyr, args, commands, output, status)) {
    Fail(std::string("cannot run pictyr: ") + std::strerror(errno));
    return 1;
  }
  std::string rows;
  if (status != 0) {
    std::string last = output;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    Fail("pictyr failed (status " + std::to_string(status) + ")" +
         (last.empty() ? "" : ": " + Shown(last)));
    return 1;
  }
  if (made.asItIs && !FrameRows(output, f, maxMode, false, rows)) {
    Fail(src.shown + ": cannot read this picture: " + made.why);
    return 1;
  }
  if (made.asItIs) SayAsItIs(src, made);
  if (!made.asItIs && !FrameRows(output, f, maxMode, true, rows)) {
    Fail("pictyr printed no frame of " + std::to_string(f.gx) + "x" + std::to_string(f.gy));
    return 1;
  }
  std::fwrite(rows.data(), 1, rows.size(), stdout);
  std::fflush(stdout);
  return 0;
}

// The pipe mode: pictyr's commands from standard input (or the terminal, when standard
// input held the picture), its output straight out.
int PipePicture(const Options& o, const Source& src, const std::string& pictyr, bool fromStdin) {
  Made made;
  if (!MakeGifFor(src, BoxFor(TerminalSize(o), false), false, o.background, made)) return 1;
  if (made.asItIs) SayAsItIs(src, made);
  int in = STDIN_FILENO;
  if (fromStdin) {
    in = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (in < 0) in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  std::fflush(stdout);
  const pid_t pid =
      StartPictyr(pictyr, {src.base, std::to_string(made.frame.gx), std::to_string(made.frame.gy)},
                  in, STDOUT_FILENO, true);
  if (in != STDIN_FILENO) close(in);
  if (pid < 0) {
    Fail(std::string("cannot run pictyr: ") + std::strerror(errno));
    return 1;
  }
  return WaitPictyr(pid);
}

// The picture's format and its file's size, from its first bytes; kUnknown if unreadable.
Format FormatOf(const Source& src, uint64_t& fileBytes) {
  std::FILE* in = OpenPicture(src);
  if (in == nullptr) return Format::kUnknown;
  struct stat st {};
  fileBytes = fstat(fileno(in), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint8_t head[16] = {};
  const size_t got = std::fread(head, 1, sizeof head, in);
  std::fclose(in);
  return Sniff(head, got);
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

// The box a session's frame fits, a size given with -s kept within the terminal.
Box SessionBox(const Options& o, int boxCols, int boxRows) {
  Box box{boxCols < 1 ? 1 : boxCols, boxRows < 1 ? 1 : boxRows};
  if (o.sizeGiven) {
    const Box given = BoxFor(TerminalSize(o), false);
    box = Box{std::min(box.cols, given.cols), std::min(box.rows, given.rows)};
  }
  return box;
}

int SessionPicture(const Options& o, const Source& src, const std::string& pictyr, int keys) {
  SessionSetup s;
  s.pictyr = pictyr;
  s.verbose = o.verbose;
  s.keys = keys;
  s.screen = STDOUT_FILENO;
  s.gifName = src.base;
  s.fit = [&](int boxCols, int boxRows, FittedGif& out) {
    Made made;
    if (!MakeGifFor(src, SessionBox(o, boxCols, boxRows), false, o.background, made)) return false;
    if (made.asItIs) SayAsItIs(src, made);
    out = FittedGif{src.base, made.frame.gx, made.frame.gy, made.asItIs ? 1 : FramesOf(src)};
    return true;
  };
  s.animate = [&](int boxCols, int boxRows, int first, int ask, int tell) {
    return Animate(src, SessionBox(o, boxCols, boxRows), o.background, first, ask, tell);
  };
  return RunSession(s);
}

// The name pictyr gets for the picture, which its capture file records: the file's own
// name, without its folders.
std::string BaseName(const std::string& name) {
  std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") base = "picture";
  if (base == "pictyrs") base = "pictyrs.gif";  // the capture link has that name
  return base;
}

int Run(const Options& o) {
  const std::string pictyr = FindPictyr();
  if (pictyr.empty() || !MakeTemporary()) return 1;
  if (!o.print && !LinkCapture()) return 1;
  int result = 0;
  bool first = true;
  for (const std::string& name : o.names) {
    const bool fromStdin = name == "-";
    Source src{fromStdin ? InputFile() : name, fromStdin ? "standard input" : Shown(name),
               fromStdin ? "stdin" : BaseName(name)};
    if (fromStdin && !ReadStandardInput()) {
      result = 1;
      continue;
    }
    int status = 0;
    if (o.print) {
      if (o.names.size() > 1) {
        std::printf("%s==> %s <==\n", first ? "" : "\n", src.shown.c_str());
        std::fflush(stdout);
      }
      status = PrintPicture(o, src, pictyr);
    } else {
      // A terminal session where the keys and the screen are terminals; else pipe mode.
      int keys = -1;
      if (isatty(STDOUT_FILENO)) {
        if (!fromStdin && isatty(STDIN_FILENO)) {
          keys = STDIN_FILENO;
        } else if (fromStdin) {
          keys = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
      }
      if (keys >= 0) {
        status = SessionPicture(o, src, pictyr, keys);
        if (keys != STDIN_FILENO) close(keys);
      } else {
        status = PipePicture(o, src, pictyr, fromStdin);
      }
    }
    first = false;
    if (status != 0) result = status;
  }
  RemoveTemporary();
  return result;
}

}  // namespace

}  // namespace fit

int main(int argc, char** argv) {
  fit::Options o;
  switch (fit::ParseArguments(argc, argv, o)) {
    case fit::Parsed::kHelp: fit::PrintUsage(stdout); return 0;
    case fit::Parsed::kVersion: std::printf("pictyr-fit %s\n", fit::kVersion); return 0;
    case fit::Parsed::kUsage: return 2;
    case fit::Parsed::kRun: break;
  }
  // Typed at a terminal with the output sent elsewhere: the frame goes there, as with -p.
  if (!o.print && !isatty(STDOUT_FILENO) && isatty(STDIN_FILENO)) o.print = true;
  try {
    return fit::Run(o);
  } catch (const std::bad_alloc&) {
    fit::RemoveTemporary();
    fit::Fail("out of memory");
    return 1;
  }
}
