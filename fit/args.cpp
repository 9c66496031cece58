// pictyr-fit's command line, the terminal's size, the fitting rule and the format sniff.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fit/fit.h"

namespace fit {

const char kPrompt[] = "Pictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: pictyr-fit [-p [-i] [-a] [--frame N]] [-v] [-s COLS[xROWS]] [-b COLOUR] [--] "
      "[PICTURE...]\n"
      "Shows a JPEG, PNG, GIF, WebP or TIFF picture whole with pictyr, fitted to the\n"
      "terminal, aspect kept. PICTURE - (or none, with standard input not a terminal)\n"
      "reads the picture from standard input.\n"
      "  -p             print one frame of the whole picture as plain text and exit\n"
      "  -i             with -p: the inverse ramp\n"
      "  -a             with -p: auto-level (pictyr's focus mode on full cells)\n"
      "  --frame N      with -p: the Nth frame of an animated GIF or WebP (1: the first)\n"
      "  -v             show everything pictyr prints, its start-up lines included\n"
      "  -s COLSxROWS   take this terminal size instead of the terminal's own;\n"
      "                 COLS alone or ROWS 0 leaves the height free, COLS 0 keeps\n"
      "                 the terminal's width\n"
      "  -b COLOUR      lay transparent parts on black (the default), white or #RRGGBB\n"
      "  -h, --help     print this text and exit\n"
      "  --version      print the version and exit\n",
      out);
}

void Fail(const std::string& message) { std::fprintf(stderr, "pictyr-fit: %s\n", message.c_str()); }

std::string Shown(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\n') {
      out += "\\n";
    } else if (u == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// A count of columns or rows: 1 to 4 digits, at most kMaxSize; -1 otherwise.
int SizeField(const std::string& s) {
  if (s.empty() || s.size() > 4) return -1;
  int n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxSize ? n : -1;
}

bool ParseSize(const std::string& size, Options& o) {
  const size_t x = size.find('x');
  const int cols = SizeField(size.substr(0, x));
  const int rows = x == std::string::npos ? 0 : SizeField(size.substr(x + 1));
  if (cols < 0 || rows < 0) {
    Fail("bad size " + Shown(size) + ": want COLSxROWS or COLS, numbers up to 1000");
    return false;
  }
  o.sizeGiven = true;
  o.cols = cols;
  o.rows = rows;
  o.freeRows = rows == 0;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseColour(const std::string& colour, Options& o) {
  if (colour == "black") {
    o.background = Rgb{0, 0, 0};
    return true;
  }
  if (colour == "white") {
    o.background = Rgb{255, 255, 255};
    return true;
  }
  if (colour.size() == 7 && colour[0] == '#') {
    int v[6];
    bool ok = true;
    for (size_t i = 0; i < 6; ++i) {
      v[i] = HexDigit(colour[i + 1]);
      ok = ok && v[i] >= 0;
    }
    if (ok) {
      o.background =
          Rgb{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
              static_cast<uint8_t>(v[4] * 16 + v[5])};
      return true;
    }
  }
  Fail("bad colour " + Shown(colour) + ": want black, white or #RRGGBB");
  return false;
}

// A terminal's count from the environment or the window size: a number larger than
// kMaxSize becomes kMaxSize (a terminal may be wider than pictyr-fit fills); 0 if none.
int TerminalCount(const char* s) {
  if (s == nullptr || *s == '\0') return 0;
  long n = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    if (n <= kMaxSize) n = n * 10 + (*p - '0');
  }
  return n > kMaxSize ? kMaxSize : static_cast<int>(n);
}

}  // namespace

Parsed ParseArguments(int argc, char** argv, Options& o) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") return Parsed::kHelp;
    if (a == "--version") return Parsed::kVersion;
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-" || a.empty() || a[0] != '-') break;
    if (a == "-p") {
      o.print = true;
    } else if (a == "-i") {
      o.inverse = true;
    } else if (a == "-a") {
      o.autolevel = true;
    } else if (a == "-v") {
      o.verbose = true;
    } else if (a == "--frame" || a.compare(0, 8, "--frame=") == 0) {
      std::string value = a.size() > 7 ? a.substr(8) : "";
      if (a.size() == 7) {
        if (i + 1 >= argc) {
          Fail("option --frame needs a frame number (try pictyr-fit --help)");
          return Parsed::kFail;
        }
        value = argv[++i];
      }
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > 1000000000L) {
        Fail("option --frame needs a frame number from 1, not " + Shown(value));
        return Parsed::kFail;
      }
      o.frame = static_cast<int>(n);
    } else if (a[1] == 's' || a[1] == 'b') {
      std::string value = a.substr(2);
      if (value.empty()) {
        if (i + 1 >= argc) {
          Fail(a[1] == 's' ? "option -s needs a size COLSxROWS (try pictyr-fit --help)"
                           : "option -b needs a colour (try pictyr-fit --help)");
          return Parsed::kFail;
        }
        value = argv[++i];
      }
      if (!(a[1] == 's' ? ParseSize(value, o) : ParseColour(value, o))) return Parsed::kFail;
    } else {
      Fail("unknown option " + Shown(a) +
           " (a picture named -... goes after --; try pictyr-fit --help)");
      return Parsed::kFail;
    }
  }
  for (; i < argc; ++i) {
    // Only one of the names may be standard input.
    if (std::string(argv[i]) == "-" && !o.names.empty()) {
      for (const std::string& n : o.names) {
        if (n == "-") {
          Fail("standard input (-) given twice (try pictyr-fit --help)");
          return Parsed::kFail;
        }
      }
    }
    o.names.emplace_back(argv[i]);
  }
  if ((o.inverse || o.autolevel) && !o.print) {
    Fail("-i and -a go with -p (try pictyr-fit --help)");
    return Parsed::kFail;
  }
  if (o.names.empty()) {
    if (isatty(STDIN_FILENO)) {
      Fail("no picture given (try pictyr-fit --help)");
      return Parsed::kFail;
    }
    o.names.emplace_back("-");
  }
  return Parsed::kRun;
}

Terminal TerminalSize(const Options& o) {
  Terminal t{o.cols, o.rows, o.freeRows};
  if (t.cols > 0 && (t.rows > 0 || t.freeRows)) return t;
  int cols = 0;
  int rows = 0;
  // The window size of a terminal on the standard streams, else of the controlling one.
  winsize w{};
  bool sized = false;
  for (const int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    if (!sized && isatty(fd)) sized = ioctl(fd, TIOCGWINSZ, &w) == 0;
  }
  if (!sized) {
    const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
      sized = ioctl(tty, TIOCGWINSZ, &w) == 0;
      close(tty);
    }
  }
  if (sized) {
    cols = w.ws_col > kMaxSize ? kMaxSize : w.ws_col;
    rows = w.ws_row > kMaxSize ? kMaxSize : w.ws_row;
  }
  if (cols == 0) cols = TerminalCount(std::getenv("COLUMNS"));
  if (rows == 0) rows = TerminalCount(std::getenv("LINES"));
  if (cols == 0) cols = 80;
  if (rows == 0) rows = 24;
  if (t.cols == 0) t.cols = cols;
  if (t.rows == 0 && !t.freeRows) t.rows = rows;
  return t;
}

Box BoxFor(const Terminal& t, bool print) {
  Box b{t.cols - 1, 0};
  if (t.freeRows) {
    b.rows = kMaxSize;
  } else if (print) {
    b.rows = t.rows - 1;
  } else {
    // The prompt and the cursor after it, in as many lines as they wrap into.
    const int promptLines = (static_cast<int>(std::strlen(kPrompt)) + 1 + t.cols - 1) / t.cols;
    b.rows = t.rows - 1 - promptLines;
  }
  if (b.cols < 1) b.cols = 1;
  if (b.rows < 1) b.rows = 1;
  return b;
}

Frame FitFrame(uint32_t pw, uint32_t ph, Box box) {
  // A cell is about twice as high as wide, so the frame is gx/gy = 2*pw/ph cells: the full
  // box height if that is narrow enough, else the full width; each rounded to nearest.
  const int64_t w = pw;
  const int64_t h = ph;
  int64_t gy = box.rows;
  int64_t gx = (4 * gy * w + h) / (2 * h);
  if (gx > box.cols) {
    gx = box.cols;
    gy = (gx * h + w) / (2 * w);
    if (gy > box.rows) gy = box.rows;
  }
  // A panorama or a tower rounds to 0 cells one way; one cell is the least.
  if (gx < 1) gx = 1;
  if (gy < 1) gy = 1;
  return Frame{static_cast<int>(gx), static_cast<int>(gy)};
}

Format Sniff(const uint8_t* head, size_t n) {
  const auto starts = [&](const char* magic, size_t len, size_t at) {
    return n >= at + len && std::memcmp(head + at, magic, len) == 0;
  };
  if (starts("\xff\xd8\xff", 3, 0)) return Format::kJpeg;
  if (starts("\x89PNG\r\n\x1a\n", 8, 0)) return Format::kPng;
  if (starts("GIF87a", 6, 0) || starts("GIF89a", 6, 0)) return Format::kGif;
  if (starts("RIFF", 4, 0) && starts("WEBP", 4, 8)) return Format::kWebp;
  if (starts("II*\0", 4, 0) || starts("MM\0*", 4, 0) || starts("II+\0", 4, 0) ||
      starts("MM\0+", 4, 0)) {
    return Format::kTiff;
  }
  return Format::kUnknown;
}

}  // namespace fit
